#!/usr/bin/env bash
# Runs every test of the project: the host suite, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer, the checks of the
# firmware image (built with the arm-none-eabi cross compiler), short fuzz runs, and the web page
# (the player in WebAssembly) in headless Chromium.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
zr_ensure_packages "$ZR_REQUIRED_PACKAGES" "$ZR_TEST_PACKAGES"

jobs=$(nproc)

if command -v arm-none-eabi-g++ >/dev/null; then
    echo "== firmware image (stm32f4) =="
    cmake --preset stm32f4 >/dev/null
    cmake --build --preset stm32f4 -j "$jobs"
else
    echo "note: arm-none-eabi-g++ not found: the firmware checks are skipped" \
         "(Debian packages gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib binutils-arm-none-eabi)"
fi

echo "== host build with AddressSanitizer and UndefinedBehaviorSanitizer =="
cmake --preset host-asan >/dev/null
cmake --build --preset host-asan -j "$jobs"
ctest --preset host-asan -j "$jobs"

echo "== concurrency tests with ThreadSanitizer =="
cmake --preset host-tsan >/dev/null
cmake --build --preset host-tsan -j "$jobs"
ctest --preset host-tsan -j "$jobs" -L concurrency

if [ -x fuzz/run_short.sh ]; then
    echo "== short fuzz runs =="
    fuzz/run_short.sh
fi

echo "== host build =="
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs"
ctest --preset host -j "$jobs"

if command -v emcc >/dev/null; then
    echo "== web page (WebAssembly, headless Chromium) =="
    # npm only where no npm is on PATH: a Node.js from elsewhere brings its own.
    command -v npm >/dev/null || zr_ensure_packages "" "npm"
    command -v chromium >/dev/null || [ -n "${CHROMIUM:-}" ] ||
        echo "note: chromium not found: the web page's test is skipped (Debian package chromium, or set CHROMIUM)"
    cmake --preset wasm >/dev/null
    cmake --build --preset wasm -j "$jobs"
    ctest --preset wasm
else
    echo "note: emcc not found: the web page's test is skipped (Debian packages emscripten chromium)"
fi
