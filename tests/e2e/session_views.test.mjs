// A session's side views in the application's headless form against the
// stand-in world, driven by Chromium: the studio's refactor-billing session's
// changes (the files its agent wrote, the branch and the working tree with
// its diffs); the observed terminal session (the last 50 of its 120
// records, Load older twice, Back to latest); and the voice view of
// release-notes: typed text sent as a prompt, the world's session answering
// on the live stream, and Speak playing the synthesised clip. Speech
// recognition and the microphone lease are stubbed by an init script.
// Screenshots in the light and the dark scheme.
//
//   node session_views.test.mjs APP WORLD
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { CLEAN, WAIT_LIMIT, failures, record, scrollToTop } from '../browser/rig.mjs';
import { appAndBrowser, enterSignedIn } from './app_rig.mjs';

// Only the voice view's reply's end is looked at: the machines write a
// reply's pieces 25 ms apart rather than 150.
const e2e = appAndBrowser('node session_views.test.mjs APP WORLD', { kept: true, worldArgs: ['--reply-step-ms', '25'] });
let rig;
let browser;
let context;
let page;
let studio;

// The opening words of each reply the world's sessions may give.
const REPLY_OPENINGS = JSON.parse(readFileSync(new URL('../world/data/machine-studio.json', import.meta.url), 'utf8')).replies.map(
  (r) => r.text.split(/\s+/).slice(0, 3).join(' '),
);

// A recognizer that never hears anything, and a microphone lease that is
// always refused: the view must work without either.
function stubs() {
  class QuietRecognition {
    start() {}
    stop() {
      setTimeout(() => this.onend && this.onend(), 0);
    }
    abort() {}
  }
  window.SpeechRecognition = QuietRecognition;
  window.webkitSpeechRecognition = QuietRecognition;
  Object.defineProperty(window, 'MorvaneMic', {
    value: { acquire: () => Promise.reject(new Error('no lease server here')) },
    writable: false,
    configurable: false,
  });
}

before(async () => {
  ({ rig, browser } = await e2e.ready);
  context = await browser.newContext({ viewport: { width: 1280, height: 900 }, reducedMotion: 'reduce' });
  await context.addInitScript(stubs);
  page = await context.newPage();
  await enterSignedIn(rig, page);
  studio = (await rig.control('/world')).machines.find((m) => m.name === 'studio').id;
});

async function shoot(name) {
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await scrollToTop(page);
  await page.mouse.move(0, 0);
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.screenshot({ path: join(dir, `session-views-${name}-${scheme}.png`), fullPage: true, animations: 'disabled' });
  }
  await page.emulateMedia({ colorScheme: 'light' });
}

// What went wrong on the page, less the observed session's live stream cut
// when the page goes on to another window (its end, not a failure) and the
// browser's own icon request.
function failed(log) {
  const found = failures(log);
  found.responses = found.responses.filter((r) => !(r.status === 0 && /\/observe\/[^/]+\/stream(\?|$)/.test(r.url)));
  // The browser asks for a site icon on its own; the application has none.
  const icon = (url) => new URL(url || 'about:blank').pathname === '/favicon.ico';
  found.responses = found.responses.filter((r) => !icon(r.url));
  found.console = found.console.filter((m) => !(m.text.startsWith('Failed to load resource') && icon(m.url)));
  return found;
}

// Clicks the link with these words and waits until the page it leads to,
// whose address `arrived` accepts, has loaded.
async function follow(words, arrived) {
  const from = page.url();
  await page.click(`a:text-is("${words}")`);
  await page.waitForURL((url) => url.href !== from && arrived(url));
  await page.waitForLoadState('load');
}

const texts = (selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent.trim()));

test('the changes view shows the files written and the working tree', async () => {
  const log = record(page);
  const answer = await page.goto(`${rig.base}/tessalines/${studio}/sessions/refactor-billing/changes`);
  assert.equal(answer.status(), 200);
  await page.waitForLoadState('load');
  assert.deepEqual(
    {
      branch: await page.textContent('.changes__branch'),
      upstream: await page.textContent('.changes__upstream'),
      ahead: await page.textContent('.changes__ahead'),
    },
    { branch: 'refactor/billing-tax', upstream: '→ origin/main', ahead: '↑2' },
  );
  assert.match(await page.textContent('.changes__touched'), /src\/billing\/tax\.ts/);
  const paths = await texts('.changes__path');
  for (const path of ['src/billing/tax.ts', 'src/billing/invoice.ts', 'src/billing/tax.test.ts']) {
    assert.ok(paths.includes(path), `${path} is listed: ${paths.join(', ')}`);
  }
  // The whole tree, opened, and in it the unstaged file's diff: its removed
  // and added lines.
  await page.click('details.changes__whole-tree > summary');
  const invoice = page.locator('details.changes__file', { has: page.locator('.changes__path', { hasText: 'src/billing/invoice.ts' }) });
  await invoice.locator('summary').first().click();
  const diff = await invoice.locator('.changes__diff').first().textContent();
  assert.match(diff, /-import \{ VAT_RATES \} from '\.\/rates';/);
  assert.match(diff, /\+import \{ VAT_RATES, vatFor \} from '\.\/tax';/);
  await shoot('changes');
  assert.deepEqual(failed(log), CLEAN);
});

test('the observed session shows its last 50 records, older windows and back to the latest', async () => {
  const log = record(page);
  // A prefix of the session's identifier finds it.
  const latest = `${rig.base}/tessalines/${studio}/observe/c0ffee00`;
  const answer = await page.goto(latest);
  assert.equal(answer.status(), 200);
  await page.waitForLoadState('load');
  const count = () => page.textContent('.section-label__actions');
  assert.equal(await count(), '50 of 120 records');
  assert.ok((await page.$$('#event-log > *')).length > 0, 'the window draws rows');
  assert.equal(await page.$eval('#sse-root', (root) => root.getAttribute('sse-connect')?.endsWith('?since=120')), true);
  await shoot('observe-latest');

  // Load older: records 20…69, without the live stream.
  await follow('Load older', (url) => url.searchParams.get('before') === '70');
  assert.equal(await page.$eval('#sse-root', (root) => root.hasAttribute('sse-connect')), false);
  // Load older again: the first 20 records, where the session starts.
  await follow('Load older', (url) => url.searchParams.get('before') === '20');
  assert.equal(await page.$('a:text-is("Load older")'), null);
  await shoot('observe-oldest');

  // Back to latest: the last window and its live end again.
  await follow('Back to latest', (url) => !url.searchParams.has('before') && url.hash === '#latest');
  await page.waitForSelector('#latest', { state: 'attached' });
  assert.equal(await count(), '50 of 120 records');
  assert.deepEqual(failed(log), CLEAN);
});

test('the voice view sends typed text, shows the live reply and speaks it', async () => {
  const log = record(page);
  const answer = await page.goto(`${rig.base}/tessalines/${studio}/sessions/release-notes/voice`);
  assert.equal(answer.status(), 200);
  await page.waitForLoadState('load');
  await page.waitForFunction(() => document.getElementById('voice-status')?.textContent === 'Ready');
  await page.waitForFunction(() => document.querySelectorAll('#voice-selector option[value^="v-"]').length === 2);
  assert.deepEqual(await texts('#voice-selector option[value^="v-"]'), ['Aria · premade', 'Cole · premade']);
  assert.equal(await page.isDisabled('#voice-speak-btn'), true);
  await shoot('voice-ready');

  await page.fill('#voice-transcript', 'Summarise the release notes for me');
  assert.equal(await page.isDisabled('#voice-send-btn'), false);
  const sent = page.waitForResponse((r) => r.request().method() === 'POST' && /\/api\/sessions\/release-notes\/prompt$/.test(r.url()));
  await page.click('#voice-send-btn');
  assert.equal((await sent).status(), 202);
  await page.waitForFunction(
    () => document.getElementById('voice-status').textContent === 'Sent' && document.getElementById('voice-transcript').value === '',
  );

  // The world's session answers on the live stream; the reply becomes the
  // last response and Speak turns on.
  await page.waitForFunction(() => !document.getElementById('voice-speak-btn').disabled, null, { timeout: WAIT_LIMIT });
  const reply = (await page.textContent('#voice-last-response')).trim();
  assert.ok(
    REPLY_OPENINGS.some((opening) => reply.startsWith(opening)),
    `the last response is one of the world's replies: ${reply}`,
  );

  const spoken = page.waitForResponse((r) => /\/api\/audio\/synthesize$/.test(r.url()));
  await page.click('#voice-speak-btn');
  assert.equal((await spoken).status(), 200);
  await page.waitForFunction(() => document.getElementById('voice-tts-status').textContent === 'Playing');
  assert.match(await page.$eval('#voice-audio', (a) => a.src), /^data:audio\/wav;base64,UklGR/);
  await shoot('voice-replied');

  // The lease script is not part of this build: its one load fails (404,
  // refused as a script), and nothing on the page depends on it.
  const found = failed(log);
  found.responses = found.responses.filter((r) => !/\/static\/islands\/mic-lease\.js(\?|$)/.test(r.url));
  found.console = found.console.filter((m) => !/mic-lease\.js/.test(`${m.text} ${m.url || ''}`));
  assert.deepEqual(found, CLEAN);
});
