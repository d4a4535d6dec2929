#!/usr/bin/env bash
# The Cortex-M4 bench: builds the bench images with the stm32f4 cross toolchain and runs each on
# QEMU's netduinoplus2 (an STM32F405) under -icount shift=0, where TIM2 counts one tick per
# executed instruction. Prints instruction counts of the mixers, the interrupt handler, the
# player's main-loop step and each module's costliest tick, and writes them to
# $ZR_M4_BENCH_BUILD/m4_bench/results.md.
#
#   bench/m4/run.sh [--readme]
#     --readme   also write the measured figures into bench/m4/README.md, between its
#                "m4-bench figures" markers (the figures and their set-ups; the rest of that
#                file is left as it is), for a commit of the re-measured table
#
# Environment: ZR_M4_BENCH_BUILD (build folder, default build/m4-bench), ZR_BENCH_MODULES (folder
# of modules, default ../shared/modules), ZR_BENCH_SECONDS (longest output over which a song's
# frame path is averaged, default 600), ZR_BENCH_JOBS (emulators run at once, default nproc).
# Instruction counts do not depend on the host's load, so the images run in parallel.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZR_M4_BENCH_BUILD:-$root/build/m4-bench}
modules=${ZR_BENCH_MODULES:-$root/../shared/modules}
seconds=${ZR_BENCH_SECONDS:-600}
jobs=${ZR_BENCH_JOBS:-$(nproc)}
readme=0
while [ $# -gt 0 ]; do
    case $1 in
        --readme) readme=1; shift ;;
        -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
        *) echo "bench/m4/run.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
    esac
done
readme_file=$root/bench/m4/README.md
begin_marker='<!-- m4-bench figures: begin (bench/m4/run.sh --readme writes what lies between) -->'
end_marker='<!-- m4-bench figures: end -->'
if [ "$readme" = 1 ] && { ! grep -qxF "$begin_marker" "$readme_file" || ! grep -qxF "$end_marker" "$readme_file"; }; then
    echo "bench/m4/run.sh: $readme_file lacks the lines $begin_marker and $end_marker" >&2
    exit 1
fi

for tool in arm-none-eabi-g++ qemu-system-arm; do
    if ! command -v "$tool" >/dev/null; then
        echo "bench/m4/run.sh needs $tool: install the Debian packages gcc-arm-none-eabi" \
             "libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib binutils-arm-none-eabi qemu-system-arm" >&2
        exit 1
    fi
done

if ! ls "$modules" 2>/dev/null | grep -qiE '\.(mod|s3m|xm)$'; then
    echo "note: no MOD, S3M or XM files in $modules (set ZR_BENCH_MODULES): only the mixer and interrupt figures are measured" >&2
fi

cmake --preset stm32f4 -B "$build" -DZR_BENCH_MODULES="$modules" -DZR_BENCH_SECONDS="$seconds" >/dev/null
cmake --build "$build" --target zr_m4_bench -j "$jobs" >/dev/null
# The hostile S3M through PlayDo and Fill in a build of 32 channels as well.
build32=$build-ch32
cmake --preset stm32f4 -B "$build32" -DZR_MAX_CHANNELS=32 -DZR_BENCH_MODULES="$modules" -DZR_BENCH_SECONDS="$seconds" >/dev/null
cmake --build "$build32" --target zr_m4_bench_hostile -j "$jobs" >/dev/null

# The instructions of function $2 (its symbol) in image $1, with the addresses left out: a branch
# names its target by the offset in the function or by the function it calls, and literal-pool
# words are left out (the images place RAM and flash differently).
function_code() {
    arm-none-eabi-objdump -d --no-show-raw-insn "$1" --disassemble="$2" | awk -F'\t' '
        /^ +[0-9a-f]+:\t/ {
            if ($2 ~ /^\.word/) { print ".word"; next }
            ops = $3; sub(/ *@.*/, "", ops)
            if (match(ops, /[0-9a-f]+ <[^>]*>/)) {
                target = substr(ops, RSTART, RLENGTH); sub(/^[0-9a-f]+ /, "", target); sub(/^<[^+]*\+/, "<+", target)
                ops = substr(ops, 1, RSTART - 1) target substr(ops, RSTART + RLENGTH)
            }
            print $2 " " ops
        }'
}
# Whether each PlayDo and Fill image makes ZR_Modplayer_PlayDo and ZR_Modplayer_Fill as the firmware
# does (tracker_fw, examples/fill_loop of the same build): "same" or "differs", per image.
code_check=$build/m4_bench/code_check.tsv
: > "$code_check"
for form in playdo fill; do
    if [ $form = playdo ]; then firmware=$build/tracker_fw.elf; symbol=_Z19ZR_Modplayer_PlayDov
    else firmware=$build/examples/fill_loop.elf; symbol=_Z17ZR_Modplayer_Fillv; fi
    reference=$(function_code "$firmware" $symbol)
    for image in $(cut -f1 "$build/m4_bench/images.tsv" | grep "^zr_m4_bench_${form}_"); do
        if [ "$(function_code "$build/$image" $symbol)" = "$reference" ]; then verdict=same; else verdict=differs; fi
        printf '%s\t%s\n' "$image" "$verdict" >> "$code_check"
    done
done

out=$build/m4_bench/out
rm -rf "$out" && mkdir -p "$out"
cut -f1 "$build/m4_bench/images.tsv" | xargs -P "$jobs" -I{} sh -c \
    'timeout 1800 qemu-system-arm -M netduinoplus2 -kernel "$1/$2" -icount shift=0 \
         -semihosting-config enable=on,target=native -display none -serial null -monitor none \
         > "$3/$2.txt" 2>&1 || echo "qemu failed on $2" >> "$3/$2.txt"' _ "$build" {} "$out"
# hostile14_playdo.txt ... hostile32_fill.txt
for channels in 14 32; do
    dir=$build; [ $channels = 32 ] && dir=$build32
    for form in playdo fill; do
        timeout 1800 qemu-system-arm -M netduinoplus2 -kernel "$dir/zr_m4_bench_${form}_hostile.elf" -icount shift=0 \
            -semihosting-config enable=on,target=native -display none -serial null -monitor none \
            > "$out/hostile${channels}_$form.txt" 2>&1 &
    done
done
wait

results=$build/m4_bench/results.md
section=$build/m4_bench/readme_figures.md
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no -- . ':!bench/m4/README.md' 2>/dev/null)" ]; then
    commit="$commit with uncommitted changes"
fi
tools="arm-none-eabi-gcc $(arm-none-eabi-gcc -dumpversion), $(qemu-system-arm --version | head -n 1 | sed 's/ (.*//; s/ emulator version//')"
awk -F'\t' -v out="$out" -v seconds="$seconds" -v section="$section" -v commit="$commit" -v day="$(date -u +%F)" \
    -v tools="$tools" -v codecheck="$code_check" '
function field(line, key,    n, i, parts, kv) {
    n = split(line, parts, " ")
    for (i = 1; i <= n; ++i) { split(parts[i], kv, "="); if (kv[1] == key) return kv[2] }
    return "-"
}
# 1234567 -> 1,234,567 (whole numbers only; anything else as it is)
function grouped(v,    head) {
    if (v !~ /^[0-9]+$/) return v
    head = ""
    while (length(v) > 3) { head = "," substr(v, length(v) - 2) head; v = substr(v, 1, length(v) - 3) }
    return v head
}
# The README figures: each table with its set-up, for bench/m4/README.md.
function writeSection(    i, n, s, t, f, g, secs, m) {
    printf "Measured at commit %s on %s (%s) with `bench/m4/run.sh --readme`: every module of the folder played (%d of %d files; the others are marked in the table; a song that jumps back for ever is cut after 1,200 s of ticks, and its averages after %s s of output). Counts are executed instructions (QEMU netduinoplus2, `-icount shift=0`). \"First 10 s\" is the first 10 s of output, ticks included, no interrupt handler (the set-up other small players are quoted with); \"whole song\" averages over the song played once, ticks included, no interrupt handler.\n\n", commit, day, tools, nsongs - nunplayed, nsongs, grouped(seconds) > section
    print "### Mixers" > section
    print "" > section
    print "Built modules with 4, 8 and 14 channels that all sound (one long looped sample at volume 64 on every channel), no interrupt handler. Frame mixer: one `ZR_MOD_Mixer` / `ZR_S3M_Mixer` / `ZR_XM_Mixer` call per frame, averaged over 4,096 frames (the PlayDo path). Block mixer: `ZR_MOD_MixerBlock` / `ZR_S3M_MixerBlock` / `ZR_XM_MixerBlock` over blocks of a whole ring, 511 frames, from the same state (the Fill path). Effect voices: sound effects of the game controls sounding over the song. The S3M-16-bit rows: the same modules with 16-bit sample data, which both paths mix like 8-bit data (the block mixer by blocks, with a plain run of its own for 16-bit values). The XM rows: a packed XM image (as `zr_pack` writes it) with one instrument of one looped sample at volume 64, panned to the centre, started on every channel." > section
    print "" > section
    print "| engine | sounding channels | effect voices | frame mixer, per frame | block mixer, per frame | block mixer, per channel and frame |" > section
    print "|---|---|---|---|---|---|" > section
    for (i = 1; i <= nmixers; ++i) {
        m = mixers[i]
        printf "| %s | %s | %s | %s | %s | %s |\n", field(m, "engine"), field(m, "sounding"), field(m, "effects"), field(m, "mean"), field(m, "block_mean"), field(m, "block_per_channel") > section
    }
    print "" > section
    print ratioLine() > section
    print "" > section
    print "### Interrupt handler and stack" > section
    print "" > section
    printf "`TIM7_IRQHandler`, called as a function (the exception entry and return, register stacking of about 12 cycles each way, come on top): %s instructions with a frame waiting, %s with the ring empty.\n\n", field(irq, "frame_mean"), field(irq, "empty_mean") > section
    printf "Stack high-water mark (bytes of the 2,048-byte stack written, the bench'"'"'s own frames included; the interrupt adds its 32-byte exception frame): %s for the mixer image, %s to %s over the module images (each module'"'"'s figure in the last column below).\n\n", synthstack, stackmin, stackmax > section
    printf "Hostile S3M (one pattern of %s bytes that never ends a row): the tick that decodes it takes %s instructions, %s %% of the ring'"'"'s slack of 511 × 4,096 cycles.\n\n", grouped(field(hostile, "pattern_bytes")), grouped(field(hostile, "first_tick")), field(hostile, "share_of_ring") > section
    print hostileLine() > section
    print "" > section
    print "### Per module" > section
    print "" > section
    print "PlayDo: one `ZR_Modplayer_PlayDo` per frame. Fill: `ZR_Modplayer_Fill` with the ring emptied before each call, so that each call fills a whole ring; the costliest Fill call (a whole ring plus the ticks in it, one of which may decode a pattern) against the ring'"'"'s slack of 511 × 4,096 cycles. Costliest tick: the most instructions of one engine play step over the song played once, against the same slack. All per frame except the costliest call and tick; none with the interrupt handler (add its figure above for the whole frame path). Stack: the image'"'"'s high-water mark in bytes." > section
    print "" > section
    print codeLine() > section
    print "" > section
    print "| module | engine | channels | seconds | PlayDo, first 10 s | Fill, first 10 s | PlayDo, whole song | Fill, whole song | costliest Fill call | share of 511 × 4,096 | costliest tick | share of 511 × 4,096 | stack |" > section
    print "|---|---|---|---|---|---|---|---|---|---|---|---|---|" > section
    for (i = 1; i <= nsongs; ++i) {
        n = order[i]; s = songs[n]; t = tickl[n]; f = framel[n]; g = filll[n]
        if (failed[n] || s == "") { printf "| %s | (emulator failed) |||||||||||\n", n > section; continue }
        if (field(s, "refused") == "1") { printf "| %s | refused by every engine |||||||||||\n", n > section; continue }
        secs = grouped(field(t, "song_seconds")); if (field(t, "ended") == "0") secs = secs " (loops; cut)"
        printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s %% | %s | %s %% | %s |\n", n, field(s, "engine"), field(s, "channels"), secs,
            field(f, "playdo_mean_10s"), field(g, "fill_mean_10s"), field(f, "playdo_mean"), field(g, "fill_mean"),
            grouped(field(g, "fill_max")), field(g, "fill_max_share_of_ring"), grouped(field(t, "max")), field(t, "max_share_of_ring"), stack[n] > section
    }
    close(section)
}
{
    # A module has three images (ticks, PlayDo, Fill); each holds some of its lines.
    image = $1; name = $2; file = out "/" image ".txt"
    song = ""; ticks = ""; frames = ""; fill = ""; calib = ""; used = ""
    while ((getline line < file) > 0) {
        if (line ~ /^ZR-BENCH calibration/) calib = line
        else if (line ~ /^ZR-BENCH mixer/) mixers[++nmixers] = line
        else if (line ~ /^ZR-BENCH irq/) irq = line
        else if (line ~ /^ZR-BENCH hostile/) hostile = line
        else if (line ~ /^ZR-BENCH song/) song = line
        else if (line ~ /^ZR-BENCH ticks/) ticks = line
        else if (line ~ /^ZR-BENCH frames/) frames = line
        else if (line ~ /^ZR-BENCH fill/) fill = line
        else if (line ~ /^ZR-BENCH done/) used = field(line, "stack_used")
        else if (line ~ /qemu failed/) failed[name] = 1
    }
    close(file)
    if (used != "" && (stack[name] == "" || used + 0 > stack[name] + 0)) stack[name] = used
    if (image ~ /synth/) { synthcalib = calib; synthstack = stack[name]; next }
    if (image ~ /^zr_m4_bench_(playdo|fill)_/) {
        form = image ~ /playdo/ ? "playdo" : "fill"; ++codeTotal[form]
        if (verdict[image] == "same") ++codeSame[form]; else codeDiffers = codeDiffers " " image
    }
    if (!(name in seen)) { seen[name] = 1; order[++nsongs] = name }
    if (song != "") songs[name] = song
    if (ticks != "") tickl[name] = ticks
    if (frames != "") framel[name] = frames
    if (fill != "") filll[name] = fill
}
function codeLine() {
    return sprintf("As built: the PlayDo images make `ZR_Modplayer_PlayDo` instruction for instruction as `tracker_fw` does in %d of %d modules, the Fill images `ZR_Modplayer_Fill` as `examples/fill_loop` does in %d of %d%s.", codeSame["playdo"], codeTotal["playdo"], codeSame["fill"], codeTotal["fill"], codeDiffers == "" ? "" : " (differ:" codeDiffers ")")
}
BEGIN {
    while ((getline line < codecheck) > 0) { split(line, kv, "\t"); verdict[kv[1]] = kv[2] }
    for (c = 14; c <= 32; c += 18) {
        f = out "/hostile" c "_playdo.txt"; while ((getline line < f) > 0) if (line ~ /^ZR-BENCH frames/) hostilePlayDo[c] = line
        f = out "/hostile" c "_fill.txt"; while ((getline line < f) > 0) if (line ~ /^ZR-BENCH fill/) hostileFill[c] = line
    }
}
function hostileLine(    c, s) {
    s = "Played through the player (images built as the firmware is), its costliest call:"
    for (c = 14; c <= 32; c += 18)
        s = s sprintf(" %d-channel build: PlayDo %s (%s %%), Fill %s (%s %%)%s", c, grouped(field(hostilePlayDo[c], "playdo_max")),
            share(field(hostilePlayDo[c], "playdo_max")), grouped(field(hostileFill[c], "fill_max")), field(hostileFill[c], "fill_max_share_of_ring"), c == 14 ? ";" : ".")
    return s
}
# The XM block mixer per sounding channel and frame against the MOD block mixer, at each
# channel count without effect voices.
function ratioLine(    i, m, c, s, first) {
    for (i = 1; i <= nmixers; ++i) {
        m = mixers[i]
        if (field(m, "effects") != "0") continue
        if (field(m, "engine") == "MOD") mod[field(m, "sounding")] = field(m, "block_per_channel")
        if (field(m, "engine") == "XM") xm[field(m, "sounding")] = field(m, "block_per_channel")
    }
    s = "XM block mixer against MOD'"'"'s, per sounding channel and frame:"; first = 1
    for (c = 1; c <= 32; ++c) if ((c in xm) && (c in mod) && mod[c] + 0 > 0) {
        s = s sprintf("%s %d channels %s / %s = %.2f x", first ? "" : ";", c, xm[c], mod[c], xm[c] / mod[c]); first = 0
    }
    return s "."
}
function share(n) { return n == "-" ? "-" : sprintf("%.2f", 100 * n / (511 * 4096)) }
END {
    for (i = 1; i <= nsongs; ++i) {
        n = order[i]
        if (failed[n] || songs[n] == "" || field(songs[n], "refused") == "1") { ++nunplayed; continue }
        if (stackmin == "" || stack[n] + 0 < stackmin + 0) stackmin = stack[n]
        if (stackmax == "" || stack[n] + 0 > stackmax + 0) stackmax = stack[n]
    }
    writeSection()
    print "# Cortex-M4 bench (QEMU netduinoplus2, -icount shift=0: counts are executed instructions)"
    print ""
    print "Counter check: " synthcalib
    print ""
    print "## Mixers, instructions per frame (4,096 cycles per frame at 168 MHz)"
    print ""
    print "Frame mixer: one ZR_MOD_Mixer / ZR_S3M_Mixer / ZR_XM_Mixer call per frame, over 4,096 frames. Block mixer: ZR_MOD_MixerBlock / ZR_S3M_MixerBlock / ZR_XM_MixerBlock over blocks of a whole ring (511 frames), the same state, per frame and per sounding channel and frame."
    print ""
    print "| engine | sounding channels | effect voices | frame mixer, per frame | share of 4,096 | block mixer, per frame | block mixer, per channel and frame |"
    print "|---|---|---|---|---|---|---|"
    for (i = 1; i <= nmixers; ++i)
        printf "| %s | %s | %s | %s | %s%% | %s | %s |\n", field(mixers[i], "engine"), field(mixers[i], "sounding"), field(mixers[i], "effects"), field(mixers[i], "mean"), field(mixers[i], "share_of_frame"), field(mixers[i], "block_mean"), field(mixers[i], "block_per_channel")
    print ""
    printf "TIM7_IRQHandler (body, as a call; exception entry and return add about 24 cycles): %s instructions with a frame waiting, %s with the ring empty.\n", field(irq, "frame_mean"), field(irq, "empty_mean")
    print ""
    printf "Hostile S3M (one pattern of %s bytes that never end a row): the tick that decodes it takes %s instructions, %s%% of the ring'"'"'s slack of 511 × 4,096 cycles.\n", field(hostile, "pattern_bytes"), field(hostile, "first_tick"), field(hostile, "share_of_ring")
    print ""
    print hostileLine()
    print ""
    printf "Stack used by the mixer image: %s of 2,048 bytes (per module below; the interrupt adds its 32-byte exception frame).\n", synthstack
    print ""
    print "## Modules: costliest tick and the whole frame path"
    print ""
    print "Costliest tick: the most instructions of one engine play step over the song played once; its share of the ring'"'"'s slack of 511 × 4,096 cycles. PlayDo mean: one ZR_Modplayer_PlayDo (ticks included, its mixer call, the render path), averaged over every frame of the song played once (at most " seconds " s of output), and over the first 10 s of output. Frame path: the PlayDo mean plus TIM7_IRQHandler. Seconds: the song played once; one that jumps back for ever is cut after 1200 s of ticks."
    print ""
    print "Fill: ZR_Modplayer_Fill with the ring emptied before each call (a whole ring per call, ticks included, no interrupt), instructions per frame over the first 10 s of output and over the song played once (at most " seconds " s); costliest Fill call, and its share of the ring'"'"'s slack."
    print ""
    print codeLine()
    print ""
    print "| module | engine | channels | seconds | costliest tick | share of 511 × 4,096 | mean tick | PlayDo mean | PlayDo, first 10 s | frame path | share of 4,096 | Fill, first 10 s | Fill mean | costliest Fill | share of 511 × 4,096 | stack bytes |"
    print "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
    for (i = 1; i <= nsongs; ++i) {
        n = order[i]; s = songs[n]; t = tickl[n]; f = framel[n]; g = filll[n]
        if (failed[n] || s == "") { printf "| %s | (emulator failed) ||||||||||||||\n", n; continue }
        if (field(s, "refused") == "1") { printf "| %s | refused by every engine ||||||||||||||\n", n; continue }
        secs = field(t, "song_seconds"); if (field(t, "ended") == "0") secs = secs " (loops; cut)"
        printf "| %s | %s | %s | %s | %s | %s%% | %s | %s | %s | %s | %s%% | %s | %s | %s | %s%% | %s |\n", n, field(s, "engine"), field(s, "channels"), secs,
            field(t, "max"), field(t, "max_share_of_ring"), field(t, "mean"), field(f, "playdo_mean"), field(f, "playdo_mean_10s"),
            field(f, "path_mean"), field(f, "path_share_of_frame"), field(g, "fill_mean_10s"), field(g, "fill_mean"),
            field(g, "fill_max"), field(g, "fill_max_share_of_ring"), stack[n]
    }
}' "$build/m4_bench/images.tsv" > "$results"
cat "$results"
echo
echo "(written to $results)"

if [ "$readme" = 1 ]; then
    awk -v begin="$begin_marker" -v end="$end_marker" -v section="$section" '
        $0 == begin { print; while ((getline line < section) > 0) print line; skipping = 1; next }
        $0 == end { skipping = 0 }
        !skipping { print }' "$readme_file" > "$readme_file.new"
    mv "$readme_file.new" "$readme_file"
    echo "(figures written into $readme_file)"
fi
