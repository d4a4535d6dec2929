#!/usr/bin/env bash
# The chip plays what the host plays, for any module (an XM is packed by the build): builds the
# fill_loop example for the chip with MODULE as its built-in song, boots it on QEMU's
# netduinoplus2 under gdb-multiarch, and at each pass of its main loop (a breakpoint on the work
# between two ZR_Modplayer_Fill calls, where the ring is full) takes the ring's 511 frames and
# empties it; then compares those frames, value for value, with zr_play's raw output of the same
# module looped. QEMU models no TIM7 and no DAC: nothing drains the ring but this script.
#
#   bench/xm/chip_frames.sh MODULE [SECONDS]      (10 seconds by default)
#
# The test suites run this comparison on three songs (tests/firmware/chip_frames_test.cpp, the
# ChipFrames cases); this script takes any module. Needs the host build (build/host, for zr_play), arm-none-eabi-g++, qemu-system-arm and
# gdb-multiarch. The cross build goes to build/chip-frames/NAME. For another channel count, name
# the cross build's options and the host build that matches them, e.g.
#   ZR_CHIP_CMAKE_ARGS=-DZR_MAX_CHANNELS=32 ZR_HOST_BUILD=build/host-ch32 bench/xm/chip_frames.sh song.xm
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
module=$(realpath "$1")
seconds=${2:-10}
name=$(basename "$module")
extra=${ZR_CHIP_CMAKE_ARGS:-}
build=$root/build/chip-frames/${name%.*}${extra:+-$(echo "$extra" | tr -c 'A-Za-z0-9\n' '_')}
zr_play=$root/${ZR_HOST_BUILD:-build/host}/tools/zr_play
passes=$(( (seconds * 41016 + 510) / 511 ))

# shellcheck disable=SC2086
cmake --preset stm32f4 -B "$build" -DZR_SONG="$module" $extra >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target fill_loop >"$build.build.log" 2>&1 || { tail -20 "$build.build.log"; exit 1; }
elf=$(find "$build" -name fill_loop.elf | head -1)
# The breakpoint goes on the work function's first instruction: after its prologue lies its loop.
work_entry=$(arm-none-eabi-nm -C "$elf" | awk '/::otherWork\(\)$/ { print "0x" $1 }')

work=$(mktemp -d)
trap 'cp "$work/gdb.log" "$build.gdb.log" 2>/dev/null; [ -n "${ZR_KEEP:-}" ] && cp -r "$work" "$build.work"; rm -rf "$work"' EXIT
# SoundBuffer: left[512], right[512], writePos, readPos (16-bit each). Each pass takes the whole
# ring and then empties it as the interrupt would, by moving readPos up to writePos (writePos is
# the main loop's own: it may live in a register there).
cat >"$work/run.gdb" <<GDB
set pagination off
set confirm off
target remote | exec qemu-system-arm -M netduinoplus2 -kernel '$elf' -S -gdb stdio -display none -serial null -monitor none
break *$work_entry
continue
set \$pass = 0
set \$sb = (char*)&SoundBuffer
while \$pass < $passes
  append binary memory $work/ring.bin \$sb \$sb+2052
  set var *(unsigned short*)(\$sb+2050) = *(unsigned short*)(\$sb+2048)
  set \$pass = \$pass + 1
  continue
end
kill
GDB
timeout -k 5 900 gdb-multiarch -batch -nx -x "$work/run.gdb" "$elf" >"$work/gdb.log" 2>&1 || true
"$zr_play" --loop --quiet -t "$seconds" -o "$work/host.raw" "$module"

python3 - "$work" "$name" "$passes" <<'PY'
import array, sys
work, name, passes = sys.argv[1], sys.argv[2], int(sys.argv[3])
raw = open(f"{work}/ring.bin", 'rb').read()
left, right = array.array('H'), array.array('H')
for k in range(0, len(raw) - 2051, 2052):
    ring = array.array('H', raw[k:k + 2052])
    write, read = ring[1024], ring[1025]
    i = read
    while i != write:
        left.append(ring[i])
        right.append(ring[512 + i])
        i = (i + 1) % 512
host = array.array('h', open(f"{work}/host.raw", 'rb').read())
frames = min(len(left), len(right), len(host) // 2)
differ = [i for i in range(frames) if (left[i] - 2048) * 16 != host[2 * i] or (right[i] - 2048) * 16 != host[2 * i + 1]]
print(f"{name}: {frames} frames from the chip ({passes} passes of 511 asked), "
      f"{len(differ)} differ from zr_play's" + (f", the first at frame {differ[0]}" if differ else ""))
sys.exit(1 if differ or frames < 511 * passes * 0.99 else 0)
PY
