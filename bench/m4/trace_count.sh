#!/usr/bin/env bash
# An independent count of the M4 bench's PlayDo and Fill figures: the same images, built to stop
# after the first second of output (ZR_BENCH_SECONDS=1), run under QEMU with one instruction per
# translation block and every executed block logged (-singlestep -d exec,nochain). The log names
# the function of each executed instruction; the instructions from each entry of
# ZR_Modplayer_PlayDo (or ZR_Modplayer_Fill) until control is back in the bench's caller are
# counted, with no use of the timer the bench reads. Prints, per module, the bench's own mean and
# the traced one (per frame) and their difference.
#
#   bench/m4/trace_count.sh      build in build/m4-trace; ZR_BENCH_MODULES, ZR_BENCH_JOBS as run.sh
#
# The bench's figure also counts the call instruction and the store of the returned status, two
# instructions per call that the trace leaves to the caller.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZR_M4_TRACE_BUILD:-$root/build/m4-trace}
modules=${ZR_BENCH_MODULES:-$root/../shared/modules}
jobs=${ZR_BENCH_JOBS:-$(nproc)}

cmake --preset stm32f4 -B "$build" -DZR_BENCH_MODULES="$modules" -DZR_BENCH_SECONDS=1 >/dev/null
targets=$(cut -f1 "$build/m4_bench/images.tsv" | grep -E '^zr_m4_bench_(playdo|fill)_' | sed 's/\.elf$//')
# shellcheck disable=SC2086
cmake --build "$build" --target $targets -j "$jobs" >/dev/null

out=$build/m4_trace
rm -rf "$out" && mkdir -p "$out"
# trace IMAGE: the bench's own line and the traced count, as "bench=... traced=... calls=...".
trace() {
    local image=$1 dir=$2 symbol fifo
    case $image in *playdo*) symbol=_Z19ZR_Modplayer_PlayDov ;; *) symbol=_Z17ZR_Modplayer_Fillv ;; esac
    fifo=$dir/$image.fifo
    mkfifo "$fifo"
    awk -v symbol="$symbol" '
        /^Trace / {
            name = $NF
            if (!inside) { if (name == symbol) { inside = 1; ++calls; ++n } ; next }
            if (name ~ /^_ZN12_GLOBAL__N_15count/) { inside = 0; next }
            ++n
        }
        END { printf "traced_instructions=%d traced_calls=%d\n", n, calls }' "$fifo" > "$dir/$image.trace" &
    timeout 1800 qemu-system-arm -M netduinoplus2 -kernel "$build/$image" -icount shift=0 -singlestep \
        -d exec,nochain -D "$fifo" -semihosting-config enable=on,target=native -display none -serial null \
        -monitor none > "$dir/$image.txt" 2>&1 || echo "qemu failed" >> "$dir/$image.txt"
    wait
    rm -f "$fifo"
}
export -f trace
export build
cut -f1 "$build/m4_bench/images.tsv" | grep -E '^zr_m4_bench_(playdo|fill)_' |
    xargs -P "$jobs" -I{} bash -c 'trace "$1" "$2"' _ {} "$out"

echo "| module | path | bench, per frame | traced, per frame | traced + 2 per call | difference |"
echo "|---|---|---|---|---|---|"
while IFS=$'\t' read -r image name; do
    case $image in zr_m4_bench_playdo_*) path=PlayDo ;; zr_m4_bench_fill_*) path=Fill ;; *) continue ;; esac
    awk -v name="$name" -v path="$path" '
        function field(line, key,    n, i, parts, kv) {
            n = split(line, parts, " ")
            for (i = 1; i <= n; ++i) { split(parts[i], kv, "="); if (kv[1] == key) return kv[2] }
            return ""
        }
        FILENAME ~ /\.txt$/ && /^ZR-BENCH frames/ { bench = field($0, "playdo_mean"); frames = field($0, "count") }
        FILENAME ~ /\.txt$/ && /^ZR-BENCH fill/ { bench = field($0, "fill_mean"); frames = field($0, "frames") }
        FILENAME ~ /\.trace$/ { n = field($0, "traced_instructions"); calls = field($0, "traced_calls") }
        END {
            if (bench == "" || frames == 0) { printf "| %s | %s | (no figure) ||||\n", name, path; exit }
            traced = n / frames; withCalls = (n + 2 * calls) / frames
            printf "| %s | %s | %s | %.2f | %.2f | %+.2f %% |\n", name, path, bench, traced, withCalls, 100 * (withCalls - bench) / bench
        }' "$out/$image.txt" "$out/$image.trace"
done < "$build/m4_bench/images.tsv"
