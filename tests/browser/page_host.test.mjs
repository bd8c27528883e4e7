// A session's chat page drawn by the page host through every request layer
// of the signed-in router, against the fake platform and the stand-in
// machine behind the organisation's hosted door, opened in chromium: the
// page loads under the host's security policy, its own scripts run, and no
// script error or blocked inline script shows; its recap line and prompt
// history are answered by the machine through the same stack.
//
//   node page_host.test.mjs PAGES_SERVER KIT_SERVER SIGNIN_SERVER PAGE_HOST_SERVER
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { NOT_YET_WRITTEN, WAIT_LIMIT, eventually, record, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(5, 'node page_host.test.mjs PAGES_SERVER KIT_SERVER SIGNIN_SERVER PAGE_HOST_SERVER');

const SESSION_PAGE = '/tessalines/10000000-0000-4000-8000-000000000001/sessions/api-client/chat';

// Loads the page may make that later parts of the web host answer: the
// files not written yet, and the live routes that answer 501 until then.
function later(response) {
  const m = /\/tessalines\/[0-9a-f-]+\/static\/([^?]+)/.exec(response.url);
  if (m !== null && NOT_YET_WRITTEN.has(m[1])) return true;
  // The live streams (later parts) answer 501, or are cut off (status 0)
  // when the test closes the page.
  if (/\/(events\/stream|sessions\/_watch)(\?|$)/.test(response.url)) return true;
  return response.status === 501;
}

test('a signed-in session page is drawn through the whole stack and runs in chromium', async () => {
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  const log = record(page);
  const seen = page.waitForResponse((r) => r.url().endsWith('/sessions/api-client/seen') && r.request().method() === 'POST');
  const answer = await page.goto(`${rig.server.origin}${SESSION_PAGE}`);
  assert.equal(answer.status(), 200);
  const headers = answer.headers();
  const nonce = /'nonce-([0-9a-f]{32})'/.exec(headers['content-security-policy'])?.[1];
  assert.ok(nonce, headers['content-security-policy']);
  assert.equal(headers['x-content-type-options'], 'nosniff');
  assert.equal(headers['cache-control'], 'no-store');

  await page.waitForFunction(() => typeof window.htmx === 'object');
  // The one session that waits (this one) asks a question: the rail's
  // attention script marks it seen on opening, and the session goes on
  // waiting for its answer in Needs you, counted in the title.
  assert.equal((await seen).status(), 204);
  await page.waitForFunction(
    () => document.querySelector('#rail-needs-you a.rail-row .rail-row__name')?.textContent === 'api-client',
  );
  await page.waitForFunction(() => document.title.startsWith('(1) '));
  assert.equal(await page.title(), '(1) api-client \u00b7 Mia\u2019s Mac \u00b7 chat \u00b7 Tessaline'.replace('\u2019', "'"));
  const current = await page.locator('.session-rail a.rail-row[aria-current="page"] .rail-row__name').textContent();
  assert.equal(current, 'api-client');
  // The page's own bootstrap carries the answer's nonce.
  const scripts = await page.locator(`script[nonce]`).count();
  assert.ok(scripts >= 1);

  const failed = log.responses.filter((r) => (r.status >= 400 || r.status === 0) && !later(r));
  assert.deepEqual(failed, []);
  assert.deepEqual(log.errors, []);
  // The console's notes of those loads: the files' 404 refused as script or
  // sheet, and htmx's note of the live stream (a later part) it could not open.
  const namesLater = (text) => [...NOT_YET_WRITTEN].some((name) => text.includes(`/static/${name}`));
  const consoleErrors = log.console.filter(
    (m) =>
      m.type === 'error' &&
      !/status of 50[1]/.test(m.text) &&
      !/Error Code 501 from /.test(m.text) &&
      !(/Failed to load resource/.test(m.text) && (namesLater(m.url ?? '') || /status of 404/.test(m.text))) &&
      !namesLater(m.text) &&
      !(m.text === 'Event' && /\/static\/htmx\.min\.js/.test(m.url ?? '')),
  );
  assert.deepEqual(consoleErrors, []);
  await context.close();
});

test("the chat page's recap line and prompt history answer from the machine, not the host's refusal", async () => {
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  const answer = await page.goto(`${rig.server.origin}${SESSION_PAGE}`);
  assert.equal(answer.status(), 200);
  const base = SESSION_PAGE.replace(/\/chat$/, '');
  const asked = await page.evaluate(async (base) => {
    const out = {};
    for (const tail of ['/prompts', '/recap']) {
      const r = await fetch(base + tail, { headers: { 'HX-Request': 'true' }, credentials: 'same-origin' });
      out[tail] = { status: r.status, type: r.headers.get('content-type') ?? '', body: await r.text() };
    }
    return out;
  }, base);
  assert.equal(asked['/prompts'].status, 200, JSON.stringify(asked));
  assert.match(asked['/prompts'].type, /^application\/json/);
  assert.ok(Array.isArray(JSON.parse(asked['/prompts'].body)), asked['/prompts'].body);
  assert.notEqual(asked['/recap'].status, 501, JSON.stringify(asked));
  assert.ok(asked['/recap'].status < 400, JSON.stringify(asked));
  await context.close();
});

// Last, since it adds a turn to the session: the phone sends a prompt
// through the phone API of the same host, and the chat page then shows the
// machine's reply in chromium.
test("a prompt sent through the phone API is answered, and the chat page shows the reply", async () => {
  const machine = '10000000-0000-4000-8000-000000000001';
  const sent = await fetch(`${rig.server.origin}/tessalines/_api/v1/${machine}/sessions/api-client/prompt`, {
    method: 'POST',
    headers: { authorization: 'Bearer tok-member-52aa', 'content-type': 'application/json' },
    body: JSON.stringify({ content: 'Could you tidy the error handling of the client?' }),
  });
  const body = await sent.text();
  assert.equal(sent.status, 202, body);
  const accepted = JSON.parse(body);
  assert.equal(accepted.v, 1);
  assert.equal(accepted.accepted, true);
  assert.equal(sent.headers.get('cache-control'), 'no-store');

  // The machine's replies to a plain prompt, by their opening words; none of
  // them is in the session before.
  const replies = ['Done. I made the change', 'Here is what I found:', 'I looked into it.'];
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  // Loaded again until the machine's reply is in, however long it takes.
  await eventually('the reply reaching the chat page', WAIT_LIMIT, async () => {
    const answer = await page.goto(`${rig.server.origin}${SESSION_PAGE}`);
    assert.equal(answer.status(), 200);
    const text = await page.locator('body').innerText();
    return text.includes('Could you tidy the error handling of the client?') && replies.some((r) => text.includes(r));
  });
  await context.close();
});
