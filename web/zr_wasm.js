// The player in WebAssembly (zr_player.wasm, built from web/zr_web.cpp), for the render worker
// and the audio worklet. Each of them makes one instance of the compiled module and loads every
// module into it: a load starts from the simulated chip's power-on, as one zr_play process does.

export const CHIP_RATE_HZ = 41015.625;  // the TIM7 update rate
export const WAV_RATE_HZ = 41016;       // the nearest whole rate, which the audio context runs at
export const MODFILE_OK = 0;
export const SCALE_UNITY = 65536;  // the tempo and pitch scales' 1, in 16.16
export const CHANNEL_FIELDS = 8;  // numbers per channel in channels()
export const STATUS = { 2: 'playing', 3: 'paused', 4: 'stopped' };

// The module's only imports: it never grows memory behind our back in a way we must follow
// (views are made anew after every call), and it exits only on a fault.
const imports = {
  env: { emscripten_notify_memory_growth() {} },
  wasi_snapshot_preview1: {
    proc_exit(code) { throw new Error(`the player stopped with code ${code}`); },
  },
};

// The strings the player returns are printable ASCII (it replaces anything else by '?').
function readText(memory, pointer) {
  const bytes = new Uint8Array(memory.buffer, pointer);
  let text = '';
  for (let i = 0; bytes[i] !== 0; ++i) text += String.fromCharCode(bytes[i]);
  return text;
}

// One instance of `compiled`, a WebAssembly.Module of zr_player.wasm. Its load(bytes) takes a
// module file (Uint8Array) and returns its player; the player of the module loaded before stops.
export function createInstance(compiled) {
  const x = new WebAssembly.Instance(compiled, imports).exports;
  x._initialize();
  return { load: (bytes) => load(x, bytes) };
}

function load(x, bytes) {
  const at = x.zr_web_module(bytes.length);
  new Uint8Array(x.memory.buffer, at, bytes.length).set(bytes);
  return {
    // loop: repeat without end; seconds: stop after this much output (0: no limit).
    start: (loop, seconds = 0) => x.zr_web_start(loop ? 1 : 0, seconds),
    // The next frames, up to `frames`, as interleaved 16-bit PCM: a view into the player's
    // memory, valid until the next call. Empty once the song has finished.
    render(frames) {
      const n = x.zr_web_render(frames);
      return new Int16Array(x.memory.buffer, x.zr_web_pcm(), 2 * n);
    },
    pause: () => x.zr_web_pause(),
    resume: () => x.zr_web_resume(),
    stop: () => x.zr_web_stop(),
    status: () => STATUS[x.zr_web_status()] ?? 'stopped',
    framesPlayed: () => x.zr_web_frames_played(),
    // The row heard now, or null before the first.
    position() {
      const p = x.zr_web_position();
      return p < 0 ? null : { order: p >> 16, pattern: (p >> 8) & 255, row: p & 255 };
    },
    // The rows started since the last call, in play order: { frame, order, pattern, row }, frame
    // being the row's first output frame (heard once framesPlayed() has passed it).
    takeRows() {
      const n = x.zr_web_take_rows();
      const values = new Float64Array(x.memory.buffer, x.zr_web_taken_rows(), 4 * n);
      const rows = [];
      for (let i = 0; i < 4 * n; i += 4) rows.push({ frame: values[i], order: values[i + 1], pattern: values[i + 2], row: values[i + 3] });
      return rows;
    },
    // The song frames the mixer has made (played, and waiting in the ring), and what each played
    // channel plays at the last of them: CHANNEL_FIELDS numbers a channel (see channel_scopes.js).
    framesMixed: () => x.zr_web_frames_mixed(),
    channels() {
      const n = x.zr_web_channels();
      return new Float64Array(x.memory.buffer, x.zr_web_channel_states(), CHANNEL_FIELDS * n).slice();
    },
    // Bit c mutes channel c (counted from 0) from the next frame made, as zr_play --mute.
    mute: (mask) => x.zr_web_mute(mask >>> 0),
    // The song's tempo and pitch scales (16.16, a quarter to four times), gliding there over
    // `frames` frames (0: at once), as zr_play --tempo and --pitch set them.
    setScales: (tempo, pitch, frames) => x.zr_web_scales(tempo >>> 0, pitch >>> 0, frames >>> 0),
    // A copy of the image the channels' states point into.
    image: () => new Uint8Array(x.memory.buffer, x.zr_web_image(), x.zr_web_image_size()).slice(),
    // The started module's patterns (see pattern_view.js); the player must be loaded afresh
    // before it plays.
    patterns() {
      const size = x.zr_web_decode_patterns();
      return new Uint8Array(x.memory.buffer, x.zr_web_patterns(), size).slice();
    },
    info: () => readText(x.memory, x.zr_web_info()),
    refusal: () => readText(x.memory, x.zr_web_refusal()),
  };
}
