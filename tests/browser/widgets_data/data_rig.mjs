// What the data reply widget tests share: the pages' server and chromium
// (../rig.mjs) with the platform's fakes in front of the server, a page
// that records what the widgets fetch and which change streams they open,
// and drawing fenced blocks into its reply.
import { before, after } from 'node:test';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import { record, serverAndBrowser, WAIT_LIMIT } from '../rig.mjs';
import { startFakes } from '../platform_fakes.mjs';
import { HOSTILE as SHARED_HOSTILE } from '../hostile.mjs';

export function dataRig(usage) {
  const rig = serverAndBrowser(2, usage);
  before(async () => {
    // The rig's own hooks may still be starting the server.
    rig.fakes = await startFakes(() => rig.server.origin);
  });
  after(async () => {
    await rig.fakes?.close();
  });
  return rig;
}

// Texts that would run or load something if they ever reached the page as
// HTML: the shared list (../hostile.mjs) in its order without its
// right-to-left override, since these tests compare the data kinds' texts
// whole, then a Markdown picture from elsewhere for the document kinds.
export const HOSTILE = [
  ...SHARED_HOSTILE.filter((h) => !h.includes('\u202E')),
  '![x](http://evil.example/p.png)',
];

// Records, in the page, every fetch call (and, in `__answered`, those
// answered), every event stream the page opens (its opens, errors, events
// delivered and whether it was closed), and the actions.
function instrument() {
  window.__fetches = [];
  const realFetch = window.fetch;
  window.fetch = function (input, init) {
    window.__fetches.push({ url: String(input), method: (init && init.method) || 'GET' });
    const answer = realFetch.apply(this, arguments);
    // Fetches whose answer (or failure) is in. This reaction is the first
    // on the answer, and the page's own reactions to it run in the same
    // pass, so once a test sees an address here, whatever the page does
    // with that answer without waiting again (a timer it sets) is done.
    const note = () => window.__answered.push(String(input));
    answer.then(note, note);
    return answer;
  };
  window.__answered = [];
  window.__streams = [];
  const RealSource = window.EventSource;
  window.EventSource = function (url, options) {
    const source = new RealSource(url, options);
    const rec = { url: String(url), opens: 0, errors: 0, closed: false, delivered: 0 };
    source.addEventListener('open', () => rec.opens++);
    source.addEventListener('error', () => rec.errors++);
    // Events handed to the page's own listeners, so that a test knows they
    // arrived before it moves the clock.
    const listen = source.addEventListener.bind(source);
    source.addEventListener = (type, fn, options) =>
      listen(
        type,
        type === 'open' || type === 'error'
          ? fn
          : function (event) {
              rec.delivered++;
              return fn.call(this, event);
            },
        options,
      );
    const close = source.close.bind(source);
    source.close = () => {
      rec.closed = true;
      close();
    };
    window.__streams.push(rec);
    return source;
  };
  window.__actions = [];
  document.addEventListener('morvane-reply-action', (e) => window.__actions.push(e.detail));
}

// A new page on the reply widgets' page behind the fakes. With `clock`, the
// page's timers run on playwright's clock, paused once the page has loaded:
// time moves only when a test runs it forward.
export async function open(rig, { clock = false, theme } = {}) {
  rig.fakes.clear();
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  const log = record(page);
  await page.addInitScript(instrument);
  if (clock) await page.clock.install({ time: new Date('2026-03-04T10:00:00Z') });
  await page.goto(`${rig.fakes.origin}/ui/reply-widgets`);
  await page.waitForLoadState('load');
  if (clock) await page.clock.pauseAt(new Date('2026-03-04T10:01:00Z'));
  if (theme) await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
  return { context, page, log };
}

// Puts fenced blocks into the reply and draws them (widget_draw.mjs).
export { draw } from '../widget_draw.mjs';

// Waits until no data body of the reply is loading.
export function settled(page) {
  return page.waitForFunction(
    () => !document.querySelector('#reply .kit-rw-data[data-kit-rw-state="loading"]'),
    null,
    { polling: 20, timeout: WAIT_LIMIT },
  );
}

// Waits until `fn` (run in the page with `arg`) is true.
export function until(page, fn, arg) {
  return page.waitForFunction(fn, arg, { polling: 20, timeout: WAIT_LIMIT });
}

// Each piece of the reply: its kind, failure, state, line and retry button.
export function states(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('#reply > [data-kit-rw]')].map((el) => ({
      kind: el.getAttribute('data-kit-rw'),
      error: el.getAttribute('data-kit-rw-error'),
      failure: el.querySelector('.kit-rw-error')?.textContent ?? null,
      state: el.querySelector('.kit-rw-data')?.getAttribute('data-kit-rw-state') ?? null,
      line: el.querySelector('.kit-rw-data-line')?.textContent ?? null,
      retry: el.querySelectorAll('.kit-rw-data-retry').length,
    })),
  );
}

// Responses from anywhere but the page's own origin (data addresses aside).
export function foreign(log, origin) {
  return log.responses.filter((r) => !r.url.startsWith(origin) && !r.url.startsWith('data:'));
}

// Screenshots of each piece of the reply in the light and the dark scheme,
// into the artifacts folder when one is given.
export async function screenshots(page, name) {
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  for (const scheme of ['light', 'dark']) {
    await page.evaluate((s) => document.documentElement.setAttribute('data-theme', s), scheme);
    await page.locator('#reply').screenshot({ path: join(dir, `reply-widgets-${name}-${scheme}.png`) });
  }
}

// A small PNG picture: a 48 by 32 block of one colour.
export function png() {
  const width = 48;
  const height = 32;
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x++) row.set([0x3b, 0x6f, 0xd8], 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4);
    data.copy(out, 8);
    out.writeUInt32BE(crc32(Buffer.concat([Buffer.from(type), data])), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// A silent WAV file, long enough (30 s) that it still plays while a test
// looks at it.
export function wav() {
  const samples = 8000 * 30;
  const b = Buffer.alloc(44 + samples, 128);
  b.write('RIFF', 0);
  b.writeUInt32LE(36 + samples, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(8000, 24);
  b.writeUInt32LE(8000, 28);
  b.writeUInt16LE(1, 32);
  b.writeUInt16LE(8, 34);
  b.write('data', 36);
  b.writeUInt32LE(samples, 40);
  return b;
}
