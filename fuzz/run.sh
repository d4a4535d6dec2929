#!/usr/bin/env bash
# Builds the fuzz preset and runs fuzz targets side by side, each on its own core:
#   fuzz/run.sh SECONDS [TARGET...]     (all seven targets when none is named)
# Corpora grow in build/fuzz/corpus/TARGET, logs go to build/fuzz/logs/TARGET.log, and a
# finding is written to build/fuzz/artifacts/. Exits non-zero when any target finds something
# (a crash, a sanitizer report, a timeout of one input or running out of memory).
# Without clang and its libFuzzer runtime it prints what to install and exits 0.
# ZR_FUZZ_FLAGS adds libFuzzer flags to every target (e.g. "-fork=1 -ignore_crashes=1" to go on
# after a finding and collect them all).
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_player fuzz_fill fuzz_mod_loader fuzz_s3m_loader fuzz_mod_pattern fuzz_s3m_pattern fuzz_xm)

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/p.cpp"
if ! command -v clang++ >/dev/null ||
   ! clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1; then
    echo "note: fuzz runs skipped: clang with its libFuzzer runtime is missing (Debian packages clang libclang-rt-14-dev)"
    exit 0
fi

cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz --target fuzz_all || exit 1

out=build/fuzz
mkdir -p "$out/logs" "$out/artifacts"
# Seeds are made afresh from the real modules (when present) and the regression fixtures.
rm -rf "$out/seeds"
"$out/fuzz/zr_fuzz_seeds" "${ZR_SHARED_MODULES:-../shared/modules}" tests/fixtures "$out/seeds" || exit 1

seeds_of() {
    case $1 in
        fuzz_mod_pattern) echo "$out/seeds/mod_cells" ;;
        fuzz_s3m_pattern) echo "$out/seeds/s3m_rows" ;;
        *) echo "$out/seeds/images" ;;
    esac
}
max_len_of() {
    case $1 in
        fuzz_mod_pattern | fuzz_s3m_pattern) echo 16384 ;;
        *) echo 65536 ;;
    esac
}

declare -A pids
for t in "${targets[@]}"; do
    mkdir -p "$out/corpus/$t"
    # -timeout bounds the time of one input (a whole bounded play for fuzz_player): a call that
    # a file could make endless shows up as a timeout finding.
    "$out/fuzz/$t" "$out/corpus/$t" "$(seeds_of "$t")" \
        -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len="$(max_len_of "$t")" \
        -dict=fuzz/modules.dict -print_final_stats=1 ${ZR_FUZZ_FLAGS:-} \
        -artifact_prefix="$out/artifacts/$t-" >"$out/logs/$t.log" 2>&1 &
    pids[$t]=$!
done

status=0
for t in "${targets[@]}"; do
    if wait "${pids[$t]}"; then
        # The last status line: "#RUNS ... cov: EDGES ft: FEATURES corp: ..."
        line=$(grep -E '^#[0-9]+' "$out/logs/$t.log" | tail -1)
        echo "$t: ok; ${line}"
    else
        echo "$t: FINDING, see $out/logs/$t.log and $out/artifacts/$t-*"
        grep -E 'ERROR|zr fuzz|SUMMARY|Test unit written' "$out/logs/$t.log" | head -5
        status=1
    fi
done
exit $status
