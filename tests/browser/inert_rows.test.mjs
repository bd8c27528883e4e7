// Rows a machine supplies reach a page inert, in chromium on the page host
// rig against the stand-in studio: the reply of the session "search-index"
// that draws a picture from another host in one diagram and restyles the
// other arrives in the older-messages answer with notes in their place;
// put into a page, it loads nothing from another host. A screenshot of the
// rows goes to $TESSALINE_BROWSER_ARTIFACTS.
//
//   node inert_rows.test.mjs PAGES_SERVER KIT_SERVER SIGNIN_SERVER PAGE_HOST_SERVER
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { serverAndBrowser } from './rig.mjs';

process.env.TESSALINE_PAGE_HOST_DATA = 'machine-studio.json';

const rig = serverAndBrowser(5, 'node inert_rows.test.mjs PAGES_SERVER KIT_SERVER SIGNIN_SERVER PAGE_HOST_SERVER');

const MACHINE = '10000000-0000-4000-8000-000000000001';
const CHANNEL = 'search-index';
const PICTURE_NOTE =
  '<span class="tessaline-outside-note" data-outside-host="pics.example.net">diagram image from pics.example.net, ' +
  'not loaded</span>';
const STYLE_NOTE = '<span class="tessaline-outside-note">diagram shown as text, not drawn</span>';

// A page of the host's own origin, with every request to another host
// noted.
async function openPage() {
  const context = await rig.browser.newContext({ viewport: { width: 1000, height: 700 } });
  const page = await context.newPage();
  const outside = [];
  page.on('request', (request) => {
    if (!request.url().startsWith(rig.server.origin)) outside.push(request.url());
  });
  const answer = await page.goto(`${rig.server.origin}/health`);
  assert.equal(answer.status(), 200);
  return { context, page, outside };
}

// The reply's row among the message frames: the one with a diagram.
function diagramRow(frames) {
  const rows = frames.filter((frame) => frame.type === 'message');
  const found = rows.find((frame) => frame.html.includes('diagram'));
  assert.ok(found, JSON.stringify(rows.map((frame) => frame.html.slice(0, 120))));
  return found;
}

function assertInert(html) {
  assert.ok(html.includes(PICTURE_NOTE), html);
  assert.ok(html.includes(STYLE_NOTE), html);
  assert.ok(!html.includes('https://pics.example.net'), html);
  assert.ok(!/<img|<script|\son[a-z]+=/i.test(html), html);
}

// Puts the rows into the page and answers every address the page now
// names outside its own origin (none may be).
async function showRows(page, rows) {
  return page.evaluate((htmls) => {
    document.body.innerHTML = htmls.map((html) => `<div class="row">${html}</div>`).join('');
    const named = [];
    for (const element of document.querySelectorAll('*')) {
      for (const name of ['src', 'href', 'srcset', 'poster', 'data', 'action', 'style']) {
        const value = element.getAttribute(name);
        if (value !== null && /\/\/|url\(/i.test(value) && !value.startsWith(location.origin)) {
          named.push(`${element.localName} ${name}=${value}`);
        }
      }
    }
    return named;
  }, rows);
}

async function shoot(page, name) {
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}.png`), animations: 'disabled', fullPage: true });
}

test('older rows carry the same notes', async () => {
  const { context, page, outside } = await openPage();
  const older = await page.evaluate(
    async ({ machine, channel }) => {
      const answer = await fetch(`/tessalines/${machine}/sessions/${channel}/_older?before=8`);
      return { status: answer.status, body: await answer.json() };
    },
    { machine: MACHINE, channel: CHANNEL },
  );
  assert.equal(older.status, 200, JSON.stringify(older.body));
  assert.equal(older.body.channel, CHANNEL);
  const row = diagramRow(older.body.rows);
  assert.equal(row.transcript_index, 5);
  assertInert(row.html);
  assert.deepEqual(await showRows(page, older.body.rows.map((r) => r.html)), []);
  await shoot(page, 'inert_rows_older');
  assert.deepEqual(outside, []);
  await context.close();
});
