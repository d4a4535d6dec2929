#!/usr/bin/env bash
# The fidelity table: every MOD and S3M of the shared folder rendered by zr_play and by
# zr_play --exact, each held against libopenmpt (bench/fidelity/fidelity.cpp): the loudness
# envelope's correlation over the first SECONDS (default 60), the level against libopenmpt's, and
# the song's length played once (zr_play --info) against libopenmpt's.
#
#   bench/fidelity/run.sh [BUILD_DIR] [SECONDS]     (BUILD_DIR default build/host)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/host}
seconds=${2:-60}
modules=$root/../shared/modules
tool=$build/bench/zr_fidelity
play=$build/tools/zr_play
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
length() { "$play" "$@" --info | sed -n 's/^duration: \([0-9.]*\) s$/\1/p'; }
printf '| module | r default | r exact | level default (dB) | level exact (dB) | length openmpt (s) | default | exact |\n'
printf '|---|---|---|---|---|---|---|---|\n'
for m in "$modules"/*; do
    case ${m,,} in *.mod|*.s3m) ;; *) continue ;; esac
    name=$(basename "$m")
    "$play" -q -f --raw -t "$seconds" -o "$tmp/d.raw" "$m" 2>/dev/null || continue
    "$play" --exact -q -f --raw -t "$seconds" -o "$tmp/e.raw" "$m" 2>/dev/null || continue
    read -r rd ld dur < <("$tool" "$m" "$tmp/d.raw" "$seconds")
    read -r re le _ < <("$tool" "$m" "$tmp/e.raw" "$seconds")
    printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$name" "$rd" "$re" "$ld" "$le" "$dur" \
        "$(length "$m")" "$(length --exact "$m")"
done
