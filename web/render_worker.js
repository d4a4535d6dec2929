// Renders that need no audio device, off the page's main thread: a module's facts and length
// (played once, as zr_play --info does) and the WAV file of zr_play -o, byte for byte.
import { createInstance, MODFILE_OK, WAV_RATE_HZ } from './zr_wasm.js';

const CHUNK_FRAMES = 32768;
// Compiled from its bytes, so that any static server will do, whatever type it gives .wasm.
const compiled = fetch('zr_player.wasm').then((r) => r.arrayBuffer()).then((bytes) => WebAssembly.compile(bytes));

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

// A started player, or null after telling the page why the module is refused.
function started(id, bytes, loop, seconds) {
  const player = instance.load(bytes);
  if (player.start(loop, seconds) !== MODFILE_OK) {
    postMessage({ type: 'refused', id, reason: player.refusal() });
    return null;
  }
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
let kept = null;  // { song, chunks, frames }

// Measuring is playing the song once, as zr_play --info does; the facts go out before and after.
function inspect({ id, bytes }) {
  const begin = performance.now();
  kept = null;
  const player = started(id, bytes, false, 0);
  if (!player) return;
  postMessage({ type: 'info', id, text: player.info(), complete: false });
  const render = playThrough(player, KEEP_FRAMES);
  if (render.chunks) kept = { song: id, ...render };
  postMessage({ type: 'info', id, text: player.info(), complete: true, renderMs: performance.now() - begin });
}

// zr_play -o's file: the song played once, from the measuring render where it was kept.
function wav({ id, song, bytes }) {
  const begin = performance.now();
  let render = kept?.song === song ? kept : null;
  if (!render) {
    const player = started(id, bytes, false, 0);
    if (!player) return;
    render = playThrough(player, Infinity);
  }
  const blob = new Blob([wavHeader(render.frames), ...render.chunks], { type: 'audio/wav' });
  postMessage({ type: 'wav', id, blob, frames: render.frames, workerMs: performance.now() - begin });
}

let instance = null;  // the player's one instance, once the compiled player has arrived
onmessage = async ({ data }) => {
  instance ??= createInstance(await compiled);
  switch (data.type) {
    case 'inspect': inspect(data); break;
    case 'wav': wav(data); break;
  }
};
