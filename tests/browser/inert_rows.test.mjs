// Rows a machine supplies reach a page inert, in chromium on the page host
// rig against the stand-in studio: the reply of the session "search-index"
// that draws a picture from another host in one diagram and restyles the
// other arrives over the page link and in the older-messages answer with
// notes in their place; put into a page, it loads nothing from another
// host. Over the same link a session's open permission request arrives as
// an approval this member may answer, and once answered it is resolved.
// Screenshots of the rows go to $TESSALINE_BROWSER_ARTIFACTS.
//
//   node inert_rows.test.mjs PAGES_SERVER KIT_SERVER SIGNIN_SERVER PAGE_HOST_SERVER
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { WAIT_LIMIT, serverAndBrowser } from './rig.mjs';

process.env.TESSALINE_PAGE_HOST_DATA = 'machine-studio.json';

const rig = serverAndBrowser(5, 'node inert_rows.test.mjs PAGES_SERVER KIT_SERVER SIGNIN_SERVER PAGE_HOST_SERVER');

const MACHINE = '10000000-0000-4000-8000-000000000001';
const CHANNEL = 'search-index';
// A session of the studio with one permission request open.
const ASKING = 'fix-login-redirect';
const REQUEST = 'perm-login-1';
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

// Opens the page link from the page: its messages gather in
// window.link.messages.
async function openLink(page) {
  await page.evaluate(async () => {
    const join = await fetch('/tessalines/_hub/join');
    const { proof } = await join.json();
    const ws = new WebSocket(`ws://${location.host}/tessalines/_hub`);
    window.link = { ws, proof, messages: [] };
    ws.onmessage = (event) => window.link.messages.push(JSON.parse(event.data));
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = () => reject(new Error('the page link did not open'));
    });
  });
}

async function subscribe(page, sub, channel) {
  await page.evaluate(
    ({ sub, machine, channel }) => {
      window.link.ws.send(JSON.stringify({ type: 'subscribe', sub, proof: window.link.proof, machine, channel }));
    },
    { sub, machine: MACHINE, channel },
  );
}

// The messages of one subscription once a frame of `type` arrived, or once
// the subscription failed or ended (the caller's asserts then say how).
async function framesUntil(page, sub, type) {
  await page.waitForFunction(
    ({ sub, type }) =>
      window.link.messages.some(
        (m) =>
          (m.type === 'frame' && m.sub === sub && [type, 'error'].includes(m.frame.type)) ||
          (m.sub === sub && ['refused', 'ended'].includes(m.type)) ||
          m.type === 'error' ||
          m.type === 'closed',
      ),
    { sub, type },
    { timeout: WAIT_LIMIT },
  );
  const messages = await page.evaluate((sub) => window.link.messages.filter((m) => m.sub === sub || !m.sub), sub);
  const frames = messages.filter((m) => m.type === 'frame').map((m) => m.frame);
  assert.ok(
    frames.some((frame) => frame.type === type),
    JSON.stringify(messages.map((m) => (m.type === 'frame' ? m.frame : m))).slice(0, 4000),
  );
  return { messages, frames };
}

test('a session followed over the page link gets its rows with the notes', async () => {
  const { context, page, outside } = await openPage();
  await openLink(page);
  await subscribe(page, 'chat', CHANNEL);
  const { messages, frames } = await framesUntil(page, 'chat', 'replay_complete');
  const own = messages.filter((m) => m.type !== 'welcome');
  assert.deepEqual(own[0], { type: 'subscribed', sub: 'chat', machine: MACHINE, channel: CHANNEL });
  assert.deepEqual(frames[0], { type: 'hello', channel: CHANNEL });
  // Every chat row of the transcript, in order, the reply with the diagrams
  // among them.
  const rows = frames.filter((frame) => frame.type === 'message');
  assert.deepEqual(
    rows.map((row) => [row.source, row.transcript_index]),
    [0, 1, 2, 4, 5, 6].map((index) => ['transcript_replay', index]),
  );
  const row = diagramRow(frames);
  assert.equal(row.transcript_index, 5);
  assertInert(row.html);
  assert.equal(row.event.uuid, '7b2c0001-0000-4000-8000-000000000006');
  assert.deepEqual(frames.filter((frame) => frame.type === 'error'), []);
  assert.deepEqual(await showRows(page, rows.map((r) => r.html)), []);
  await shoot(page, 'inert_rows_link');
  assert.deepEqual(outside, []);
  await context.close();
});

test('an open permission request arrives over the link and leaves once answered', async () => {
  const { context, page, outside } = await openPage();
  await openLink(page);
  await subscribe(page, 'ask', ASKING);
  const { frames } = await framesUntil(page, 'ask', 'approval_pending');
  const pending = frames.filter((frame) => frame.type === 'approval_pending');
  assert.equal(pending.length, 1, JSON.stringify(pending));
  assert.equal(pending[0].request.request_id, REQUEST);
  assert.equal(pending[0].request.tool_name, 'Bash');
  assert.equal(pending[0].may_answer, true);
  // The session's first item went first.
  assert.deepEqual(frames[0], { type: 'hello', channel: ASKING });

  // Allowed from the page, as its card's button posts.
  const answer = await page.evaluate(
    async ({ machine, channel, request }) => {
      const sent = await fetch(`/tessalines/${machine}/sessions/${channel}/permissions/${request}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'HX-Request': 'true' },
        body: 'behavior=allow',
      });
      return { status: sent.status, body: await sent.text() };
    },
    { machine: MACHINE, channel: ASKING, request: REQUEST },
  );
  assert.equal(answer.status, 200, answer.body);
  assert.match(answer.body, /Allowed once\./);
  const after = await framesUntil(page, 'ask', 'approval_resolved');
  assert.deepEqual(
    after.frames.filter((frame) => frame.type === 'approval_resolved'),
    [{ type: 'approval_resolved', request_id: REQUEST }],
  );
  assert.deepEqual(after.frames.filter((frame) => frame.type === 'error'), []);
  assert.deepEqual(outside, []);
  await context.close();
});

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
