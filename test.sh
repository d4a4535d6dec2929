#!/usr/bin/env bash
# Runs every test of the project: the host suite, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer, the checks of the
# firmware image (built with the arm-none-eabi cross compiler), short fuzz runs, the host suite
# once more in a build that mixes 32 channels, and the web page (the player in WebAssembly) in
# headless Chromium. Each stage's output is also kept in
# build/test-logs/STAGE.log; the run ends with what was skipped and why, and one summary line.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
zr_ensure_packages "$ZR_REQUIRED_PACKAGES" "$ZR_TEST_PACKAGES"

jobs=$(nproc)
logs=build/test-logs
mkdir -p "$logs"
rm -f "$logs"/*.log
# The real modules the tests play: ../shared/modules, or the folder ZR_SHARED_MODULES names.
shared_modules=${ZR_SHARED_MODULES:-../shared/modules}
configure_args=(-DZR_SHARED_MODULES="$(realpath -m "$shared_modules")")

results=()
failed=0

# The tests a ctest log counts: ", N tests, M skipped".
ctest_counts() {
    local total skipped
    total=$(sed -n 's/.*tests passed, [0-9]* tests\{0,1\} failed out of \([0-9]*\).*/\1/p' "$1" | tail -n 1)
    [ -n "$total" ] || return 0
    skipped=$(grep -c '(Skipped)$' "$1" || true)
    echo ", $total tests, $skipped skipped"
}

# stage NAME FUNCTION: runs FUNCTION, its output shown and kept in the stage's log.
stage() {
    local name=$1 log="$logs/$1.log" status=0
    echo "== $name =="
    "$2" 2>&1 | tee "$log" || status=$?
    if [ "$status" = 0 ]; then
        results+=("$name passed$(ctest_counts "$log")")
    else
        results+=("$name FAILED (see $log)")
        failed=$((failed + 1))
    fi
}

# skip_stage NAME WHY
skip_stage() {
    echo "== $1 == skipped: $2"
    results+=("$1 skipped ($2)")
}

firmware() { cmake --preset stm32f4 >/dev/null && cmake --build --preset stm32f4 -j "$jobs"; }
host_asan() {
    cmake --preset host-asan "${configure_args[@]}" >/dev/null && cmake --build --preset host-asan -j "$jobs" &&
        ctest --preset host-asan -j "$jobs"
}
host_tsan() {
    cmake --preset host-tsan "${configure_args[@]}" >/dev/null && cmake --build --preset host-tsan -j "$jobs" &&
        ctest --preset host-tsan -j "$jobs" -L concurrency
}
fuzz_short() { fuzz/run_short.sh; }
host() {
    cmake --preset host "${configure_args[@]}" >/dev/null && cmake --build --preset host -j "$jobs" &&
        ctest --preset host -j "$jobs"
}
host_ch32() {
    cmake --preset host-ch32 "${configure_args[@]}" >/dev/null && cmake --build --preset host-ch32 -j "$jobs" &&
        ctest --preset host-ch32 -j "$jobs"
}
web() {
    # npm only where no npm is on PATH: a Node.js from elsewhere brings its own.
    { command -v npm >/dev/null || zr_ensure_packages "" "npm"; } && {
        command -v chromium >/dev/null || [ -n "${CHROMIUM:-}" ] ||
            echo "note: chromium not found: the web page's test is skipped (Debian package chromium, or set CHROMIUM)"
    } && cmake --preset wasm "${configure_args[@]}" >/dev/null && cmake --build --preset wasm -j "$jobs" &&
        ctest --preset wasm
}

cross_packages="gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib binutils-arm-none-eabi"
if command -v arm-none-eabi-g++ >/dev/null; then
    stage firmware firmware
else
    skip_stage firmware "arm-none-eabi-g++ not found: Debian packages $cross_packages"
fi
stage host-asan host_asan
stage host-tsan host_tsan
if [ -x fuzz/run_short.sh ]; then
    stage fuzz fuzz_short
    if grep -q '^note: fuzz runs skipped' "$logs/fuzz.log"; then
        unset 'results[-1]'
        skip_stage fuzz "clang's libFuzzer not found: Debian packages clang libclang-rt-14-dev"
    fi
fi
stage host-ch32 host_ch32
stage host host
if command -v emcc >/dev/null; then
    stage web web
else
    skip_stage web "emcc not found: Debian packages emscripten chromium"
fi

# What was skipped inside the suites, and why, said once: the reasons the tests gave, from
# each ctest run of this call (its LastTest.log).
skip_reasons() {
    grep -q 'tests passed' "$logs/$1.log" 2>/dev/null || return 0
    awk '/: Skipped$/ {getline r; print r} /^(SKIPPED|skipped): / {print}' "build/$2/Testing/Temporary/LastTest.log"
}
echo
shared_abs=$(realpath -m "$shared_modules")
# Where the folder holds modules, a test skipped over one of them (a file neither engine takes)
# is reported with its own reason like any other skip.
shared_present=$(find "$shared_abs" -maxdepth 1 \( -iname '*.mod' -o -iname '*.s3m' \) -print -quit 2>/dev/null || true)
shared_counts=()
for pair in host-asan:host-asan host-tsan:host-tsan host-ch32:host-ch32 host:host web:wasm; do
    reasons=$(skip_reasons "${pair%%:*}" "${pair##*:}")
    [ -n "$reasons" ] || continue
    if [ -z "$shared_present" ]; then
        shared=$(grep -cF "$shared_abs" <<<"$reasons" || true)
        [ "$shared" = 0 ] || shared_counts+=("$shared in ${pair%%:*}")
        reasons=$(grep -vF "$shared_abs" <<<"$reasons" || true)
    fi
    [ -n "$reasons" ] || continue
    sort <<<"$reasons" | uniq -c | while read -r count why; do
        echo "note: ${pair%%:*}: $count test(s) skipped: $why"
    done
done
if [ ${#shared_counts[@]} != 0 ]; then
    state=$([ -d "$shared_modules" ] && echo "holds no real modules" || echo "is absent")
    echo "note: $shared_modules $state, so the tests that play them were skipped" \
         "($(IFS=,; echo "${shared_counts[*]}" | sed 's/,/, /g')). To run them, put MOD and S3M files there or" \
         "name their folder: ZR_SHARED_MODULES=/path/to/modules ./test.sh (README.md, \"Running the tests\")."
fi

summary=$(printf '%s; ' "${results[@]}")
echo "test.sh: $([ "$failed" = 0 ] && echo "all stages passed" || echo "$failed stage(s) FAILED"): ${summary%; }"
[ "$failed" = 0 ]
