#!/usr/bin/env bash
# Size report of the firmware: flash of the player control, both engines and the drivers (the
# built-in song excluded), and the static RAM, from the linked images built with the stm32f4
# preset (-Os). Flash is counted from the linker's map, so only code and data that the image
# really keeps are counted (sections the linker dropped are not); RAM lists every static object.
#
# The player is reported on both of its paths, which keep different code: the PlayDo path
# (tracker_fw, the demo, one frame per call) and the Fill path (examples/fill_loop, a ring of
# frames per call). The same two images built with 32 channels (-DZR_MAX_CHANNELS=32) are
# reported after them, and all four are summed up side by side at the end.
#
#   bench/size_report.sh [BUILD_DIR]     default build/size-arm ($ZR_SIZE_BUILD); the 32-channel
#                                        build goes to BUILD_DIR-ch32
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${ZR_SIZE_BUILD:-$root/build/size-arm}}

# The two images of each build, by path: the image's name and its place in the build folder.
paths=("PlayDo tracker_fw" "Fill examples/fill_loop")

# configure BUILD_DIR CHANNELS: configures the build if needed and builds both images.
configure() {
    local build=$1 channels=$2
    if [ ! -f "$build/build.ninja" ]; then
        cmake --preset stm32f4 -B "$build" -DZR_MAX_CHANNELS="$channels" >/dev/null
    fi
    cmake --build "$build" --target tracker_fw fill_loop >/dev/null
}

# report BUILD_DIR CHANNELS PATH IMAGE: prints the image's flash and RAM by module.
report() {
local build=$1 channels=$2 path=$3 image=$4
map=$build/$image.map
flags=$(grep -m1 '^CMAKE_BUILD_TYPE' "$build/CMakeCache.txt" | cut -d= -f2)

echo "== $path path: flash and RAM by module ($(basename "$image").elf, $flags build, $channels channels, from the linker map) =="
# Input sections of the map, one or two lines each ("name addr size file" or "name" followed by
# "addr size file"), summed per module into flash (everything loaded: code, constants, initial
# values of .data) and RAM (.data, .bss, .stack).
awk '
function hex(h,   i, c, v) {
    h = tolower(h); sub(/^0x/, "", h); v = 0
    for (i = 1; i <= length(h); i++) { c = index("0123456789abcdef", substr(h, i, 1)); v = v * 16 + c - 1 }
    return v
}
function group(file) {
    if (file ~ /stm32_zr_modul_mod/) return "MOD engine (stm32_zr_modul_mod)"
    if (file ~ /stm32_zr_modul_s3m/) return "S3M engine (stm32_zr_modul_s3m)"
    if (file ~ /stm32_zr_modul_xm/) return "XM engine (stm32_zr_modul_xm)"
    if (file ~ /stm32_zr_modplayer/) return "player control (stm32_zr_modplayer)"
    if (file ~ /stm32_zr_dac/) return "DAC driver (stm32_zr_dac)"
    if (file ~ /zr_chip.dir/) return "chip layer (zr_periph, system_init)"
    if (file ~ /zr_startup.dir/) return "start-up, vectors, rand (platform/stm32f4)"
    if (file ~ /main.dir/) return "application main"
    if (file ~ /zr_song.dir/) return "built-in song"
    if (file ~ /lib(c|gcc|m|stdc\+\+|nosys)/) return "C library, libgcc"
    # With link-time optimisation the player, the engines, the DAC driver and the chip layer
    # come out of the link as one unit (ltrans objects): their sum is still exact.
    if (file ~ /ltrans/) return "player, engines, DAC, chip layer (one LTO unit)"
    return "other"
}
function add(name, size, file,   g, s) {
    if (out == "" || size == 0) return
    g = group(file)
    s = hex(size)
    if (out ~ /^\.(bss|stack)$/) { ram[g] += s }
    else if (out == ".data") { ram[g] += s; flash[g] += s }
    else if (out ~ /^\.(isr_vector|text|rodata|ARM\.exidx|ARM\.extab|init_array|preinit_array)/) { flash[g] += s }
    seen[g] = 1
}
/Linker script and memory map/ { inmap = 1; next }
!inmap { next }
/^\.[A-Za-z_]/ { out = $1; next }
/^OUTPUT|^LOAD|^\/DISCARD/ { out = ""; next }
/^ \*fill\*/ { next }
/^ [.A-Z]/ && NF == 1 { pending = $1; next }
pending != "" && /^ +0x/ && NF >= 3 { add(pending, $2, $3); pending = ""; next }
/^ [.A-Z]/ && NF >= 4 && $2 ~ /^0x/ { add($1, $3, $4); pending = ""; next }
{ pending = "" }
END {
    n = split("player control (stm32_zr_modplayer)|MOD engine (stm32_zr_modul_mod)|S3M engine (stm32_zr_modul_s3m)|XM engine (stm32_zr_modul_xm)|DAC driver (stm32_zr_dac)|chip layer (zr_periph, system_init)|player, engines, DAC, chip layer (one LTO unit)|start-up, vectors, rand (platform/stm32f4)|application main|C library, libgcc|built-in song|other", order, "|")
    printf "%-44s %10s %10s\n", "module", "flash B", "RAM B"
    for (i = 1; i <= n; i++) {
        g = order[i]
        if (!(g in seen)) continue
        printf "%-44s %10d %10d\n", g, flash[g], ram[g]
        if (i <= 7) { pf += flash[g]; pr += ram[g] }
        if (g != "built-in song") { nf += flash[g]; nr += ram[g] }
        tf += flash[g]; tr += ram[g]
    }
    printf "%-44s %10d %10d   (%.2f KB flash)\n", "player + engines + drivers", pf, pr, pf / 1024
    printf "%-44s %10d %10d   (%.2f KB flash)\n", "whole image without the song", nf, nr, nf / 1024
    printf "%-44s %10d %10d\n", "whole image", tf, tr
}' "$map"
}

# objects BUILD_DIR IMAGE: every static object of the image and their sum.
objects() {
echo "== static RAM of $(basename "$2").elf, every object (arm-none-eabi-nm) =="
arm-none-eabi-nm -S --size-sort -C "$1/$2.elf" | awk '
function hex(h,   i, c, v) {
    h = tolower(h); sub(/^0x/, "", h); v = 0
    for (i = 1; i <= length(h); i++) { c = index("0123456789abcdef", substr(h, i, 1)); v = v * 16 + c - 1 }
    return v
}
$3 ~ /^[bBdD]$/ { s = hex($2); $1 = ""; $2 = ""; $3 = ""; sub(/^ +/, ""); printf "%8d  %s\n", s, $0; t += s }
END { printf "%8d  total static RAM (.data + .bss + stack)\n", t }'
}

# summary BUILD_DIR CHANNELS PATH IMAGE REPORT: one line of the image's figures.
summary() {
    local build=$1 channels=$2 path=$3 image=$4
    awk -v ch="$channels" -v path="$path" '/^player \+ engines \+ drivers/ { pf = $6; pr = $7 }
        END { printf "%2s channels, %-6s path: player + engines + drivers %6d B flash, %6d B RAM;", ch, path, pf, pr }' <<<"$5"
    arm-none-eabi-nm -S --size-sort -C "$build/$image.elf" | awk '
function hex(h,   i, c, v) {
    h = tolower(h); sub(/^0x/, "", h); v = 0
    for (i = 1; i <= length(h); i++) { c = index("0123456789abcdef", substr(h, i, 1)); v = v * 16 + c - 1 }
    return v
}
$3 ~ /^[bBdD]$/ { t += hex($2) }
END { printf " whole image static RAM %6d B\n", t }'
}

summaries=()
for build_channels in "$build 14" "$build-ch32 32"; do
    read -r dir channels <<<"$build_channels"
    configure "$dir" "$channels"
    for entry in "${paths[@]}"; do
        read -r path image <<<"$entry"
        table=$(report "$dir" "$channels" "$path" "$image")
        echo "$table"
        echo
        summaries+=("$(summary "$dir" "$channels" "$path" "$image" "$table")")
    done
    objects "$dir" tracker_fw
    echo
done
echo "== both paths, 14 and 32 channels =="
printf '%s\n' "${summaries[@]}"
