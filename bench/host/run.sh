#!/usr/bin/env bash
# Host benchmark, one command: builds the host preset into build/bench (or $ZR_BENCH_BUILD),
# renders every module of the shared folder once with this player (zr_play's render loop over
# the simulated chip), libxmp and libopenmpt, and prints frames per CPU-second side by side, with
# zr_play as a whole process writing a WAV file beside them; then counts x86 instructions per
# frame with callgrind for a 4-channel and an 8-channel MOD and two XMs.
#
#   bench/host/run.sh [--repeat N] [--no-callgrind] [--peers] [MODULE_DIR]
#     --repeat N      renders per player and module, best time kept (default 3)
#     --no-callgrind  skip the instruction counts
#     --peers         also count libxmp's and libopenmpt's instructions per frame
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${ZR_BENCH_BUILD:-$root/build/bench}
repeat=3
callgrind=1
peers=0
modules=$root/../shared/modules
while [ $# -gt 0 ]; do
    case $1 in
        --repeat) repeat=$2; shift 2 ;;
        --no-callgrind) callgrind=0; shift ;;
        --peers) peers=1; shift ;;
        -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
        *) modules=$1; shift ;;
    esac
done
[ -d "$modules" ] || { echo "no module folder: $modules" >&2; exit 1; }

if [ ! -f "$build/build.ninja" ]; then
    cmake --preset host -B "$build" >/dev/null
fi
cmake --build "$build" --target zr_bench_render zr_play >/dev/null
bin=$build/bench/zr_bench_render
# The WAV files of the whole-process runs go to memory where there is a tmpfs.
wavdir=$(mktemp -d -p "$([ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")")
trap 'rm -rf "$wavdir"' EXIT

shopt -s nullglob nocaseglob
files=("$modules"/*.mod "$modules"/*.s3m "$modules"/*.xm)
shopt -u nocaseglob

echo "== frames per CPU-second, every module rendered once ($(nproc) CPUs, $(uname -m)) =="
"$bin" --repeat "$repeat" --zr-play "$build/tools/zr_play" --wav "$wavdir/out.wav" "${files[@]}"

[ "$callgrind" = 1 ] || exit 0
command -v valgrind >/dev/null || { echo "valgrind not installed: no instruction counts" >&2; exit 0; }

echo
echo "== x86 instructions per frame (valgrind --tool=callgrind, whole song once) =="
tmp=$(mktemp -d)
trap 'rm -rf "$tmp" "$wavdir"' EXIT
runs=()
for mod in freedroid--The_Last_V8.mod ironseed--CREWCOMM.MOD heroes--heroes01.xm vodovod--flow.xm; do
    [ -f "$modules/$mod" ] || { echo "missing $modules/$mod" >&2; continue; }
    players=(zr)
    [ "$peers" = 1 ] && players+=(xmp openmpt)
    for p in "${players[@]}"; do
        runs+=("$mod:$p")
        ( valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$tmp/$mod.$p.cg" \
              "$bin" --player "$p" --callgrind "$modules/$mod" >"$tmp/$mod.$p.txt" 2>/dev/null ) &
    done
    # zr_play as a whole process, from its first instruction to its exit, writing the WAV file.
    runs+=("$mod:zr_play")
    ( valgrind --tool=callgrind --callgrind-out-file="$tmp/$mod.zr_play.cg" \
          "$build/tools/zr_play" --quiet --force --output "$wavdir/$mod.wav" "$modules/$mod" 2>/dev/null
      rm -f "$wavdir/$mod.wav" ) &
done
wait

# Self cost per source file, summed into parts of the loop. Link-time optimisation inlines the
# player and the engines into the render loop, so the parts are told apart by the source line
# each instruction comes from, not by function. The awk scripts read their whole input: an early
# exit would break the pipe under pipefail.
parts() {
    callgrind_annotate --inclusive=no --auto=no --threshold=100 "$1" 2>/dev/null | awk '
        /^ *[0-9,]+ .*:/ {
            n = $1; gsub(",", "", n)
            if ($0 ~ /stm32_zr_modul_(mod|s3m|xm)\.cpp|stm32_zr_xm_[a-z]+\.cpp|zr_block_mixer\.h|zr_wide_(mix|runs)\.h|mmintrin\.h|avx2?intrin\.h|stm32_zr_effect_core\.h|zr_platform\.h/) e += n
            else if ($0 ~ /stm32_zr_modplayer\.cpp|stm32_zr_mod_global\.h|stm32_zr_mixcontrol\.cpp/) p += n
            else if ($0 ~ /zr_sim\.cpp|zr_periph\.cpp|system_init\.cpp|stm32_zr_dac\.cpp|zr_reg\.h|atomic_base\.h/) c += n
            else r += n
        }
        END { printf "%d %d %d %d\n", e, p, c, r }'
}
printf "%-28s %-8s %10s %10s %10s %10s %10s %10s\n" module player frames "all/frame" engine player+ring "chip+DAC" "loop"
for r in "${runs[@]}"; do
    mod=${r%%:*}; p=${r##*:}
    cg=$tmp/$mod.$p.cg
    frames=$(awk '/^frames/ {print $2}' "$tmp/$mod.${p/zr_play/zr}.txt")  # zr_play: the same song once
    total=$(callgrind_annotate "$cg" 2>/dev/null | awk '/PROGRAM TOTALS/ && !t { gsub(",", "", $1); t = $1 } END { print t + 0 }')
    if [ "$p" = zr ]; then
        read -r e pl c lp < <(parts "$cg")
        awk -v m="$mod" -v p="$p" -v f="$frames" -v t="$total" -v e="$e" -v pl="$pl" -v c="$c" -v lp="$lp" \
            'BEGIN { printf "%-28s %-8s %10d %10.1f %10.1f %10.1f %10.1f %10.1f\n", m, p, f, t/f, e/f, pl/f, c/f, lp/f }'
    else
        awk -v m="$mod" -v p="$p" -v f="$frames" -v t="$total" \
            'BEGIN { printf "%-28s %-8s %10d %10.1f\n", m, p, f, t/f }'
    fi
done
echo "(all = zr_play's whole render loop per output frame; for zr_play, the whole process writing"
echo " the WAV file, start-up and loading included. Parts, by source file: engine = the MOD or"
echo " S3M or XM engine with its mixers and the host's arithmetic helpers (zr_platform.h,"
echo " zr_wide_mix.h, zr_wide_runs.h and the intrinsics they use); player+ring ="
echo " player control, TIM7_IRQHandler and the ring helpers; chip+DAC = the simulated chip, the chip"
echo " layer and the DAC driver; loop = zr_play's render loop with its bulk send of the ring's frames,"
echo " and this bench's reading of the frames. The render path is engine + player+ring.)"
