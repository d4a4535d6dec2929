#!/usr/bin/env bash
# The web page's test: serves the wasm build's page, drives the system's Chromium through
# playwright-core (installed from the lock file into the build folder, never a browser of its
# own) and compares what the page plays, writes and says with zr_play.
#   tests/web/run.sh SITE_DIR WORK_DIR ZR_PLAY SONG_FILE [SHARED_MODULES]
# With ZR_WEB_BENCH set to a list of shared modules' names it runs bench/web/wav_download.mjs
# over them in place of the test.
# Exits 77 (skipped) with a message where Chromium, Node.js, npm or zr_play is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
site=$(realpath -m "$1") work=$(realpath -m "$2") zr_play=$(realpath -m "$3") song=$(realpath -m "$4")
shared=${5:+$(realpath -m "$5")}

skip() { echo "skipped: $*"; exit 77; }
chromium=${CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
[ -n "$chromium" ] || skip "no Chromium (Debian package chromium, or set CHROMIUM)"
command -v node >/dev/null || skip "no Node.js (Debian package nodejs)"
command -v npm >/dev/null || skip "no npm (Debian package npm)"
[ -x "$zr_play" ] || skip "no $zr_play to compare with (cmake --preset host && cmake --build --preset host)"

mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$here"/*.mjs "$here"/../../bench/web/*.mjs "$work/"
if ! (cd "$work" && npm ci --no-audit --no-fund --loglevel=error >npm.log 2>&1); then
    cat "$work/npm.log"
    skip "npm could not install playwright-core (see above)"
fi
export CHROMIUM=$chromium ZR_WEB_SITE=$site ZR_PLAY=$zr_play ZR_SONG_FILE=$song ZR_SHARED_MODULES=$shared \
       ZR_WEB_OUT=$work
cd "$work"
# Said in the words the test command gathers from the suites (the cases themselves say it too).
[ -z "${ZR_WEB_BENCH:-}" ] && [ ! -d "$shared" ] && echo "skipped: the web page's cases that play shared modules: $shared is absent"
# shellcheck disable=SC2086 # the list is split into names on purpose
[ -z "${ZR_WEB_BENCH:-}" ] || exec node wav_download.mjs $ZR_WEB_BENCH
exec node --test --test-reporter=tap page_test.mjs
