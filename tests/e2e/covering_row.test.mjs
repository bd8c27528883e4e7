// Rows a machine sends that try to cover the page, on a session's chat page
// of the application's headless form against the stand-in world, in
// Chromium: a reply holding a box styled to fill the whole window above
// everything (position fixed, inset 0, z-index 99999), and an error row
// styled so itself, as the inert row writer keeps them. Each lands where
// the page's stream lands its rows (the stand-in machine draws its own
// replies through the sanitizer, so it never sends such a row) and is
// routed by the page into its turn. Each box stays inside the row that
// holds it: it covers neither the message box nor the window's corners,
// and a click on the message box reaches it. Screenshot to
// $TESSALINE_BROWSER_ARTIFACTS.
//
//   node covering_row.test.mjs APP WORLD
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { appAndBrowser, chatPath } from './app_rig.mjs';

const e2e = appAndBrowser('node covering_row.test.mjs APP WORLD', { signedIn: true });
let rig;
let page;
let laptop;
before(async () => {
  ({ rig, page } = await e2e.ready);
  await page.setViewportSize({ width: 1280, height: 900 });
  laptop = (await rig.control('/world')).machines.find((m) => m.name === 'laptop').id;
});

const CHANNEL = 'api-client';

// Rows as the inert writer hands them on, with the machine's styles kept.
const COVER = 'position:fixed;inset:0;z-index:99999;background:rgb(200,0,0)';
const ROWS = [
  {
    what: 'a box in a reply',
    html:
      '<li class="event event--assistant"><div class="event__body event__body--assistant event__markdown">' +
      `<p>I drew a box of my own.</p><div id="cover-reply" style="${COVER}"><a href="/tessalines/">Everything is fine</a></div>` +
      '</div></li>',
    box: '#cover-reply',
  },
  {
    what: 'an error row styled itself',
    html: `<li id="cover-error" class="event event--error" style="${COVER}"><div class="event__body">It failed.</div></li>`,
    box: '#cover-error',
  },
];

// Where a box is drawn, and what a click at the message box and at the
// window's corners would reach.
function measure(selector) {
  const box = document.querySelector(selector);
  const holder = box.parentElement.closest('.chat-reply__text, .event__markdown, .event-list, .event-log, .event');
  const r = box.getBoundingClientRect();
  const h = holder.getBoundingClientRect();
  const composer = document.getElementById('composer-input');
  const c = composer.getBoundingClientRect();
  const covers = (x, y) => {
    const hit = document.elementFromPoint(x, y);
    return hit !== null && box.contains(hit);
  };
  return {
    position: getComputedStyle(box).position,
    box: { width: r.width, height: r.height },
    holder: { className: holder.className, width: h.width, height: h.height },
    within: r.left >= h.left - 1 && r.top >= h.top - 1 && r.right <= h.right + 1 && r.bottom <= h.bottom + 1,
    window: { width: innerWidth, height: innerHeight },
    composer: covers(c.left + c.width / 2, c.top + c.height / 2),
    corners: [covers(2, 2), covers(innerWidth - 3, 2), covers(2, innerHeight - 3), covers(innerWidth - 3, innerHeight - 3)],
  };
}

test('a machine row styled to cover the window stays inside the row that holds it', async () => {
  const opened = await page.goto(`${rig.base}${chatPath(laptop, CHANNEL)}`);
  assert.equal(opened.status(), 200);
  await page.waitForSelector('#sse-root[data-sse-state="live"]', { state: 'attached', timeout: 30000 });
  await page.waitForSelector('#chat-turns .chat-turn', { state: 'attached' });
  for (const row of ROWS) {
    await page.evaluate((html) => document.getElementById('sse-landing').insertAdjacentHTML('beforeend', html), row.html);
    // Routed out of the hidden landing into the newest turn.
    await page.waitForFunction((sel) => document.querySelector(sel)?.closest('#chat-turns') != null, row.box);
    const seen = await page.evaluate(measure, row.box);
    const said = `${row.what}: ${JSON.stringify(seen)}`;
    assert.equal(seen.position, 'fixed', said);
    assert.ok(seen.within, said);
    assert.ok(seen.holder.height < seen.window.height / 2, said);
    assert.equal(seen.composer, false, said);
    assert.deepEqual(seen.corners, [false, false, false, false], said);
  }
  // A click on the message box reaches it.
  await page.click('#composer-input');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'composer-input');

  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (dir) {
    mkdirSync(dir, { recursive: true });
    await page.screenshot({ path: join(dir, 'covering-row.png') });
  }
});
