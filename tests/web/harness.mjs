// What the page's test and the WAV benchmark share: the page served from the build folder on
// the loopback address, the system's Chromium driven by playwright-core, zr_play run beside it.
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { delimiter, extname, join } from 'node:path';
import { chromium } from 'playwright-core';

export const env = {
  site: process.env.ZR_WEB_SITE,            // build/wasm/www
  zrPlay: process.env.ZR_PLAY,              // the host build's zr_play
  sharedModules: process.env.ZR_SHARED_MODULES,
  builtInSong: process.env.ZR_SONG_FILE,    // the firmware's song, always in the source tree
  out: process.env.ZR_WEB_OUT,              // where the screenshot and figures go
};

export const CHIP_RATE_HZ = 41015.625;

export function sharedModule(name) {
  const path = env.sharedModules && join(env.sharedModules, name);
  return path && existsSync(path) ? path : null;
}
export const NO_SHARED_MODULES =
  `the shared modules are absent (${env.sharedModules}; set ZR_SHARED_MODULES to the folder of real modules)`;

// Chromium from CHROMIUM, else the first chromium on PATH.
export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      if (existsSync(join(dir, name))) return join(dir, name);
    }
  }
  return null;
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };

// The build folder over HTTP on 127.0.0.1, as `python3 -m http.server` serves it.
export async function serve(root) {
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://localhost').pathname;
    const file = join(root, path === '/' ? 'index.html' : path.slice(1));
    if (!file.startsWith(root) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

// Headless Chromium with a fresh profile and no traffic of its own (playwright adds
// --no-sandbox itself).
export async function launch(executablePath) {
  const profile = mkdtempSync(join(tmpdir(), 'zr-web-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    acceptDownloads: true,
    viewport: { width: 800, height: 900 },
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export async function openPage(context, url) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => message.type() === 'error' && errors.push(message.text()));
  await page.goto(url);
  return { page, errors };
}

export function zrPlay(args, options = {}) {
  return spawnSync(env.zrPlay, args, { encoding: 'utf8', ...options });
}

// zr_play's output file, rendered into a temporary folder and read back whole.
export function zrPlayWav(args) {
  const dir = mkdtempSync(join(tmpdir(), 'zr-web-wav-'));
  try {
    const file = join(dir, 'out.wav');
    execFileSync(env.zrPlay, ['--quiet', '-o', file, ...args]);
    return readFileSync(file);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The PCM after the WAV's 44-byte header (zr_play writes no other chunk).
export function pcmOf(wav) {
  if (wav.toString('latin1', 36, 40) !== 'data') throw new Error('not a 44-byte-header WAV');
  return wav.subarray(44);
}

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Opens a module through the page's file input and waits until the page has its facts.
export async function openModule(page, path) {
  await page.setInputFiles('#file', path);
  await page.waitForFunction(() => document.querySelector('#info dd') || document.querySelector('.message.error'));
}

export async function waitForLength(page) {
  await page.waitForFunction(() => document.querySelector('#length').textContent !== '-:--', null, { timeout: 60_000 });
}

// Clicks "Download WAV" and returns the file's bytes, the click-to-file time and the longest
// the main thread went without running a timer meanwhile.
export async function downloadWav(page) {
  await page.evaluate(() => {
    window.zrProbe = { last: performance.now(), longest: 0 };
    window.zrProbe.timer = setInterval(() => {
      const now = performance.now();
      window.zrProbe.longest = Math.max(window.zrProbe.longest, now - window.zrProbe.last);
      window.zrProbe.last = now;
    }, 5);
  });
  const begin = Date.now();
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 120_000 }), page.click('#download')]);
  const path = await download.path();
  const ms = Date.now() - begin;
  const longestGapMs = await page.evaluate(() => {
    clearInterval(window.zrProbe.timer);
    return window.zrProbe.longest;
  });
  return { bytes: readFileSync(path), name: download.suggestedFilename(), ms, longestGapMs };
}
