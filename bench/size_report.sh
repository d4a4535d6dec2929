#!/usr/bin/env bash
# Size report of the firmware: flash of the player control, both engines and the drivers (the
# built-in song excluded), and the static RAM, from the linked image built with the stm32f4
# preset (-Os). Flash is counted from the linker's map, so only code and data that the image
# really keeps are counted (sections the linker dropped are not); RAM lists every static object.
#
# The same image built with 32 channels (-DZR_MAX_CHANNELS=32) is reported after it, and the
# two are summed up side by side at the end.
#
#   bench/size_report.sh [BUILD_DIR]     default build/size-arm ($ZR_SIZE_BUILD); the 32-channel
#                                        build goes to BUILD_DIR-ch32
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${ZR_SIZE_BUILD:-$root/build/size-arm}}

# report BUILD_DIR CHANNELS: configures and builds the image if needed, prints its tables.
report() {
local build=$1 channels=$2
if [ ! -f "$build/build.ninja" ]; then
    cmake --preset stm32f4 -B "$build" -DZR_MAX_CHANNELS="$channels" >/dev/null
fi
cmake --build "$build" --target tracker_fw >/dev/null
elf=$build/tracker_fw.elf
map=$build/tracker_fw.map
flags=$(grep -m1 '^CMAKE_BUILD_TYPE' "$build/CMakeCache.txt" | cut -d= -f2)

echo "== flash and RAM by module (tracker_fw.elf, $flags build, $channels channels, from the linker map) =="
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
    if (file ~ /stm32_zr_modplayer/) return "player control (stm32_zr_modplayer)"
    if (file ~ /stm32_zr_dac/) return "DAC driver (stm32_zr_dac)"
    if (file ~ /zr_chip.dir/) return "chip layer (zr_periph, system_init)"
    if (file ~ /zr_startup.dir/) return "start-up, vectors, rand (platform/stm32f4)"
    if (file ~ /main.dir/) return "demo main"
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
    n = split("player control (stm32_zr_modplayer)|MOD engine (stm32_zr_modul_mod)|S3M engine (stm32_zr_modul_s3m)|DAC driver (stm32_zr_dac)|chip layer (zr_periph, system_init)|player, engines, DAC, chip layer (one LTO unit)|start-up, vectors, rand (platform/stm32f4)|demo main|C library, libgcc|built-in song|other", order, "|")
    printf "%-44s %10s %10s\n", "module", "flash B", "RAM B"
    for (i = 1; i <= n; i++) {
        g = order[i]
        if (!(g in seen)) continue
        printf "%-44s %10d %10d\n", g, flash[g], ram[g]
        if (i <= 6) { pf += flash[g]; pr += ram[g] }
        if (g != "built-in song") { nf += flash[g]; nr += ram[g] }
        tf += flash[g]; tr += ram[g]
    }
    printf "%-44s %10d %10d   (%.2f KB flash; target 10 KB)\n", "player + engines + drivers", pf, pr, pf / 1024
    printf "%-44s %10d %10d   (%.2f KB flash)\n", "whole image without the song", nf, nr, nf / 1024
    printf "%-44s %10d %10d\n", "whole image", tf, tr
}' "$map"

echo
echo "== static RAM, every object (arm-none-eabi-nm) =="
arm-none-eabi-nm -S --size-sort -C "$elf" | awk '
function hex(h,   i, c, v) {
    h = tolower(h); sub(/^0x/, "", h); v = 0
    for (i = 1; i <= length(h); i++) { c = index("0123456789abcdef", substr(h, i, 1)); v = v * 16 + c - 1 }
    return v
}
$3 ~ /^[bBdD]$/ { s = hex($2); $1 = ""; $2 = ""; $3 = ""; sub(/^ +/, ""); printf "%8d  %s\n", s, $0; t += s }
END { printf "%8d  total static RAM (.data + .bss + stack)\n", t }'
}

summary() {
    local build=$1 channels=$2
    awk -v ch="$channels" '/^player \+ engines \+ drivers/ { pf = $6; pr = $7 }
        END { printf "%2s channels: player + engines + drivers %6d B flash, %6d B RAM;", ch, pf, pr }' <<<"$3"
    arm-none-eabi-nm -S --size-sort -C "$build/tracker_fw.elf" | awk '
function hex(h,   i, c, v) {
    h = tolower(h); sub(/^0x/, "", h); v = 0
    for (i = 1; i <= length(h); i++) { c = index("0123456789abcdef", substr(h, i, 1)); v = v * 16 + c - 1 }
    return v
}
$3 ~ /^[bBdD]$/ { t += hex($2) }
END { printf " whole image static RAM %6d B\n", t }'
}

default_report=$(report "$build" 14)
echo "$default_report"
echo
wide_report=$(report "$build-ch32" 32)
echo "$wide_report"
echo
echo "== 14 and 32 channels =="
summary "$build" 14 "$default_report"
summary "$build-ch32" 32 "$wide_report"
