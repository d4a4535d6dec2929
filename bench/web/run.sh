#!/usr/bin/env bash
# The web page's WAV download timed in headless Chromium for the two shared modules of more than
# five minutes, beside zr_play -o (see wav_download.mjs). Builds the host and wasm presets first.
#   bench/web/run.sh [MODULE_NAME ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
names=${*:-freedroid--dreamfish-sanxion.mod pachi--menu.s3m}
cmake --preset host >/dev/null && cmake --build --preset host --target zr_play >/dev/null
cmake --preset wasm >/dev/null && cmake --build --preset wasm >/dev/null
ZR_WEB_BENCH=$names tests/web/run.sh build/wasm/www build/wasm/web-bench build/host/tools/zr_play \
    zr_lib/modplayer_lolevel/songs/monsterz--music.s3m "$root/../shared/modules"
