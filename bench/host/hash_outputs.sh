#!/usr/bin/env bash
# Fingerprints of the output of every shared module, to show that a change leaves every output
# value as it was: sha256 of zr_play's WAV (played once) and of the raw DAC frames of the same
# render loop, and of zr_play --exact's WAV, one line per module. Compare two runs with diff.
#
#   bench/host/hash_outputs.sh [BUILD_DIR] [MODULE_DIR] > hashes.txt
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${ZR_BENCH_BUILD:-$root/build/bench}}
modules=${2:-$root/../shared/modules}
if [ ! -f "$build/build.ninja" ]; then
    cmake --preset host -B "$build" >/dev/null
fi
cmake --build "$build" --target zr_play zr_play_exact zr_bench_render >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
shopt -s nullglob nocaseglob
files=("$modules"/*.mod "$modules"/*.s3m "$modules"/*.xm)
shopt -u nocaseglob
hash_one() {
    local f=$1 name wav raw exact
    name=$(basename "$f")
    if "$build/tools/zr_play" -q -o "$tmp/$name.wav" "$f" 2>/dev/null; then
        wav=$(sha256sum <"$tmp/$name.wav" | cut -c1-64)
    else
        wav="refused($?)"
    fi
    rm -f "$tmp/$name.wav"
    if "$build/tools/zr_play" --exact -q -o "$tmp/$name.wav" "$f" 2>/dev/null; then
        exact=$(sha256sum <"$tmp/$name.wav" | cut -c1-64)
    else
        exact="refused($?)"
    fi
    rm -f "$tmp/$name.wav"
    raw=$("$build/bench/zr_bench_render" --raw "$f" 2>/dev/null | sha256sum | cut -c1-64)
    printf "%s  wav:%s  raw:%s  exact:%s\n" "$name" "$wav" "$raw" "$exact"
}
export -f hash_one
export build tmp
printf "%s\n" "${files[@]}" | xargs -P "$(nproc)" -I{} bash -c 'hash_one "$@"' _ {} | sort
