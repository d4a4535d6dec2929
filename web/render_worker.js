// Renders that need no audio device, off the page's main thread: a module's facts and length
// (played once, as zr_play --info does) and the WAV file of zr_play -o, byte for byte.
import { createInstance, MODFILE_OK, SCALE_UNITY, WAV_RATE_HZ } from './zr_wasm.js';

const CHUNK_FRAMES = 32768;
// Compiled from their bytes, so that any static server will do, whatever type it gives .wasm:
// the player, and its exact option's build (zr_play --exact), compiled when first asked for.
const MODULES = { false: 'zr_player.wasm', true: 'zr_player_exact.wasm' };
const compiled = {};
const instances = {};
async function instanceFor(exact) {
  compiled[exact] ??= fetch(MODULES[exact]).then((r) => r.arrayBuffer()).then((bytes) => WebAssembly.compile(bytes));
  instances[exact] ??= createInstance(await compiled[exact]);
  return instances[exact];
}

// The 44-byte header that zr_play -o writes: RIFF/WAVE, 16-bit stereo PCM at 41,016 Hz.
function wavHeader(frames) {
  const dataBytes = frames * 4;
  const view = new DataView(new ArrayBuffer(44));
  const tag = (at, text) => [...text].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
  tag(0, 'RIFF');
  view.setUint32(4, 36 + dataBytes, true);
  tag(8, 'WAVE');
  tag(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);  // PCM
  view.setUint16(22, 2, true);  // stereo
  view.setUint32(24, WAV_RATE_HZ, true);
  view.setUint32(28, WAV_RATE_HZ * 4, true);
  view.setUint16(32, 4, true);
  view.setUint16(34, 16, true);
  tag(36, 'data');
  view.setUint32(40, dataBytes, true);
  return view.buffer;
}

// A started player, or null after telling the page why the module is refused. `mute` as
// zr_play --mute (bit c: channel c), `tempo` and `pitch` as --tempo and --pitch (16.16 scales).
function started(instance, id, bytes, loop, seconds, { mute = 0, tempo = SCALE_UNITY, pitch = SCALE_UNITY } = {}) {
  const player = instance.load(bytes);
  if (player.start(loop, seconds) !== MODFILE_OK) {
    postMessage({ type: 'refused', id, reason: player.refusal() });
    return null;
  }
  player.mute(mute);
  player.setScales(tempo, pitch, 0);
  return player;
}

// Plays a started player to its end; keeps copies of its PCM while they are at most
// `keepFrames` frames (chunks null beyond that).
function playThrough(player, keepFrames) {
  let chunks = [];
  let frames = 0;
  for (let pcm; (pcm = player.render(CHUNK_FRAMES)).length !== 0; frames += pcm.length / 2) {
    if (chunks && frames + pcm.length / 2 <= keepFrames) chunks.push(pcm.slice());
    else chunks = null;
  }
  return { chunks, frames };
}

// The song that was measured last, played once: its WAV is that render, kept for a song of up
// to ten minutes (about 100 MB), so that "Download WAV" needs no second render.
const KEEP_FRAMES = 10 * 60 * WAV_RATE_HZ;
let kept = null;  // { song, exact, chunks, frames }

// Measuring is playing the song once, as zr_play --info does (--exact with `exact`); the facts
// go out before and after, the patterns between, decoded by a start of their own.
function inspect(instance, { id, bytes, exact }) {
  const begin = performance.now();
  kept = null;
  const decoding = started(instance, id, bytes, false, 0);
  if (!decoding) return;
  const patterns = decoding.patterns();
  postMessage({ type: 'patterns', id, patterns }, [patterns.buffer]);
  const player = started(instance, id, bytes, false, 0);
  postMessage({ type: 'info', id, text: player.info(), complete: false });
  const render = playThrough(player, KEEP_FRAMES);
  if (render.chunks) kept = { song: id, exact, ...render };
  postMessage({ type: 'info', id, text: player.info(), complete: true, renderMs: performance.now() - begin });
}

// zr_play -o's file (with --exact, --mute, --tempo and --pitch as asked): the song played once, from the measuring
// render where it was kept.
function wav(instance, { id, song, bytes, exact, ...options }) {
  const begin = performance.now();
  const asMeasured = !options.mute && options.tempo === SCALE_UNITY && options.pitch === SCALE_UNITY;
  let render = kept?.song === song && kept.exact === exact && asMeasured ? kept : null;
  if (!render) {
    const player = started(instance, id, bytes, false, 0, options);
    if (!player) return;
    render = playThrough(player, Infinity);
  }
  const blob = new Blob([wavHeader(render.frames), ...render.chunks], { type: 'audio/wav' });
  postMessage({ type: 'wav', id, blob, frames: render.frames, workerMs: performance.now() - begin });
}

// Each build of the player has one instance, made when it is first needed; messages are
// answered in turn, whichever waits for its build.
let queue = Promise.resolve();
onmessage = ({ data }) => {
  queue = queue.then(async () => {
    const instance = await instanceFor(Boolean(data.exact));
    switch (data.type) {
      case 'inspect': inspect(instance, data); break;
      case 'wav': wav(instance, data); break;
    }
  });
};
