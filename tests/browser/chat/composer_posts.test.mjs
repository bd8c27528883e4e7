// The message box's posts on the chat page of the test server's demo
// session, through their real routes to the relay machine: a message sent in
// place that waits behind the running turn becomes a waiting card (and the
// machine's queued row then takes its place), the Sleep menu's save answered
// by the machine's sentence, and a waiting message withdrawn by its Cancel
// form, which leads back to the chat at its newest turn.
//
//   node chat/composer_posts.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CLEAN, serverAndBrowser } from '../rig.mjs';
import { CHAT, failures, land, openChat, row } from './chat_page_rig.mjs';

const rig = serverAndBrowser(2, 'node chat/composer_posts.test.mjs SERVER_EXECUTABLE');

test('a message sent in place waits behind the running turn as a card, then the queued row takes it', async () => {
  const { context, page, log } = await openChat(rig);
  const answers = [];
  page.on('response', (r) => {
    if (r.url().endsWith('/_prompt')) answers.push({ status: r.status(), outcome: r.headers()['x-tessaline-composer-outcome'] ?? null });
  });
  await page.evaluate(() => {
    window.__changed = 0;
    document.body.addEventListener('permissions-changed', () => (window.__changed += 1));
  });
  await page.fill('#composer-input', 'Then update the changelog.');
  await page.click('.xkr-composer__send');
  await page.waitForFunction(() => document.querySelector('#chat-queued .chat-pending--waiting') !== null);
  assert.deepEqual(answers, [{ status: 202, outcome: 'queued' }]);
  const state = await page.evaluate(() => ({
    box: document.getElementById('composer-input').value,
    waiting: [...document.querySelectorAll('#chat-queued .chat-pending--waiting .chat-prompt__text')].map((e) => e.textContent),
    held: [...document.querySelectorAll('#chat-queued [data-held-id]')].map((e) => e.getAttribute('data-held-id')),
    sending: document.getElementById('chat-pending'),
    changed: window.__changed,
  }));
  assert.deepEqual(state, {
    box: '',
    waiting: ['Then update the changelog.'],
    held: ['h1'],
    sending: null,
    changed: 1,
  });
  // The machine's queued row for the same words takes the waiting card's place.
  const held = '<div class="turn-card chat-turn" data-held-id="h2"><article class="xkr-message"><div class="xkr-message__body"><span class="chat-prompt__text">Then update the changelog.</span></div><div class="xkr-message__meta">Queued</div></article></div>';
  await land(page, row('prompt_queued', 40, 4, held, ' data-held-id="h2"'));
  await page.waitForFunction(() => document.querySelector('#chat-queued .chat-pending--waiting') === null);
  assert.deepEqual(
    await page.evaluate(() => [...document.querySelectorAll('#chat-queued [data-held-id]')].map((e) => e.getAttribute('data-held-id'))),
    ['h1', 'h2'],
  );
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('the Sleep menu saves through the machine, and a waiting message is withdrawn in place by its Cancel', async () => {
  const { context, page, log } = await openChat(rig);
  await page.click('[data-cset="sleep"] > .cset__btn');
  await page.click('#cset-sleep-menu [data-value="3600"]');
  await page.waitForSelector('#xkr-toast-viewport [data-toast="success"]');
  assert.equal(
    await page.textContent('#xkr-toast-viewport [data-toast="success"] .xkr-toast__title'),
    'demo sleeps after 10 minutes idle.',
  );
  // Cancel is answered in place: the card goes, the chat is not loaded again.
  await page.evaluate(() => (window.__before = true));
  await page.click('[data-held-id="h1"] form button');
  await page.waitForFunction(() => document.querySelector('[data-held-id="h1"]') === null);
  assert.equal(await page.evaluate(() => window.__before ?? null), true, 'the chat was loaded again');
  assert.equal(new URL(page.url()).pathname, CHAT);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});
