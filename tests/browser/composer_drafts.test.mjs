// The message box's draft in chromium (app.js over the server's markup):
// kept per session in the tab's session storage under the session's id and
// put back on each drawing (over a reload, a rename, a drawing that knows
// the id only now), dropped by a send that went (also one that ends after
// the box was drawn anew), kept by a refused one; kept in the page's memory
// with one warning when the storage refuses it, after the conversation
// copies gave way; and the held message's Cancel in place.
//
//   node composer_drafts.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CLEAN, failures, record, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(2, 'node composer_drafts.test.mjs SERVER_EXECUTABLE');

async function tab(options = {}) {
  const context = await rig.browser.newContext({ viewport: { width: 1100, height: 800 }, reducedMotion: 'reduce' });
  if (options.init) await context.addInitScript(options.init);
  const page = await context.newPage();
  const log = record(page);
  return { context, page, log };
}

// Draws the box of the session `id` (none: a box that knows only the
// name) named `channel` in the tab.
async function draw(page, { id = '', channel = 'c1', status = 'running' } = {}) {
  const query = new URLSearchParams({ status, channel, ...(id ? { id } : {}) });
  const answer = await page.goto(`${rig.server.origin}/ui/composer?${query}`);
  assert.equal(answer.status(), 200);
  await page.waitForLoadState('load');
  await page.waitForFunction(() => document.querySelector('.cset.cset--on') !== null);
}

const boxValue = (page) => page.evaluate(() => document.getElementById('composer-input').value);
const drafts = (page) =>
  page.evaluate(() =>
    Object.fromEntries(
      Object.keys(sessionStorage)
        .filter((k) => k.startsWith('tessaline-draft:'))
        .map((k) => [k.replace(/^tessaline-draft:[^|]*\|/, ''), sessionStorage.getItem(k)]),
    ),
  );
const toasts = (page) =>
  page.evaluate(() => {
    const area = document.getElementById('xkr-toast-viewport');
    const seen = [...area.querySelectorAll('.xkr-toast')].map((t) => ({
      title: t.querySelector('.xkr-toast__title').textContent,
      details: t.querySelector('.err-body')?.textContent ?? null,
    }));
    area.textContent = '';
    return seen;
  });

// The box drawn anew in this document, as a move in place draws it: the
// old one goes, a fresh one from the server takes its place, and the page
// hears that a pane came.
async function drawnInPlace(page, query) {
  await page.evaluate(async (query) => {
    const text = await (await fetch(`/ui/composer?${query}`)).text();
    const fresh = new DOMParser().parseFromString(text, 'text/html').querySelector('.session-composer');
    fresh.querySelectorAll('script').forEach((s) => s.remove());
    document.querySelector('.session-composer').replaceWith(document.importNode(fresh, true));
    document.dispatchEvent(new CustomEvent('tessaline:pane-enter', { detail: {} }));
  }, query);
}

test('a draft comes back on each drawing of its session, by its id, and not in another session', async () => {
  const { context, page, log } = await tab();
  await draw(page, { id: 's1' });
  await page.locator('#composer-input').pressSequentially('half a thought');
  assert.deepEqual(await drafts(page), { 'id:s1': 'half a thought' });

  const cases = [
    { what: 'a reload', at: { id: 's1' }, shows: 'half a thought' },
    { what: 'another session', at: { id: 's2', channel: 'c2' }, shows: '' },
    { what: 'the session under a new name', at: { id: 's1', channel: 'c1-renamed' }, shows: 'half a thought' },
    { what: 'the session asleep', at: { id: 's1', status: 'sleeping' }, shows: 'half a thought' },
  ];
  for (const c of cases) {
    await draw(page, c.at);
    assert.equal(await boxValue(page), c.shows, c.what);
  }
  // The caret after the words, for typing on.
  await page.locator('#composer-input').focus();
  await page.keyboard.type(' and the rest');
  assert.equal(await boxValue(page), 'half a thought and the rest');

  // Emptied by hand, the draft is gone.
  await page.locator('#composer-input').fill('');
  await draw(page, { id: 's1' });
  assert.equal(await boxValue(page), '');
  assert.deepEqual(await drafts(page), {});
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('a box drawn before the id is known keeps the draft by name; the first drawing with the id takes it over', async () => {
  const { context, page, log } = await tab();
  await draw(page, { channel: 'c1' });
  await page.locator('#composer-input').pressSequentially('named only');
  assert.deepEqual(await drafts(page), { 'name:c1': 'named only' });
  await draw(page, { id: 's1', channel: 'c1' });
  assert.equal(await boxValue(page), 'named only');
  assert.deepEqual(await drafts(page), { 'id:s1': 'named only' });
  // A box that holds words when drawn keeps them: they are the draft.
  await drawnInPlace(page, 'status=running&channel=c1&id=s1');
  await page.evaluate(() => {
    const box = document.getElementById('composer-input');
    box.value = 'typed before the page looked';
    document.dispatchEvent(new CustomEvent('tessaline:pane-enter', { detail: {} }));
  });
  assert.equal(await boxValue(page), 'typed before the page looked');
  assert.deepEqual(await drafts(page), { 'id:s1': 'typed before the page looked' });
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('a send that went drops the draft, also once the box was drawn anew; a refused one keeps it', async () => {
  const { context, page, log } = await tab();
  await draw(page, { id: 's1' });
  let release;
  const held = new Promise((done) => (release = done));
  const answers = [];
  await page.route('**/_prompt', async (route) => {
    const next = answers.shift() ?? { status: 204 };
    if (next.wait) await held;
    await route.fulfill(next.answer ?? next);
  });

  // Refused: the words stay, in the box and over a reload.
  answers.push({
    status: 409,
    contentType: 'text/html; charset=utf-8',
    body: '<div data-toast="error" class="xkr-toast"><div class="xkr-toast__title">Your message was not confirmed as sent. Your draft is still here.</div></div>',
  });
  await page.locator('#composer-input').pressSequentially('try this');
  await page.click('.xkr-composer__send');
  await page.waitForSelector('#xkr-toast-viewport .xkr-toast');
  await toasts(page);
  await draw(page, { id: 's1' });
  assert.equal(await boxValue(page), 'try this');

  // Sent while the box is drawn anew (a move away and back): the answer
  // comes to the box that went, and the draft it sent is still dropped.
  answers.push({ wait: true, answer: { status: 204 } });
  await page.click('.xkr-composer__send');
  await drawnInPlace(page, 'status=running&channel=c1&id=s1');
  assert.equal(await boxValue(page), 'try this', 'the draft is back while the send is out');
  release();
  await page.waitForFunction(() => !Object.keys(sessionStorage).some((k) => k.startsWith('tessaline-draft:')));
  assert.equal(await boxValue(page), '', 'the box drawn anew still shows the words sent');
  await draw(page, { id: 's1' });
  assert.equal(await boxValue(page), '');

  // Words typed while the send is out are a new draft: they stay.
  let again;
  const second = new Promise((done) => (again = done));
  await page.unroute('**/_prompt');
  await page.route('**/_prompt', async (route) => {
    await second;
    await route.fulfill({ status: 204 });
  });
  await page.locator('#composer-input').pressSequentially('first');
  await page.click('.xkr-composer__send');
  await page.locator('#composer-input').pressSequentially(' and more');
  again();
  await page.waitForFunction(() => !document.querySelector('.xkr-composer__form[data-sending]'));
  assert.equal(await boxValue(page), 'first and more');
  assert.deepEqual(await drafts(page), { 'id:s1': 'first and more' });
  const f = failures(log);
  assert.deepEqual(f.errors, []);
  assert.deepEqual(f.responses.map((r) => [new URL(r.url).pathname, r.status]), [['/ui/sessions/c1/_prompt', 409]]);
  await context.close();
});

// The storage as full: a draft is refused while anything else is kept
// there (`cpane1:` copies are what the pane script keeps), or always.
const FULL = (always) => `(() => {
  const own = Storage.prototype.setItem;
  Storage.prototype.setItem = function (key, value) {
    const others = Object.keys(this).some((k) => k.startsWith('cpane1:'));
    if (String(key).startsWith('tessaline-draft:') && (${always} || others)) {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    }
    return own.call(this, key, value);
  };
})()`;

test('a full storage: the conversation copies give way to the draft, else the page keeps it and says so once', async () => {
  {
    const { context, page, log } = await tab({ init: FULL(false) });
    await draw(page, { id: 's1' });
    await page.evaluate(() => {
      sessionStorage.setItem('cpane1:/ui/sessions/c2/chat', 'a kept conversation');
      sessionStorage.setItem('tessaline.other', 'not a copy');
    });
    await page.locator('#composer-input').pressSequentially('kept');
    assert.deepEqual(await drafts(page), { 'id:s1': 'kept' });
    // The copy went, the rest of the tab's storage stayed (the page the
    // tab shows among it).
    const keys = await page.evaluate(() => Object.keys(sessionStorage));
    assert.deepEqual(keys.filter((k) => !k.startsWith('tessaline-draft:')).sort(), ['tessaline.other', 'tessaline.page']);
    assert.deepEqual(await toasts(page), []);
    assert.deepEqual(failures(log), CLEAN);
    await context.close();
  }
  {
    const { context, page, log } = await tab({ init: FULL(true) });
    await draw(page, { id: 's1' });
    await page.locator('#composer-input').pressSequentially('big');
    assert.deepEqual(await toasts(page), [
      { title: 'This draft is too long to be kept if the page reloads. Send it or copy it somewhere safe.', details: null },
    ]);
    // Drawn anew in the page, the box has its words from the page's memory.
    await drawnInPlace(page, 'status=running&channel=c1&id=s1');
    assert.equal(await boxValue(page), 'big');
    await page.locator('#composer-input').pressSequentially(' and bigger');
    assert.deepEqual(await toasts(page), [], 'the warning is given once');
    assert.deepEqual(await drafts(page), {});
    assert.deepEqual(failures(log), CLEAN);
    await context.close();
  }
});

// A held message's card as the chat draws it, under the message box.
const HELD_CARD = `<div id="chat-queued" class="chat-turns"><div class="turn-card chat-turn" data-held-id="h1">
  <span class="chat-prompt__text">then the docs</span>
  <form method="post" action="/ui/sessions/c1/_queued/h1/_cancel" style="display:inline">
  <button type="submit" class="xkr-message__action">Cancel</button></form></div></div>`;

test("a held message's Cancel posts in place: the card goes, the draft and the page stay; a refusal says why", async () => {
  const { context, page, log } = await tab();
  await draw(page, { id: 's1' });
  const seen = [];
  const answers = [];
  await page.route('**/_cancel', async (route) => {
    seen.push({ method: route.request().method(), header: route.request().headers()['x-tessaline-composer'] ?? null });
    const next = answers.shift();
    if (next === 'offline') return route.abort('connectionrefused');
    return route.fulfill(next);
  });
  const placeCard = () => page.evaluate((html) => document.getElementById('above').insertAdjacentHTML('afterend', html), HELD_CARD);
  await page.locator('#composer-input').pressSequentially('the next message');
  await page.evaluate(() => (window.__stay = true));

  const cases = [
    {
      what: 'a cancel the machine refuses',
      answer: {
        status: 409,
        contentType: 'text/html; charset=utf-8',
        body: '<div class="composer-error" role="alert"><p class="composer-error__what">Not cancelled</p><p class="composer-error__why">That message was already delivered.</p></div>',
      },
      toasts: [{ title: 'Not cancelled. That message was already delivered.', details: 'HTTP status: 409' }],
      card: true,
    },
    {
      what: 'a cancel that never reached the server',
      answer: 'offline',
      toasts: [{ title: 'The message was not cancelled. Check the connection and try again.', details: null }],
      card: true,
    },
    { what: 'a cancel that went', answer: { status: 204 }, toasts: [], card: false },
  ];
  await placeCard();
  for (const c of cases) {
    answers.push(c.answer);
    await page.click('[data-held-id="h1"] button');
    if (c.card) await page.waitForSelector('#xkr-toast-viewport .xkr-toast');
    else await page.waitForFunction(() => !document.getElementById('chat-queued'));
    assert.deepEqual(await toasts(page), c.toasts, c.what);
    assert.equal(await page.locator('[data-held-id="h1"]').count(), c.card ? 1 : 0, c.what);
    if (c.card) assert.equal(await page.locator('[data-held-id="h1"] button').isEnabled(), true, `${c.what}: Cancel again`);
    assert.equal(await boxValue(page), 'the next message', c.what);
  }
  assert.equal(await page.evaluate(() => window.__stay), true, 'the page was never left');
  assert.deepEqual(seen, Array(3).fill({ method: 'POST', header: 'in-place' }));
  const f = failures(log);
  assert.deepEqual(f.errors, []);
  assert.deepEqual(
    f.responses.map((r) => [new URL(r.url).pathname, r.status]),
    [
      ['/ui/sessions/c1/_queued/h1/_cancel', 409],
      ['/ui/sessions/c1/_queued/h1/_cancel', 0],
    ],
  );
  await context.close();
});
