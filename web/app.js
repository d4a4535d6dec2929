// The page's main thread: controls, position, facts, the pattern view and the scopes. The player
// itself runs in the audio worklet (live sound) and in a worker (facts, patterns, length, WAV
// file), never here.
import { ChannelScopes } from './channel_scopes.js';
import { Heard, heardContextFrame } from './heard.js';
import { PatternView, readPatterns } from './pattern_view.js';
import { CHIP_RATE_HZ, SCALE_UNITY, WAV_RATE_HZ } from './zr_wasm.js';

const $ = (id) => document.getElementById(id);
const ui = {
  file: $('file'), drop: $('drop'), message: $('message'), play: $('play'), pause: $('pause'),
  stop: $('stop'), loop: $('loop'), download: $('download'), order: $('order'), pattern: $('pattern'),
  row: $('row'), time: $('time'), length: $('length'), state: $('state'), scope: $('scope'),
  info: $('info'), names: $('names'), exact: $('exact'), patterns: $('patterns'), latency: $('latency'),
  tempo: $('tempo'), tempoShown: $('tempo-shown'), pitch: $('pitch'), pitchShown: $('pitch-shown'),
  scalesReset: $('scales-reset'),
};

// For the audio worklet, which cannot fetch; the worker fetches its own. The second is the
// exact option's build, for the exact switch.
const fetchWasm = (name) => fetch(name).then((r) => {
  if (!r.ok) throw new Error(`${name}: ${r.status} ${r.statusText}`);
  return r.arrayBuffer();
});
const wasm = fetchWasm('zr_player.wasm');
const wasmExact = fetchWasm('zr_player_exact.wasm');
const worker = new Worker('render_worker.js', { type: 'module' });

let song = null;       // { id, name, bytes } of the module opened last
let orders = 0;        // its order count, for the position
let state = 'none';    // none | stopped | playing | paused
let audio = null;      // { context, node, scopes } once the first Play has made it
let audioMade = null;  // the promise of it
let recording = null;  // { frames, resolve } for zrPage.recordPlayback
let nextId = 1;
let playId = 0;        // the worklet's reports about an earlier Play are ignored
const pending = new Map();  // WAV requests by id
const heardLog = new Heard();  // the worklet's reports, to line the view up with the sound
const view = new PatternView(ui.patterns);
const scopes = new ChannelScopes((mask) => audio?.node.port.postMessage({ type: 'mute', mask }));

// The tempo and pitch scales, 16.16 as the player takes them: the tempo slider counts
// hundredths of an octave of speed, the pitch slider cents, both up to two octaves either way.
const GLIDE_FRAMES = 2048;  // a change while playing glides there over 50 ms
const scaleOf = (factor) => Math.min(4 * SCALE_UNITY, Math.max(SCALE_UNITY / 4, Math.round(factor * SCALE_UNITY)));
function scales() {
  return { tempo: scaleOf(2 ** (ui.tempo.value / 100)), pitch: scaleOf(2 ** (ui.pitch.value / 1200)) };
}
function showScales() {
  ui.tempoShown.textContent = `${(100 * 2 ** (ui.tempo.value / 100)).toFixed(1)} %`;
  const cents = Number(ui.pitch.value);
  ui.pitchShown.textContent = `${cents > 0 ? '+' : cents < 0 ? '−' : '±'}${Math.abs(cents)} cents`;
}
function scalesChanged() {
  showScales();
  audio?.node.port.postMessage({ type: 'scales', ...scales(), frames: GLIDE_FRAMES });
}

function minutes(frames, tenths) {
  const s = frames / CHIP_RATE_HZ;
  const whole = Math.floor(s);
  const text = `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
  return tenths ? `${text}.${Math.floor((s - whole) * 10)}` : text;
}

function say(text, error = false) {
  ui.message.textContent = text;
  ui.message.classList.toggle('error', error);
}

function setState(next) {
  state = next;
  ui.state.textContent = next === 'none' ? '-' : next;
  ui.play.disabled = !song || next === 'playing';
  ui.pause.disabled = next !== 'playing';
  ui.stop.disabled = next !== 'playing' && next !== 'paused';
  ui.loop.disabled = next === 'playing' || next === 'paused';  // read when Play starts the song
  ui.exact.disabled = ui.loop.disabled;
  ui.download.disabled = !song;
}

function showPosition(frames, position) {
  ui.time.textContent = minutes(frames, true);
  ui.order.textContent = position ? `${position.order} / ${orders}` : '-';
  ui.pattern.textContent = position ? position.pattern : '-';
  ui.row.textContent = position ? position.row : '-';
}

// The channels fact of a module with more channels than the player mixes, told for a listener:
// how many are heard here, and a line saying so under the file's name (zr_play names the build
// option instead).
function channelsHeard(value) {
  const [, all, heard] = value.match(/^(\d+) \((\d+) played/) ?? [];
  if (!all) return value;
  say(`${song.name}: ${all - heard} of its ${all} channels are not heard here: this player mixes the first ${heard}`);
  return `${all} (${heard} heard here)`;
}

// Nothing shown of a module: no facts, no names, no length, no position.
function clearFacts() {
  ui.info.replaceChildren();
  ui.names.replaceChildren();
  scopes.setChannels(view.setSong(null));
  ui.length.textContent = '-:--';
  showPosition(0, null);
}

// zr_play --info's lines: the facts into the list, the sample or instrument lines into the
// names. Until the song has been played through, its frames, duration and end are not known.
const UNTIL_MEASURED = new Set(['frames', 'duration', 'end']);
function showInfo(text, complete) {
  ui.info.replaceChildren();
  ui.names.replaceChildren();
  for (const line of text.split('\n').filter(Boolean)) {
    const [, key, value] = line.match(/^([^:]*): (.*)$/);
    // An XM instrument's samples follow its line, indented.
    const sample = key.match(/^ *(?:sample|instrument) (\d+)$/);
    if (sample) {
      const [, details, name] = value.match(/^(.*), name "(.*)"$/);
      const item = document.createElement('li');
      item.value = Number(sample[1]);
      item.dataset.line = line;
      item.innerHTML = '<span class="name"></span> <span class="details"></span>';
      item.firstChild.textContent = name;
      item.lastChild.textContent = details;
      ui.names.append(item);
      continue;
    }
    if (!complete && UNTIL_MEASURED.has(key)) continue;
    const term = document.createElement('dt');
    term.textContent = key;
    const detail = document.createElement('dd');
    detail.textContent = key === 'channels' ? channelsHeard(value) : value;
    detail.dataset.key = key;
    ui.info.append(term, detail);
    if (key === 'orders') orders = Number(value);
    if (key === 'frames') ui.length.textContent = minutes(Number(value), false);
  }
  if (!complete) ui.info.insertAdjacentHTML('beforeend', '<dt>length</dt><dd>measuring…</dd>');
}

function refuse(name, reason) {
  say(`${name}: ${reason}`, true);
  song = null;
  clearFacts();
  setState('none');
}

worker.onerror = (event) => say(`the player could not start: ${event.message ?? 'see the console'}`, true);
worker.onmessage = ({ data }) => {
  if (data.type === 'wav') return pending.get(data.id)?.(data);
  if (!song || data.id !== song.id) return;  // about a module opened before this one
  if (data.type === 'refused') refuse(song.name, data.reason);
  if (data.type === 'info') showInfo(data.text, data.complete);
  if (data.type === 'patterns') showPatterns(data.patterns);
  if (data.complete) window.zrPage.lastMeasure = { renderMs: data.renderMs };
};

// The patterns from the worker: the view, and a scope at the head of each channel.
function showPatterns(bytes) {
  const decoded = readPatterns(bytes);
  scopes.setChannels(view.setSong(decoded));
  view.show(null, 0);
}

// The module's facts, patterns and length, measured as the exact switch says.
function inspect() {
  song.id = nextId++;
  heardLog.clear();
  clearFacts();
  worker.postMessage({ type: 'inspect', id: song.id, bytes: song.bytes, exact: ui.exact.checked });
}

async function open(file) {
  stop();
  const bytes = new Uint8Array(await file.arrayBuffer());
  song = { name: file.name, bytes };
  say(file.name);
  setState('stopped');
  inspect();
}

async function makeAudio() {
  const context = new AudioContext({ sampleRate: WAV_RATE_HZ, latencyHint: 'playback' });
  await context.audioWorklet.addModule('player_worklet.js');
  const node = new AudioWorkletNode(context, 'zr-player', {
    numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
    processorOptions: { wasm: await wasm, wasmExact: await wasmExact },
  });
  node.connect(context.destination);
  const split = context.createChannelSplitter(2);
  node.connect(split);
  const scopes = [0, 1].map((channel) => {
    const analyser = context.createAnalyser();
    analyser.fftSize = 2048;
    split.connect(analyser, channel);
    return analyser;
  });
  node.port.onmessage = ({ data }) => heard(data);
  return { context, node, scopes };
}

// What the worklet reports.
function heard(data) {
  if (data.id !== playId) return;
  switch (data.type) {
    case 'position': heardLog.add(data); break;
    case 'image': scopes.setImage(data.image); break;
    case 'ended': setState('stopped'); break;
    case 'refused': refuse(song.name, data.reason); break;
    case 'recorded': recording?.resolve(data.pcm); recording = null; break;
  }
}

async function play() {
  if (!song || state === 'playing') return;
  const resuming = state === 'paused';
  setState('playing');  // at once, so that a second click does nothing
  audioMade ??= makeAudio();
  audio = await audioMade;
  await audio.context.resume();
  if (resuming) {
    audio.node.port.postMessage({ type: 'resume' });
    return;
  }
  playId = nextId++;
  heardLog.clear();
  audio.node.port.postMessage({
    type: 'play', id: playId, bytes: song.bytes, loop: ui.loop.checked, record: recording?.frames,
    exact: ui.exact.checked, mute: scopes.mask(), ...scales(),
  });
}

function pause() {
  if (state !== 'playing') return;
  audio.node.port.postMessage({ type: 'pause' });
  setState('paused');
}

function stop() {
  if (state === 'playing' || state === 'paused') audio.node.port.postMessage({ type: 'stop' });
}

function download() {
  if (!song) return;
  const id = nextId++;
  const name = song.name.replace(/\.[^.]*$/, '') + '.wav';
  const begin = performance.now();
  say(`${name}: rendering…`);
  pending.set(id, ({ blob, frames, workerMs }) => {
    pending.delete(id);
    window.zrPage.lastWav = { frames, workerMs, readyMs: performance.now() - begin };
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
    const seconds = (performance.now() - begin) / 1000;
    say(`${name}: ${minutes(frames, false)} of sound, ${(blob.size / 1e6).toFixed(1)} MB, ready in ${seconds.toFixed(2)} s`);
  });
  // As zr_play -o: the song played once (a loop would never end), with --exact, --mute,
  // --tempo and --pitch as the switch, the channels and the sliders say.
  worker.postMessage({
    type: 'wav', id, song: song.id, bytes: song.bytes, exact: ui.exact.checked, mute: scopes.mask(), ...scales(),
  });
}

// Both outputs over the last 2,048 frames: the waveform, magnified up to 16 times so that a
// quiet passage still shows (the factor is drawn beside it, and the caption under the canvas
// says so), and the peak level in dB in a bar at the right. The trace runs up to the bar.
const LEVEL_FLOOR_DB = -48;
const BAR_WIDTH = 16;
const BAR_MARGIN = 8;
function drawScope() {
  const g = ui.scope.getContext('2d');
  const { width, height } = ui.scope;
  const wave = width - BAR_WIDTH - 2 * BAR_MARGIN;
  g.clearRect(0, 0, width, height);
  const lane = height / 2;
  const samples = new Float32Array(2048);
  g.font = '11px ui-monospace, monospace';
  for (let channel = 0; channel < 2; ++channel) {
    if (audio && state !== 'stopped') audio.scopes[channel].getFloatTimeDomainData(samples);
    else samples.fill(0);
    const peak = samples.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
    const zoom = Math.min(16, 2 ** Math.floor(Math.log2(0.9 / Math.max(peak, 1e-9))));
    const middle = lane * channel + lane / 2;
    g.strokeStyle = g.fillStyle = channel === 0 ? '#6fcf97' : '#56ccf2';
    g.beginPath();
    for (let x = 0; x <= wave; ++x) {
      const v = samples[Math.min(samples.length - 1, Math.floor((x * samples.length) / wave))] * Math.max(zoom, 1);
      const y = middle - v * (lane / 2 - 2);
      x === 0 ? g.moveTo(x, y) : g.lineTo(x, y);
    }
    g.stroke();
    g.fillText(`${channel === 0 ? 'left' : 'right'} ×${Math.max(zoom, 1)}`, 4, lane * channel + 12);
    const db = peak > 0 ? 20 * Math.log10(peak) : LEVEL_FLOOR_DB;
    const bar = Math.max(0, 1 - db / LEVEL_FLOOR_DB) * (lane - 4);
    g.fillRect(width - BAR_MARGIN - BAR_WIDTH, lane * channel + lane - 2 - bar, BAR_WIDTH, bar);
  }
  requestAnimationFrame(drawScope);
}

// The position, the pattern view and the channels' scopes at the frame heard now.
function drawHeard() {
  if (audio && state !== 'none') {
    const contextFrame = heardContextFrame(audio.context);
    const played = heardLog.songFrameAt(contextFrame);
    if (played !== null) {
      const row = heardLog.rowAt(played);
      showPosition(played, row);
      view.show(row, played);
      scopes.draw(heardLog.channelsAt(played));
      const ahead = audio.context.currentTime * audio.context.sampleRate - contextFrame;
      ui.latency.textContent = `${(ahead / audio.context.sampleRate * 1000).toFixed(0)} ms`;
      const { baseLatency, outputLatency } = audio.context;
      window.zrPage.lastHeard = { contextFrame, played, row, latencyFrames: ahead, baseLatency, outputLatency };
    } else {
      scopes.draw(null);
    }
  } else {
    scopes.draw(null);
  }
  requestAnimationFrame(drawHeard);
}

ui.file.addEventListener('change', () => ui.file.files[0] && open(ui.file.files[0]));
ui.drop.addEventListener('dragover', (e) => { e.preventDefault(); ui.drop.classList.add('over'); });
ui.drop.addEventListener('dragleave', () => ui.drop.classList.remove('over'));
ui.drop.addEventListener('drop', (e) => {
  e.preventDefault();
  ui.drop.classList.remove('over');
  if (e.dataTransfer.files[0]) open(e.dataTransfer.files[0]);
});
ui.play.addEventListener('click', play);
ui.pause.addEventListener('click', pause);
ui.stop.addEventListener('click', stop);
ui.download.addEventListener('click', download);
ui.exact.addEventListener('change', () => song && state === 'stopped' && inspect());
ui.tempo.addEventListener('input', scalesChanged);
ui.pitch.addEventListener('input', scalesChanged);
ui.scalesReset.addEventListener('click', () => {
  ui.tempo.value = ui.pitch.value = 0;
  scalesChanged();
});
showScales();
setState('none');
requestAnimationFrame(drawScope);
requestAnimationFrame(drawHeard);

// For tests and tools driving the page: the next Play records its first `frames` frames as
// they go to the audio output (interleaved 16-bit PCM, as in the WAV file); lastWav holds the
// last WAV's frames and times (in the worker, click to file), lastMeasure the time the worker
// took to play the song opened last through once.
window.zrPage = {
  lastWav: null,
  lastMeasure: null,
  lastHeard: null,  // the context frame heard, the song frames heard, the row, the latencies
  recordPlayback(frames) {
    return new Promise((resolve) => { recording = { frames, resolve }; });
  },
};
