// The web page's "Download WAV" for long modules in headless Chromium: the time the page's worker
// takes to play the song through once when it is opened (for its length; the WAV is that
// render), the time from the click to the finished file (the Blob the link hands to the
// browser), and the longest the page's main thread went without running a 5 ms timer meanwhile
// (it stays free while the worker renders).
// Beside it, zr_play -o of the same module as a whole process. The bytes are checked to be
// zr_play's. Run by bench/web/run.sh.
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import {
  CHIP_RATE_HZ, downloadWav, env, findChromium, launch, openModule, openPage, serve, sharedModule, waitForLength, zrPlayWav,
} from './harness.mjs';

const names = process.argv.slice(2);
const scratch = join(mkdtempSync(join(tmpdir(), 'zr-web-bench-')), 'native.wav');
const REPEAT = 3;
const server = await serve(env.site);
const browser = await launch(findChromium());
console.log('| module | length | song played through in the worker, at open | click to file in the page (best of 3) | longest main-thread gap | zr_play -o, whole process |');
console.log('| --- | --- | --- | --- | --- | --- |');
for (const name of names) {
  const path = sharedModule(name);
  if (!path) { console.log(`| ${name} | absent | | | | |`); continue; }
  const expected = zrPlayWav([path]);
  let best = null;
  for (let i = 0; i < REPEAT; ++i) {
    const { page } = await openPage(browser.context, server.url);
    await openModule(page, path);
    await waitForLength(page);  // the worker has measured the song and is free
    const wav = await downloadWav(page);
    if (!wav.bytes.equals(expected)) throw new Error(`${name}: the page's WAV differs from zr_play -o's`);
    const { readyMs } = await page.evaluate(() => window.zrPage.lastWav);
    const { renderMs } = await page.evaluate(() => window.zrPage.lastMeasure);
    if (!best || readyMs < best.readyMs) best = { ...wav, renderMs, readyMs };
    await page.close();
  }
  let nativeMs = Infinity;
  for (let i = 0; i < REPEAT; ++i) {
    const begin = process.hrtime.bigint();
    execFileSync(env.zrPlay, ['--quiet', '--force', '-o', scratch, path]);
    nativeMs = Math.min(nativeMs, Number(process.hrtime.bigint() - begin) / 1e6);
  }
  const seconds = (expected.length - 44) / 4 / CHIP_RATE_HZ;
  console.log(`| ${basename(path)} | ${(seconds / 60).toFixed(2)} min | ${best.renderMs.toFixed(0)} ms | ${best.readyMs.toFixed(0)} ms | ` +
    `${best.longestGapMs.toFixed(0)} ms | ${nativeMs.toFixed(0)} ms |`);
}
await browser.close();
server.close();
