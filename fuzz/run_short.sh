#!/usr/bin/env bash
# The short fuzz run of the test command: every target for 30 seconds (ZR_FUZZ_SECONDS to
# change it), side by side. Skipped with a message when clang's libFuzzer is missing; exits
# non-zero on a finding.
set -euo pipefail
exec "$(dirname "$0")/run.sh" "${ZR_FUZZ_SECONDS:-30}"
