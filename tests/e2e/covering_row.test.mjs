// Rows a machine sends that try to cover the page, on a session's chat page
// of the application's headless form against the stand-in world, in
// Chromium (the rows and what is measured: covering_rows.js). Each lands
// where the page's stream lands its rows (the stand-in machine draws its
// own replies through the sanitizer, so it never sends such a row) and is
// routed by the page into its turn; each box stays inside the row that
// holds it, and a click on the message box reaches it. Screenshot to
// $TESSALINE_BROWSER_ARTIFACTS.
//
//   node covering_row.test.mjs APP WORLD
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { join } from 'node:path';
import { WAIT_LIMIT, appAndBrowser, chatPath } from './app_rig.mjs';

const e2e = appAndBrowser('node covering_row.test.mjs APP WORLD', { signedIn: true, kept: true });
let rig;
let page;
let laptop;
before(async () => {
  ({ rig, page } = await e2e.ready);
  await page.setViewportSize({ width: 1280, height: 900 });
  laptop = (await rig.control('/world')).machines.find((m) => m.name === 'laptop').id;
});

const CHANNEL = 'api-client';
// The rows and their measures, shared with the WebKitGTK check.
const CASES = readFileSync(fileURLToPath(new URL('./covering_rows.js', import.meta.url)), 'utf8');

test('a machine row styled to cover the window stays inside the row that holds it', async () => {
  const opened = await page.goto(`${rig.base}${chatPath(laptop, CHANNEL)}`);
  assert.equal(opened.status(), 200);
  await page.waitForSelector('#sse-root[data-sse-state="live"]', { state: 'attached', timeout: WAIT_LIMIT });
  await page.waitForSelector('#chat-turns .chat-turn', { state: 'attached' });
  await page.evaluate(CASES);
  await page.evaluate(() => window.tessalineCoveringRows());
  await page.waitForFunction(() => window.coveringFindings !== null, null, { timeout: WAIT_LIMIT });
  const { findings, seen } = await page.evaluate(() => ({ findings: window.coveringFindings, seen: window.coveringSeen }));
  assert.deepEqual(findings, [], JSON.stringify(seen));
  assert.equal(seen.length, 2);
  // A click on the message box reaches it.
  await page.click('#composer-input');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'composer-input');

  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (dir) {
    mkdirSync(dir, { recursive: true });
    await page.screenshot({ path: join(dir, 'covering-row.png') });
  }
});
