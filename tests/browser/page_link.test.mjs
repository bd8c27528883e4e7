// The page link from chromium, through every request layer of the signed-in
// router of the page host on the fakes: a page on the host's own origin
// joins, opens the link and is welcomed with the join's identity; a page of
// another origin is refused with 403 before anything opens.
//
//   node page_link.test.mjs PAGES_SERVER KIT_SERVER SIGNIN_SERVER PAGE_HOST_SERVER
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { WAIT_LIMIT, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(5, 'node page_link.test.mjs PAGES_SERVER KIT_SERVER SIGNIN_SERVER PAGE_HOST_SERVER');

// Opens the link from the page and reports what happened: the messages it
// read (after sending one unsubscribe), or how it failed.
async function openLink(page, target) {
  return page.evaluate(async (address) => {
    const ws = new WebSocket(address);
    const messages = [];
    return await new Promise((resolve) => {
      ws.onmessage = (event) => {
        messages.push(JSON.parse(event.data));
        if (messages.length === 1) ws.send(JSON.stringify({ type: 'unsubscribe', sub: 'tab-1' }));
        if (messages.length === 2) {
          ws.close();
          resolve({ opened: true, messages });
        }
      };
      ws.onclose = (event) => resolve({ opened: false, code: event.code, messages });
    });
  }, target);
}

test('a page on this origin opens the link with the identity of its join', async () => {
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  await page.goto(`${rig.server.origin}/health`);
  const join = await page.evaluate(async () => {
    const answer = await fetch('/tessalines/_hub/join');
    return { status: answer.status, body: await answer.json() };
  });
  assert.equal(join.status, 200);
  assert.match(join.body.proof, /^v1\.\d+\.[0-9a-f]{64}$/);
  assert.equal(join.body.expires_in, 300);

  const host = new URL(rig.server.origin).host;
  const link = await openLink(page, `ws://${host}/tessalines/_hub`);
  assert.equal(link.opened, true, JSON.stringify(link));
  assert.deepEqual(link.messages, [
    { type: 'welcome', identity: join.body.identity, max_subscriptions: 64 },
    { type: 'unsubscribed', sub: 'tab-1' },
  ]);
  await context.close();
});

test('a page of another origin is refused with 403', async () => {
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  const port = new URL(rig.server.origin).port;
  // The same server under another name: another origin.
  await page.goto(`http://localhost:${port}/health`);
  // Chromium tells the console the status of a refused handshake.
  const refusedNote = page.waitForEvent('console', {
    predicate: (message) => /WebSocket handshake: Unexpected response code: 403/.test(message.text()),
    timeout: WAIT_LIMIT,
  });
  const link = await openLink(page, `ws://127.0.0.1:${port}/tessalines/_hub`);
  assert.equal(link.opened, false);
  assert.deepEqual(link.messages, []);
  assert.equal(link.code, 1006);
  await refusedNote;
  await context.close();
});
