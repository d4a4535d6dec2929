// The web page in headless Chromium: what it plays, writes and says must be what zr_play plays,
// writes and says for the same file.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  CHIP_RATE_HZ, NO_SHARED_MODULES, downloadWav, env, findChromium, launch, openModule, openPage, pcmOf, serve,
  sha256, sharedModule, waitForLength, zrPlay, zrPlayWav,
} from './harness.mjs';

// Played live and driven: a 4-channel MOD of the shared modules, else the built-in S3M song.
const SHARED_MOD = sharedModule('freedroid--The_Last_V8.mod');
const PLAYED = SHARED_MOD ?? env.builtInSong;
let server;
let browser;

before(async () => {
  server = await serve(env.site);
  browser = await launch(findChromium());
});
after(async () => {
  await browser?.close();
  server?.close();
});

const freshPage = () => openPage(browser.context, server.url);

const text = (page, selector) => page.locator(selector).textContent();

// zr_play --trace's rows of `args`: [first frame, order, pattern, row] each.
function traceOf(args) {
  const dir = mkdtempSync(join(tmpdir(), 'zr-web-trace-'));
  try {
    const trace = join(dir, 'rows.tsv');
    zrPlayWav(['--trace', trace, ...args]);
    return readFileSync(trace, 'utf8').trim().split('\n').map((line) => line.split('\t').map(Number));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The trace's row heard once `frames` frames have been played: the last that starts before.
function rowHeard(rows, frames) {
  const [, order, pattern, row] = rows.filter(([first]) => first < frames).at(-1);
  return { order, pattern, row };
}

// Records the first `frames` frames that the next Play sends to the audio output; recorded()
// gives their count and SHA-256.
async function recordNextPlay(page, frames) {
  await page.evaluate((n) => {
    window.zrRecorded = window.zrPage.recordPlayback(n).then(async (pcm) => {
      const digest = await crypto.subtle.digest('SHA-256', pcm);
      return { frames: pcm.length / 2, hash: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('') };
    });
  }, frames);
  return { recorded: () => page.evaluate(() => window.zrRecorded) };
}

// zr_play --info's lines after "file:".
function infoOf(path, options = []) {
  const run = zrPlay([...options, '--info', path]);
  assert.equal(run.status, 0, run.stderr);
  return run.stdout.trim().split('\n').filter((line) => !line.startsWith('file: '));
}

describe('live playback in the audio worklet', () => {
  test('plays what zr_play --loop -t 10 writes, frame for frame; pause, resume and stop act', async () => {
    const { page, errors } = await freshPage();
    await openModule(page, PLAYED);
    await page.check('#loop');
    const frames = Math.floor(10 * CHIP_RATE_HZ);
    const recording = await recordNextPlay(page, frames);
    await page.click('#play');
    await page.waitForFunction(() => document.querySelector('#state').textContent === 'playing');
    assert.ok(await page.isDisabled('#loop'), 'loop is read when Play starts the song');
    assert.ok(await page.isDisabled('#exact'), 'the exact switch is read when Play starts the song');

    // While it plays, the pattern view shows the row heard at the frame it says it shows, by
    // zr_play --trace, and that frame lies behind what the worklet has played by the audio
    // path's latency, never ahead of it.
    const rows = traceOf(['--loop', '-t', '10', PLAYED]);
    const shown = [];
    for (let i = 0; i < 8; ++i) {
      await page.waitForTimeout(450);
      shown.push(await page.evaluate(() => ({
        ...document.querySelector('#patterns').dataset,
        line: document.querySelector('#patterns tr.heard td').textContent,
        latencyFrames: window.zrPage.lastHeard.latencyFrames,
      })));
    }
    for (const { frame, order, pattern, row, line, latencyFrames } of shown) {
      assert.deepEqual({ order: Number(order), pattern: Number(pattern), row: Number(row) }, rowHeard(rows, Number(frame)),
        `the row shown at frame ${frame}`);
      assert.equal(Number(line), Number(row), 'the heard line is the row shown');
      assert.ok(latencyFrames > 0, `${latencyFrames} frames between the worklet and the ear`);
    }
    assert.ok(Number(shown.at(-1).frame) > Number(shown[0].frame) + 2 * CHIP_RATE_HZ, 'the view follows the song');

    mkdirSync(env.out, { recursive: true });
    await page.screenshot({ path: join(env.out, 'screenshot.png'), fullPage: true });
    assert.notEqual(await text(page, '#time'), '0:00.0');
    assert.match(await text(page, '#order'), /^\d+ \/ \d+$/);

    const recorded = await recording.recorded();
    const expected = sha256(pcmOf(zrPlayWav(['--loop', '-t', '10', PLAYED])));
    assert.deepEqual(recorded, { frames, hash: expected });

    await page.click('#pause');
    await page.waitForFunction(() => document.querySelector('#state').textContent === 'paused');
    await page.waitForTimeout(300);  // the time shown is the time heard: the sound still on its way
    const pausedAt = await text(page, '#time');
    await page.waitForTimeout(400);
    assert.equal(await text(page, '#time'), pausedAt, 'time stands while paused');
    await page.click('#play');
    await page.waitForFunction((t) => document.querySelector('#time').textContent !== t, pausedAt);
    await page.click('#stop');
    await page.waitForFunction(() => document.querySelector('#state').textContent === 'stopped');
    assert.ok(!(await page.isDisabled('#play')) && !(await page.isDisabled('#loop')));
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('the player in WebAssembly, called as the audio worklet calls it', () => {
  // Runs in the page: a player on `bytes` in an instance that has played the song for a while
  // before (as the worklet's one instance has played earlier modules), started in a loop,
  // rendered in quanta of 128
  // frames (shorter to stop at a position asked for); `steps` is a list of { pause } / { resume } /
  // { frames, positions } (positions: read the row heard after each of these frame counts).
  // Returns the rows read, how many frames were played and how many held (a pause's outputs once
  // the ring is empty), whether every held frame repeats the last played one, and the SHA-256 of
  // the first `hashFrames` played frames.
  const drive = (page, bytes, steps, hashFrames = 0) => page.evaluate(async ({ bytes, steps, hashFrames }) => {
    const { createInstance } = await import('./zr_wasm.js');
    const compiled = await WebAssembly.compile(await (await fetch('zr_player.wasm')).arrayBuffer());
    const instance = createInstance(compiled);
    const earlier = instance.load(new Uint8Array(bytes));
    earlier.start(true);
    earlier.render(3333);
    const player = instance.load(new Uint8Array(bytes));
    player.start(true);
    const played = new Int16Array(2 * hashFrames);
    let playedFrames = 0;
    let heldFrames = 0;
    let heldRepeatLast = true;
    const rows = [];
    let last = [0, 0];
    for (const step of steps) {
      if (step.pause) player.pause();
      if (step.resume) player.resume();
      for (let done = 0; done < (step.frames ?? 0);) {
        const before = player.framesPlayed();
        const next = step.positions?.find((frames) => frames > before) ?? Infinity;
        const pcm = player.render(Math.min(128, step.frames - done, next - before));
        const fresh = player.framesPlayed() - before;
        if (playedFrames < hashFrames) played.set(pcm.subarray(0, 2 * Math.min(fresh, hashFrames - playedFrames)), 2 * playedFrames);
        playedFrames += fresh;
        if (fresh > 0) last = [pcm[2 * fresh - 2], pcm[2 * fresh - 1]];
        for (let i = fresh; i < pcm.length / 2; ++i) heldRepeatLast &&= pcm[2 * i] === last[0] && pcm[2 * i + 1] === last[1];
        heldFrames += pcm.length / 2 - fresh;
        done += pcm.length / 2;
        if (step.positions?.includes(player.framesPlayed())) rows.push({ frames: player.framesPlayed(), ...player.position() });
      }
    }
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', played));
    const hash = [...digest].map((b) => b.toString(16).padStart(2, '0')).join('');
    return { rows, playedFrames, heldFrames, heldRepeatLast, hash, status: player.status() };
  }, { bytes: [...bytes], steps, hashFrames });

  test('the row shown after each frame count is the one zr_play --trace has started last', async () => {
    const { page } = await freshPage();
    const rows = traceOf(['--loop', '-t', '10', PLAYED]);
    // Just after a row's first frame, just before the next row's, and a run of several rows.
    const positions = [1, rows[1][0], rows[1][0] + 1, rows[5][0], rows[5][0] + 1, rows[20][0] + 77];
    const out = await drive(page, readFileSync(PLAYED), [{ frames: rows[20][0] + 128, positions }]);
    const expected = positions.map((frames) => ({ frames, ...rowHeard(rows, frames) }));
    assert.deepEqual(out.rows, expected);
    await page.close();
  });

  test('a pause plays out the ring, then holds the last frame; after resume the song goes on unbroken', async () => {
    const { page } = await freshPage();
    const frames = Math.floor(10 * CHIP_RATE_HZ);
    const before = 100_000;
    const out = await drive(page, readFileSync(PLAYED), [
      { frames: before }, { pause: true }, { frames: 3000 }, { resume: true }, { frames: frames - before },
    ], frames);
    const playedDuringPause = out.playedFrames - frames;
    assert.ok(playedDuringPause > 0 && playedDuringPause <= 511, `${playedDuringPause} frames played out`);
    assert.equal(out.heldFrames, 3000 - playedDuringPause);
    assert.ok(out.heldRepeatLast, 'the held frames repeat the last one played');
    assert.equal(out.hash, sha256(pcmOf(zrPlayWav(['--loop', '-t', '10', PLAYED]))));
    assert.equal(out.status, 'playing');
    await page.close();
  });
});

describe('module facts', () => {
  // The built-in song is an S3M; the MOD and the XM come from the shared modules.
  const cases = [
    { name: 'S3M (the built-in song)', path: env.builtInSong },
    { name: 'MOD', path: SHARED_MOD },
    // An XM file, which the page packs in memory as zr_play does.
    { name: 'XM', path: sharedModule('vor--mph.xm') },
  ];
  for (const { name, path } of cases) {
    test(`${name}: the page shows zr_play --info's lines and the song's length`, { skip: !path && NO_SHARED_MODULES },
      async () => {
        const { page, errors } = await freshPage();
        await openModule(page, path);
        await waitForLength(page);
        const facts = await page.$$eval('#info dd[data-key]', (items) => items.map((dd) => `${dd.dataset.key}: ${dd.textContent}`));
        const samples = await page.$$eval('#names li', (items) => items.map((li) => li.dataset.line));
        const expected = infoOf(path);
        assert.deepEqual([...facts, ...samples], expected);
        const frames = Number(expected.find((line) => line.startsWith('frames: ')).slice(8));
        const seconds = Math.floor(frames / CHIP_RATE_HZ);
        assert.equal(await text(page, '#length'), `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`);
        assert.deepEqual(errors, []);
        await page.close();
      });
  }
});

// An S3M header of 1,100 bytes with file channels 0 to `channels` - 1 enabled and one order of an
// empty pattern.
function s3mWithChannels(channels) {
  const s3m = Buffer.alloc(1100);
  s3m.write('many channels', 0, 'latin1');
  s3m[32] = 1;  // one order
  s3m.write('SCRM', 44, 'latin1');
  s3m[49] = 6;
  s3m[50] = 125;
  s3m[51] = 0xB0;
  for (let c = 0; c < 32; ++c) s3m[64 + c] = c < channels ? c % 16 : 255;
  return s3m;
}

describe('what a listener is told', () => {
  let dir;
  before(() => { dir = mkdtempSync(join(tmpdir(), 'zr-web-told-')); });
  after(() => rmSync(dir, { recursive: true, force: true }));

  test('a module with more channels than the player mixes: how many are not heard, in words', async () => {
    const path = join(dir, 'wide.s3m');
    writeFileSync(path, s3mWithChannels(16));
    const [, all, heard] = infoOf(path).find((line) => line.startsWith('channels: ')).match(/^channels: (\d+) \((\d+) played/);
    const { page, errors } = await freshPage();
    await openModule(page, path);
    assert.equal(await text(page, '#message'),
      `wide.s3m: ${all - heard} of its ${all} channels are not heard here: this player mixes the first ${heard}`);
    assert.equal(await text(page, '#info dd[data-key="channels"]'), `${all} (${heard} heard here)`);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('the scope says what its factors and bars are, and its traces run up to the level bars', async () => {
    const { page, errors } = await freshPage();
    assert.match(await text(page, '#scope-caption'), /magnified, by the factor beside each trace/);
    // Before any sound both traces are flat lines in the middle of their halves.
    const reach = await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => {
      const canvas = document.querySelector('#scope');
      const g = canvas.getContext('2d');
      const rightmost = (y) => {
        const row = g.getImageData(0, y, canvas.width, 1).data;
        let last = -1;
        for (let x = 0; x < canvas.width; ++x) if (row[4 * x + 3] > 0) last = x;
        return last;
      };
      resolve({ width: canvas.width, left: rightmost(canvas.height / 4), right: rightmost((3 * canvas.height) / 4) });
    })));
    for (const x of [reach.left, reach.right]) assert.ok(x >= reach.width - 33, `the trace ends at ${x} of ${reach.width}`);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('refusals', () => {
  let dir;
  before(() => { dir = mkdtempSync(join(tmpdir(), 'zr-web-refuse-')); });
  after(() => rmSync(dir, { recursive: true, force: true }));

  // zr_play's one line, without its program name: "FILE: why".
  function zrPlayReason(file) {
    const run = zrPlay(['--info', basename(file)], { cwd: dir });
    assert.equal(run.status, 3, run.stderr);
    return run.stderr.trim().replace(/^zr_play: /, '');
  }

  // An XM of one instrument whose 16 sample headers are 2^28 bytes each: 2^32 bytes in all, past
  // the file, which a 32-bit size (the WebAssembly's) would wrap to 0.
  function wrappingXm() {
    const b = Buffer.alloc(336 + 263 + 2000);
    b.write('Extended Module: ', 0, 'latin1');
    b.writeUInt16LE(0x0104, 58);
    b.writeUInt32LE(276, 60);
    [1, 0, 4, 0, 1, 1, 6, 125].forEach((v, i) => b.writeUInt16LE(v, 64 + 2 * i));
    b.writeUInt32LE(263, 336);
    b.writeUInt16LE(16, 336 + 27);
    b.writeUInt32LE(0x10000000, 336 + 29);
    for (let i = 0; i < 2000; ++i) b[336 + 263 + i] = i & 255;
    return b;
  }

  const cases = [
    { name: 'a text file, dropped on the page', file: 'notes.txt', bytes: 'Not a module at all.\n'.repeat(200), drop: true },
    { name: 'an empty file, opened', file: 'empty.mod', bytes: '', drop: false },
    { name: 'an XM whose sample headers would wrap a 32-bit size, opened', file: 'wrap.xm', bytes: wrappingXm(), drop: false },
    // The built-in song with 16 MiB of zeros after it: playable, but larger than zr_play reads.
    { name: 'a module larger than 16 MiB, opened', file: 'large.s3m',
      bytes: Buffer.concat([readFileSync(env.builtInSong), Buffer.alloc(16 << 20)]), drop: false },
  ];
  for (const { name, file, bytes, drop } of cases) {
    test(`${name}: zr_play's reason, and nothing to play`, async () => {
      const path = join(dir, file);
      writeFileSync(path, bytes);
      const { page, errors } = await freshPage();
      if (drop) {
        await page.evaluate(({ file, bytes }) => {
          const data = new DataTransfer();
          data.items.add(new File([bytes], file));
          document.querySelector('#drop').dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
        }, { file, bytes });
        await page.waitForFunction(() => document.querySelector('.message.error'));
      } else {
        await openModule(page, path);
      }
      assert.equal(await text(page, '#message'), zrPlayReason(path));
      assert.ok(await page.isDisabled('#play'));
      assert.ok(await page.isDisabled('#download'));
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  test('a refusal after a module leaves none of that module\'s facts on the page', async () => {
    const path = join(dir, 'words.mod');
    writeFileSync(path, 'Not a module at all.\n'.repeat(200));
    const { page, errors } = await freshPage();
    await openModule(page, env.builtInSong);
    await waitForLength(page);
    await page.setInputFiles('#file', path);
    await page.waitForFunction(() => document.querySelector('.message.error'));
    assert.equal(await text(page, '#message'), zrPlayReason(path));
    assert.equal(await page.locator('#info dd').count(), 0);
    assert.equal(await page.locator('#names li').count(), 0);
    assert.equal(await text(page, '#length'), '-:--');
    assert.deepEqual(errors, []);
    await page.close();
  });
});

// A MOD of one empty pattern played four times at speed 31 and tempo 32: 11 minutes of
// silence, longer than the page keeps of the render that measures a song.
function elevenMinuteMod() {
  const mod = Buffer.alloc(1084 + 64 * 4 * 4);
  mod.write('long silence', 0, 'latin1');
  mod[950] = 4;    // song length; the order list is all pattern 0
  mod[951] = 127;
  mod.write('M.K.', 1080, 'latin1');
  const effect = (channel, command, parameter) => {
    mod[1084 + channel * 4 + 2] = command;
    mod[1084 + channel * 4 + 3] = parameter;
  };
  effect(0, 0xF, 31);  // speed 31
  effect(1, 0xF, 32);  // tempo 32
  return mod;
}

describe('WAV download', () => {
  let dir;
  before(() => { dir = mkdtempSync(join(tmpdir(), 'zr-web-wav-')); });
  after(() => rmSync(dir, { recursive: true, force: true }));

  const cases = [
    { name: 'the built-in song, from the render that measured it', file: () => env.builtInSong },
    {
      name: 'an 11-minute song, rendered anew',
      file: () => { const path = join(dir, 'long.mod'); writeFileSync(path, elevenMinuteMod()); return path; },
    },
  ];
  for (const { name, file } of cases) {
    test(`${name}: zr_play -o's bytes, named after the module`, async () => {
      const path = file();
      const { page, errors } = await freshPage();
      await openModule(page, path);
      await waitForLength(page);
      const wav = await downloadWav(page);
      assert.equal(wav.name, basename(path).replace(/\.[^.]*$/, '.wav'));
      const expected = zrPlayWav([path]);
      assert.equal(wav.bytes.length, expected.length);
      assert.ok(wav.bytes.equals(expected), 'same bytes as zr_play -o');
      assert.match(await text(page, '#message'), /ready in \d+\.\d\d s$/);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});

// Modules of one pattern whose first row holds the cells below, for the pattern view.
// A 4-channel MOD: row 0 holds C-2 (period 428) with sample 1 and C40; F06 alone; nothing;
// C-1 (856) with sample 1F and E01.
function modOfCells() {
  const mod = Buffer.alloc(1084 + 64 * 4 * 4);
  mod.write('cells', 0, 'latin1');
  mod.writeUInt16BE(8, 20 + 22);  // sample 1: 16 bytes
  mod[20 + 25] = 64;
  mod[950] = 1;
  mod.write('M.K.', 1080, 'latin1');
  const cell = (channel, period, sample, effect, parameter) => {
    const at = 1084 + channel * 4;
    mod[at] = (sample & 0xF0) | (period >> 8);
    mod[at + 1] = period & 0xFF;
    mod[at + 2] = ((sample & 0x0F) << 4) | effect;
    mod[at + 3] = parameter;
  };
  cell(0, 428, 1, 0xC, 0x40);
  cell(1, 0, 0, 0xF, 0x06);
  cell(3, 856, 0x1F, 0xE, 0x01);
  return mod;
}

// A 2-channel S3M: D-4 with instrument 1, volume 32 and A06; a note off.
function s3mOfCells() {
  const s3m = Buffer.alloc(1200);
  s3m.write('cells', 0, 'latin1');
  s3m[28] = 0x1A;
  s3m[29] = 16;
  s3m.writeUInt16LE(1, 32);   // orders
  s3m.writeUInt16LE(1, 36);   // patterns
  s3m.writeUInt16LE(2, 42);   // unsigned samples
  s3m.write('SCRM', 44, 'latin1');
  s3m[48] = 64;
  s3m[49] = 6;
  s3m[50] = 125;
  s3m[51] = 0xB0;
  for (let c = 0; c < 32; ++c) s3m[64 + c] = c < 2 ? c * 8 : 255;
  s3m[96] = 0;                        // order 0: pattern 0
  s3m.writeUInt16LE(1104 / 16, 97);   // pattern 0 at 1104
  const pattern = [0xE0, 0x42, 1, 32, 1, 0x06, 0x21, 254, 0, 0, ...new Array(63).fill(0)];
  s3m.writeUInt16LE(pattern.length + 2, 1104);
  Buffer.from(pattern).copy(s3m, 1106);
  return s3m;
}

// A 2-channel XM: C-4 with instrument 1, volume 40 (hex) and F06; a key off with a volume slide
// down by A.
function xmOfCells() {
  const header = Buffer.alloc(60 + 276);
  header.write('Extended Module: cells', 0, 'latin1');
  header[37] = 0x1A;
  header.writeUInt16LE(0x0104, 58);
  header.writeUInt32LE(276, 60);
  header.writeUInt16LE(1, 64);    // song length
  header.writeUInt16LE(2, 68);    // channels
  header.writeUInt16LE(1, 70);    // patterns
  header.writeUInt16LE(1, 74);    // linear frequencies
  header.writeUInt16LE(6, 76);
  header.writeUInt16LE(125, 78);
  const data = [49, 1, 0x50, 0xF, 0x06, 0x85, 97, 0x6A, ...new Array(63 * 2).fill(0x80)];
  const pattern = Buffer.alloc(9);
  pattern.writeUInt32LE(9, 0);
  pattern.writeUInt16LE(64, 5);
  pattern.writeUInt16LE(data.length, 7);
  return Buffer.concat([header, pattern, Buffer.from(data)]);
}

describe('the pattern view', () => {
  let dir;
  before(() => { dir = mkdtempSync(join(tmpdir(), 'zr-web-cells-')); });
  after(() => rmSync(dir, { recursive: true, force: true }));

  const cases = [
    { name: 'MOD, as ProTracker writes it', file: 'cells.mod', bytes: modOfCells,
      row: ['C-2 01 .. C40', '... .. .. F06', '... .. .. ...', 'C-1 1F .. E01'] },
    { name: 'S3M, as Scream Tracker 3 writes it', file: 'cells.s3m', bytes: s3mOfCells,
      row: ['D-4 01 32 A06', '^^^ .. .. ...'] },
    { name: 'XM, as FastTracker 2 writes it', file: 'cells.xm', bytes: xmOfCells,
      row: ['C-4 01 40 F06', '=== .. -A ...'] },
  ];
  for (const { name, file, bytes, row } of cases) {
    test(`${name}: the first row's cells, a scope and buttons over each channel`, async () => {
      const path = join(dir, file);
      writeFileSync(path, bytes());
      const { page, errors } = await freshPage();
      await openModule(page, path);
      await page.waitForSelector('#patterns tr.heard');
      const cells = await page.$$eval('#patterns tr.heard td', (tds) => tds.map((td) => td.textContent));
      assert.deepEqual(cells, ['00', ...row]);
      assert.equal(await page.locator('#patterns thead canvas').count(), row.length);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});

// Clicks channel `c`'s (from 1) scope, or its button `which` ('mute', 'solo').
const clickChannel = (page, c, which) =>
  page.click(`#patterns thead td.channel:nth-child(${c + 1}) ${which ? `button.${which}` : 'canvas'}`);

describe('mute and solo, the exact switch', () => {
  // Live: the first second of a Play as zr_play's, with channels muted by clicks on their scopes
  // before it, or with the exact switch on.
  const live = [
    { name: 'channel 3 muted by a click on its scope: zr_play --mute 3', clicks: [[3]], args: ['--mute', '3'] },
    { name: 'the exact switch: zr_play --exact', exact: true, args: ['--exact'] },
  ];
  for (const { name, clicks = [], exact, args } of live) {
    test(`live, ${name}`, async () => {
      const { page, errors } = await freshPage();
      await openModule(page, PLAYED);
      await page.waitForSelector('#patterns thead canvas');
      await page.check('#loop');
      if (exact) await page.check('#exact');
      for (const [c, which] of clicks) await clickChannel(page, c, which);
      const frames = Math.floor(CHIP_RATE_HZ);
      const recording = await recordNextPlay(page, frames);
      await page.click('#play');
      const recorded = await recording.recorded();
      const expected = sha256(pcmOf(zrPlayWav([...args, '--loop', '-t', '1', PLAYED])));
      assert.notEqual(expected, sha256(pcmOf(zrPlayWav(['--loop', '-t', '1', PLAYED]))), 'the case changes the sound');
      assert.deepEqual(recorded, { frames, hash: expected });
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  // The WAV file with the page's channels and switch: zr_play -o with the same options, and under
  // the exact switch the length zr_play --exact --info measures.
  const files = [
    { name: 'channels 1 and 3 soloed, 3 muted: zr_play --solo 1,3 --mute 3', clicks: [[1, 'solo'], [3, 'solo'], [3, 'mute']],
      args: ['--solo', '1,3', '--mute', '3'] },
    { name: 'the exact switch: zr_play --exact', exact: true, args: ['--exact'] },
  ];
  for (const { name, clicks = [], exact, args } of files) {
    test(`WAV download, ${name}`, async () => {
      const { page, errors } = await freshPage();
      await openModule(page, PLAYED);
      if (exact) await page.check('#exact');
      await waitForLength(page);
      if (exact) {
        const frames = infoOf(PLAYED, ['--exact']).find((line) => line.startsWith('frames: '));
        assert.equal(`frames: ${await text(page, '#info dd[data-key="frames"]')}`, frames);
      }
      for (const [c, which] of clicks) await clickChannel(page, c, which);
      const wav = await downloadWav(page);
      const expected = zrPlayWav([...args, PLAYED]);
      assert.ok(!expected.equals(zrPlayWav([PLAYED])), 'the case changes the sound');
      assert.ok(wav.bytes.equals(expected), `the bytes of zr_play ${args.join(' ')} -o`);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});

// Sets a slider and tells the page, as a drag does.
const slide = (page, selector, value) => page.$eval(selector, (input, v) => {
  input.value = v;
  input.dispatchEvent(new Event('input', { bubbles: true }));
}, String(value));

// zr_play's options for the scales, where it has them (its --help names them).
const zrPlayHasScales = /--tempo/.test(zrPlay(['--help']).stdout) && /--pitch/.test(zrPlay(['--help']).stdout);

describe('tempo and pitch', () => {
  // The sliders: tempo in hundredths of an octave (100: twice as fast), pitch in cents.
  const cases = [
    { name: 'tempo 200 %', slider: '#tempo', value: 100, shown: '200.0 %', args: ['--tempo', '2'], lengthScale: 2 },
    { name: 'pitch an octave up', slider: '#pitch', value: 1200, shown: '+1200 cents', args: ['--pitch', '2'], lengthScale: 1 },
  ];
  for (const { name, slider, value, shown, args, lengthScale } of cases) {
    test(`${name}: the WAV file's length and bytes, and the first second live`, async () => {
      const { page, errors } = await freshPage();
      await openModule(page, PLAYED);
      await waitForLength(page);
      await slide(page, slider, value);
      assert.equal(await text(page, `${slider}-shown`), shown);
      const wav = await downloadWav(page);
      const asWritten = zrPlayWav([PLAYED]);
      // Every tick x 65,536 / scale, the fraction carried: the song's frames / scale, rounded down.
      assert.equal(pcmOf(wav.bytes).length / 4, Math.floor(pcmOf(asWritten).length / 4 / lengthScale));
      assert.ok(!wav.bytes.equals(asWritten), 'the scale changes the sound');
      if (zrPlayHasScales) assert.ok(wav.bytes.equals(zrPlayWav([...args, PLAYED])), `zr_play ${args.join(' ')} -o`);

      // Live, from Play on, the frames the WAV file begins with.
      const frames = Math.floor(CHIP_RATE_HZ);
      const recording = await recordNextPlay(page, frames);
      await page.click('#play');
      assert.deepEqual(await recording.recorded(), { frames, hash: sha256(pcmOf(wav.bytes).subarray(0, 4 * frames)) });
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});

// A 4-channel MOD whose channel 1 plays a looping square wave (32 bytes, +64 and -64) from its
// first row on, and whose other channels stay silent.
function squareOnChannelOne() {
  const mod = modOfCells().subarray(0, 1084 + 64 * 4 * 4);
  mod.writeUInt16BE(16, 20 + 22);       // sample 1: 32 bytes
  mod.writeUInt16BE(0, 20 + 26);        // looped from its start
  mod.writeUInt16BE(16, 20 + 28);       // over all of it
  mod.fill(0, 1084);
  mod[1084] = 0x01;                     // C-2 (428) with sample 1
  mod[1085] = 0xAC;
  mod[1086] = 0x10;
  const square = Buffer.alloc(32);
  for (let i = 0; i < 32; ++i) square[i] = i < 16 ? 64 : 192;
  return Buffer.concat([mod, square]);
}

describe('the channels\' scopes', () => {
  test('a sounding channel\'s scope draws its wave, a silent one\'s a flat line', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'zr-web-scope-'));
    const path = join(dir, 'square.mod');
    writeFileSync(path, squareOnChannelOne());
    const { page, errors } = await freshPage();
    await openModule(page, path);
    await page.waitForSelector('#patterns thead canvas');
    await page.check('#loop');
    await page.click('#play');
    await page.waitForFunction(() => window.zrPage.lastHeard?.played > 8192);
    // The rows of each scope that the trace touches.
    const heights = await page.$$eval('#patterns thead canvas', (canvases) => canvases.map((canvas) => {
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      const rows = new Set();
      for (let i = 3; i < data.length; i += 4) if (data[i] > 0) rows.add(Math.floor((i - 3) / 4 / canvas.width));
      return rows.size;
    }));
    // The square at half the full value spans half the scope's 36 rows, and no more (the bytes
    // around the sample would).
    assert.ok(heights[0] >= 16 && heights[0] <= 20, `channel 1's trace spans ${heights[0]} rows`);
    for (const h of heights.slice(1)) assert.ok(h <= 2, `a silent channel's trace spans ${h} rows`);
    assert.deepEqual(errors, []);
    await page.close();
    rmSync(dir, { recursive: true, force: true });
  });
});
