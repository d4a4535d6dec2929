#!/usr/bin/env bash
# The demo: builds the demo firmware for the host (tracker_fw, the firmware on a simulated
# STM32F4) and zr_play beside it, and plays the built-in song live on the sound device until
# Ctrl-C. Where there is no sound device it writes 30 seconds of what the DAC puts out to
# build/demo.wav instead.
#
#   ./demo.sh                      play live, or write build/demo.wav
#   ./demo.sh --output FILE.wav    write the WAV file in any case
#   ./demo.sh --seconds N          play or write N seconds
set -euo pipefail
cd "$(dirname "$0")"

output=""
seconds=""
while [ $# -gt 0 ]; do
    case "$1" in
        -o|--output) output="${2:?--output needs a file name}"; shift 2 ;;
        -t|--seconds) seconds="${2:?--seconds needs a number}"; shift 2 ;;
        -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "demo.sh: unknown option $1 (see ./demo.sh --help)" >&2; exit 1 ;;
    esac
done

. scripts/deps.sh
zr_ensure_packages "$ZR_REQUIRED_PACKAGES" ""

echo "== building tracker_fw and zr_play (host preset) =="
cmake --preset host >/dev/null
cmake --build --preset host --target tracker_fw zr_play
fw=build/host/tools/tracker_fw

write_wav() {
    local file="$1" length="${seconds:-30}"
    "$fw" --output "$file" --seconds "$length"
    echo "Wrote ${length} seconds of the built-in song to $(cd "$(dirname "$file")" && pwd)/$(basename "$file")"
}

if [ -n "$output" ]; then
    write_wav "$output"
    exit 0
fi

echo "== playing the built-in song live (Ctrl-C stops it) =="
status=0
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
"$fw" ${seconds:+--seconds "$seconds"} 2>"$errors" || status=$?
if [ "$status" = 4 ]; then  # tracker_fw found no sound device
    echo "No sound device here: writing the song to a file instead."
    write_wav build/demo.wav
    exit 0
fi
cat "$errors" >&2
exit "$status"
