// The message box in chromium (islands/cset.js over the server's markup):
// the box for each status, the choice sets by keyboard (arrows that wrap,
// Home and End, type-ahead, Enter on a link row left to the browser, Tab
// that closes), a pick that writes the select, the lock mirrored from the
// select, the phone sheet at 390×844 with touch and its focus trap, a
// second mount that leaves one Escape handler, and the page script's saves
// of the Sleep and Enter-key picks (one post at a time, the newest winning,
// a failure put back and told). Screenshots of the wide box
// with an open menu and of the phone sheet are written to
// $TESSALINE_BROWSER_ARTIFACTS (composer-bar-*.png) for a reviewer.
//
//   node composer_bar.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { CLEAN, WAIT_LIMIT, eventually, failures, record, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(2, 'node composer_bar.test.mjs SERVER_EXECUTABLE');

async function open(query, options = {}) {
  const context = await rig.browser.newContext({
    viewport: { width: 1100, height: 800 },
    reducedMotion: 'reduce',
    ...options,
  });
  const page = await context.newPage();
  const log = record(page);
  const answer = await page.goto(`${rig.server.origin}/ui/composer${query}`);
  assert.equal(answer.status(), 200);
  await page.waitForLoadState('load');
  await page.waitForFunction(() => document.querySelector('.cset.cset--on') !== null);
  return { context, page, log };
}

async function shot(page, name) {
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `composer-bar-${name}.png`), animations: 'disabled' });
}

const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el ? (el.getAttribute('data-value') ?? el.getAttribute('href') ?? el.textContent.trim()) : null;
  });

test('each status draws its box, with no failed load and no console error', async () => {
  const { context, page, log } = await open('?status=running');
  const seen = {};
  for (const status of ['starting', 'running', 'busy', 'sleeping', 'closed', 'observing', 'historical']) {
    await page.goto(`${rig.server.origin}/ui/composer?status=${status}`);
    await page.waitForLoadState('load');
    seen[status] = await page.evaluate(() => ({
      variant: [...(document.querySelector('.xkr-composer')?.classList ?? [])].find((c) => c.startsWith('xkr-composer--')) ?? null,
      readonly: document.querySelector('.composer-readonly__tag')?.textContent ?? null,
      input: document.getElementById('composer-input')?.getAttribute('placeholder') ?? null,
      locked: document.querySelector('select[name="model"]')?.disabled ?? null,
      strip: document.querySelector('.cset-strip')?.hasAttribute('data-locked') ?? null,
      interrupt: document.querySelector('.xkr-composer__interrupt')?.textContent ?? null,
    }));
  }
  assert.deepEqual(seen, {
    starting: { variant: 'xkr-composer--executing', readonly: null, input: 'Draft for c1 \u2014 the session is starting', locked: true, strip: true, interrupt: null },
    running: { variant: 'xkr-composer--ready', readonly: null, input: 'Message c1\u2026', locked: false, strip: false, interrupt: null },
    busy: { variant: 'xkr-composer--executing', readonly: null, input: 'Draft for c1 \u2014 a turn is executing', locked: true, strip: true, interrupt: 'Interrupt' },
    sleeping: { variant: 'xkr-composer--asleep', readonly: null, input: 'Type to wake c1', locked: false, strip: false, interrupt: null },
    closed: { variant: null, readonly: 'CLOSED', input: null, locked: null, strip: null, interrupt: null },
    observing: { variant: null, readonly: 'OBSERVING', input: null, locked: null, strip: null, interrupt: null },
    historical: { variant: null, readonly: 'HISTORICAL', input: null, locked: null, strip: null, interrupt: null },
  });
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('a menu by keyboard: arrows wrap, Home and End, type-ahead, a pick writes the select', async () => {
  const { context, page, log } = await open('?status=running');
  const changes = await page.evaluateHandle(() => {
    const seen = [];
    document.querySelector('select[name="effort"]').addEventListener('change', (e) => seen.push(e.target.value));
    return seen;
  });
  await page.focus('[data-cset="effort"] > .cset__btn');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.isVisible('#cset-effort-menu'), true);
  // No effort of its own: the Default row stands for "inherit" and is checked.
  assert.equal(await focused(page), 'global');
  await page.keyboard.press('ArrowUp');
  assert.equal(await focused(page), 'max', 'ArrowUp on the first row wraps to the last');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(page), 'global', 'ArrowDown on the last row wraps to the first');
  await page.keyboard.press('End');
  assert.equal(await focused(page), 'max');
  await page.keyboard.press('Home');
  assert.equal(await focused(page), 'global');
  await page.keyboard.press('h');
  assert.equal(await focused(page), 'high', 'type-ahead finds the next row starting with the key');
  await page.keyboard.press('z');
  assert.equal(await focused(page), 'high', 'a key no row starts with leaves focus where it is');
  await page.keyboard.press('Enter');
  assert.equal(await page.isVisible('#cset-effort-menu'), false);
  assert.equal(await page.evaluate(() => document.activeElement.matches('[data-cset="effort"] > .cset__btn')), true);
  assert.equal(await page.inputValue('select[name="effort"]'), 'high');
  assert.deepEqual(await changes.jsonValue(), ['high']);
  const face = await page.evaluate(() => {
    const b = document.querySelector('[data-cset="effort"] > .cset__btn');
    return { label: b.getAttribute('aria-label'), text: b.querySelector('.cset__label').textContent };
  });
  assert.deepEqual(face, { label: 'Effort: High', text: 'High' });

  // Tab closes an open menu; ArrowUp on the face opens it.
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.isVisible('#cset-effort-menu'), true);
  await page.keyboard.press('Tab');
  assert.equal(await page.isVisible('#cset-effort-menu'), false);

  // A risky choice puts its tone on the face; a plain one clears it.
  await page.click('[data-cset="perm"] > .cset__btn');
  await page.click('#cset-perm-menu [data-value="bypassPermissions"]');
  assert.equal(await page.getAttribute('[data-cset="perm"] > .cset__btn', 'data-tone'), 'danger');
  await page.click('[data-cset="perm"] > .cset__btn');
  await page.click('#cset-perm-menu [data-value="plan"]');
  assert.equal(await page.getAttribute('[data-cset="perm"] > .cset__btn', 'data-tone'), '');

  // Escape closes the open menu and gives focus back to its button.
  await page.click('[data-cset="model"] > .cset__btn');
  await shot(page, 'menu-open');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#cset-model-menu'), false);
  assert.equal(await page.evaluate(() => document.activeElement.matches('[data-cset="model"] > .cset__btn')), true);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('the sleep and Enter-key sets announce a pick; Enter on a link row is left to the browser', async () => {
  const { context, page, log } = await open('?status=running');
  // The saves that follow a pick stay unanswered here (they are the next
  // tests' subject), so the picks are not put back under the asserts.
  await page.evaluate(() => {
    const plain = window.fetch;
    window.fetch = (url, init) =>
      /\/(sleep_after|enter-key)$/.test(String(url)) ? new Promise(() => {}) : plain(url, init);
  });
  const chosen = await page.evaluateHandle(() => {
    const seen = [];
    document.addEventListener('cset:choose', (e) => seen.push([e.target.dataset.cset, e.detail.item.dataset.value]));
    return seen;
  });
  await page.click('[data-cset="sleep"] > .cset__btn');
  await page.click('#cset-sleep-menu [data-value="7200"]');
  await page.click('[data-cset="enter"] > .cset__btn');
  await page.click('#cset-enter-menu [data-value="mod"]');
  assert.deepEqual(await chosen.jsonValue(), [['sleep', '7200'], ['enter', 'mod']]);
  assert.equal(await page.getAttribute('#cset-sleep-menu [data-value="7200"]', 'aria-checked'), 'true');

  // The Harness menu: the Codex link row, reached by type-ahead, is followed
  // by the browser on Enter.
  await page.click('[data-cset="harness"] > .cset__btn');
  await page.keyboard.press('c');
  const href = await focused(page);
  assert.match(href, /\?new=1&harness=codex&project_dir=%2Fhome%2Fdev%2Fsrc%2Fmy\+app$/);
  await Promise.all([page.waitForURL((url) => url.search.startsWith('?new=1&harness=codex')), page.keyboard.press('Enter')]);
  assert.deepEqual(failures(log).errors, []);
  await context.close();
});

// The page's fetch of the saves replaced by one whose answers the test
// gives: each save is kept with its address, method, keep-alive flag,
// headers and body. Other fetches (the page navigation's) go out as usual.
async function holdPosts(page) {
  await page.evaluate(() => {
    window.__posts = [];
    const plain = window.fetch;
    window.fetch = (url, init) =>
      /\/(sleep_after|enter-key)$/.test(String(url))
        ? new Promise((resolve, reject) => {
            window.__posts.push({ url: String(url), init, resolve, reject });
          })
        : plain(url, init);
    window.__answer = (i, body, status, redirected) => {
      const answer = new Response(status === 204 ? null : body, { status, headers: { 'Content-Type': 'text/html' } });
      if (redirected) Object.defineProperty(answer, 'redirected', { value: true });
      window.__posts[i].resolve(answer);
    };
  });
  return {
    sent: () =>
      page.evaluate(() =>
        window.__posts.map((p) => ({
          url: p.url,
          method: p.init.method,
          keepalive: p.init.keepalive,
          headers: p.init.headers,
          body: p.init.body,
        })),
      ),
    count: () => page.evaluate(() => window.__posts.length),
    answer: (i, body, status = 200, redirected = false) =>
      page.evaluate(([i, body, status, redirected]) => window.__answer(i, body, status, redirected), [i, body, status, redirected]),
    fail: (i) => page.evaluate((i) => window.__posts[i].reject(new TypeError('Failed to fetch')), i),
  };
}

const serverToast = (mark, variant, title) =>
  `<div data-toast="${mark}" class="xkr-toast xkr-toast--${variant}" id="toast-${mark}" role="status" aria-live="polite" data-xkr="toast" data-duration="3000"><div class="xkr-toast__title">${title}</div><button type="button" class="xkr-toast__close" aria-label="Dismiss">\u00d7</button></div>`;

const sleepFace = (page) =>
  page.evaluate(() => {
    const set = document.querySelector('[data-cset="sleep"]');
    const button = set.querySelector('.cset__btn');
    return {
      label: button.getAttribute('aria-label'),
      text: button.querySelector('.cset__face .cset__label').textContent,
      moon: button.querySelector('.cset__face svg path')?.getAttribute('d') ?? null,
      checked: [...set.querySelectorAll('.cset-item[aria-checked="true"]')].map((r) => r.dataset.value),
    };
  });

const MOON = 'M15.6 12.4A6.3 6.3 0 0 1 7.6 4.4a6.3 6.3 0 1 0 8 8z';

// The toasts in the toast area, title and details, emptied after reading.
const takeToasts = (page) =>
  page.evaluate(() => {
    const area = document.getElementById('xkr-toast-viewport');
    const seen = [...area.querySelectorAll('.xkr-toast')].map((t) => ({
      title: t.querySelector('.xkr-toast__title').textContent,
      details: t.querySelector('.err-body')?.textContent ?? null,
    }));
    area.textContent = '';
    return seen;
  });

async function pickSleep(page, value) {
  await page.click('[data-cset="sleep"] > .cset__btn');
  await page.click(`#cset-sleep-menu [data-value="${value}"]`);
}

test('sleep picks save one at a time, the newest winning; only the success toast counts', async () => {
  const { context, page, log } = await open('?status=running');
  const posts = await holdPosts(page);
  assert.deepEqual(await sleepFace(page), { label: 'Sleep: After 1h', text: 'After 1h', moon: MOON, checked: ['default'] });

  // The pick shows at once, the moon kept, and goes out as one post.
  await pickSleep(page, '7200');
  assert.deepEqual(await sleepFace(page), { label: 'Sleep: After 2h', text: 'After 2h', moon: MOON, checked: ['7200'] });
  assert.deepEqual(await posts.sent(), [
    {
      url: '/ui/sessions/c1/sleep_after',
      method: 'POST',
      keepalive: true,
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: 'sleep_after=7200',
    },
  ]);
  // Two more picks while it is out: only the newest waits.
  await pickSleep(page, '1800');
  await pickSleep(page, '900');
  assert.equal(await posts.count(), 1);
  assert.deepEqual((await sleepFace(page)).checked, ['900']);
  await posts.answer(0, serverToast('success', 'success', 'Sleep after 2 hours.'));
  await page.waitForFunction(() => window.__posts.length === 2);
  assert.equal((await posts.sent())[1].body, 'sleep_after=900');
  assert.deepEqual(await takeToasts(page), [], 'a save overtaken by a newer pick shows no toast');
  await posts.answer(1, serverToast('success', 'success', 'Sleep after 15 minutes.'));
  await page.waitForSelector('#xkr-toast-viewport .xkr-toast');
  assert.deepEqual(await takeToasts(page), [{ title: 'Sleep after 15 minutes.', details: null }]);
  assert.deepEqual(await sleepFace(page), { label: 'Sleep: After 15m', text: 'After 15m', moon: MOON, checked: ['900'] });

  // Each failure puts back the last saved pick (15 minutes) and says why.
  const failed = [
    ['a plain failure', (i) => posts.answer(i, 'boom', 500), 'The sleep time was not saved. Check the connection and try again.', 'HTTP status: 500'],
    ['the not-yet-available answer', (i) => posts.answer(i, 'This page is not available yet in this version of Tessaline.\n', 501), 'The sleep time was not saved. Check the connection and try again.', 'HTTP status: 501'],
    ['a 200 that is not the success toast', (i) => posts.answer(i, '<p>saved</p>', 200), 'The sleep time was not saved. Check the connection and try again.', 'HTTP status: 200'],
    ['a redirect to the sign-in page', (i) => posts.answer(i, serverToast('success', 'success', 'Signed in?'), 200, true), 'You are signed out, so the sleep time was not saved. Reload the page and sign in.', null],
    ['the server\u2019s own failure toast', (i) => posts.answer(i, serverToast('error', 'danger', 'This session no longer exists, so its sleep time was not saved.'), 404), 'This session no longer exists, so its sleep time was not saved.', null],
    ['no answer at all', (i) => posts.fail(i), 'The sleep time was not saved. Check the connection and try again.', null],
  ];
  for (const [what, answer, title, details] of failed) {
    const i = await posts.count();
    await pickSleep(page, '28800');
    assert.equal((await sleepFace(page)).text, 'After 8h', what);
    await answer(i);
    await page.waitForSelector('#xkr-toast-viewport .xkr-toast');
    assert.deepEqual(await sleepFace(page), { label: 'Sleep: After 15m', text: 'After 15m', moon: MOON, checked: ['900'] }, what);
    assert.deepEqual(await takeToasts(page), [{ title, details }], what);
  }
  assert.equal(await posts.count(), failed.length + 2);
  await shot(page, 'sleep-saved');
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('an Enter-key pick rewrites every label, the key hint and the meta; a refused save puts them back', async () => {
  const { context, page, log } = await open('?status=running');
  const posts = await holdPosts(page);
  const shown = () =>
    page.evaluate(() => {
      const set = document.querySelector('[data-cset="enter"]');
      return {
        static: set.querySelector('.enter-keys__static').textContent,
        label: set.querySelector('.cset__btn .cset__label').textContent,
        aria: set.querySelector('.cset__btn').getAttribute('aria-label'),
        checked: [...set.querySelectorAll('.cset-item[aria-checked="true"]')].map((r) => r.dataset.value),
        kbd: [...document.querySelectorAll('.xkr-composer__kbd')].map((k) => k.textContent),
        meta: document.querySelector('meta[name="tessaline-enter-key"]')?.getAttribute('content') ?? null,
      };
    });
  // The keys as the system the pages were built for names them: with the
  // Command key "⌘/Ctrl+Enter" and "⌘↵", elsewhere "Ctrl+Enter" and "Ctrl+↵".
  const command = process.platform === 'darwin';
  const EITHER = command ? '\u2318/Ctrl+' : 'Ctrl+';
  const SEND = `${command ? '\u2318' : 'Ctrl+'}\u21b5`;
  const MOD = `${EITHER}Enter to send \u00b7 Enter for a new line`;
  await page.click('[data-cset="enter"] > .cset__btn');
  await page.click('#cset-enter-menu [data-value="mod"]');
  assert.deepEqual(await shown(), {
    static: MOD,
    label: MOD,
    aria: `Enter key: ${MOD}. Change`,
    checked: ['mod'],
    kbd: [SEND],
    meta: 'mod',
  });
  assert.deepEqual(await posts.sent(), [
    {
      url: '/ui/preferences/enter-key',
      method: 'POST',
      keepalive: true,
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'X-Tessaline-Pref': 'in-place' },
      body: 'enter_key=mod',
    },
  ]);
  await posts.answer(0, '', 204);
  // Saved: the next refusal goes back to mod, with the refusal's first paragraph.
  await page.click('[data-cset="enter"] > .cset__btn');
  await page.click('#cset-enter-menu [data-value="alt"]');
  assert.equal((await shown()).meta, 'alt');
  await posts.answer(1, 'This page is not available yet in this version of Tessaline.\n\nmore', 501);
  await page.waitForSelector('#xkr-toast-viewport .xkr-toast');
  assert.deepEqual(await shown(), {
    static: MOD,
    label: MOD,
    aria: `Enter key: ${MOD}. Change`,
    checked: ['mod'],
    kbd: [SEND],
    meta: 'mod',
  });
  assert.deepEqual(await takeToasts(page), [
    { title: 'This page is not available yet in this version of Tessaline.', details: 'HTTP status: 501' },
  ]);
  await context.close();

  // The asleep box's short control shows the short label.
  const asleep = await open('?status=sleeping');
  await holdPosts(asleep.page);
  await asleep.page.click('[data-cset="enter"] > .cset__btn');
  await asleep.page.click('#cset-enter-menu [data-value="mod"]');
  const short = await asleep.page.evaluate(() => ({
    label: document.querySelector('[data-cset="enter"][data-short] .cset__btn .cset__label').textContent,
    aria: document.querySelector('[data-cset="enter"][data-short] .cset__btn').getAttribute('aria-label'),
  }));
  assert.deepEqual(short, { label: `${EITHER}Enter sends`, aria: `Enter key: ${MOD}. Change` });
  assert.deepEqual(failures(log), CLEAN);
  assert.deepEqual(failures(asleep.log), CLEAN);
  await asleep.context.close();
});

test('the lock follows the select; a second mount leaves one Escape handler', async () => {
  const { context, page, log } = await open('?status=running');
  await page.evaluate(() => { document.querySelector('select[name="model"]').disabled = true; });
  await page.waitForFunction(() => document.querySelector('[data-cset="model"] > .cset__btn').disabled);
  const locked = await page.evaluate(() => ({
    title: document.querySelector('[data-cset="model"] > .cset__btn').title,
    rows: [...document.querySelectorAll('#cset-model-menu .cset-item')].every((r) => r.getAttribute('aria-disabled') === 'true'),
    strip: document.querySelector('.cset-strip').hasAttribute('data-locked'),
    sum: document.querySelector('.cset-sum').title,
  }));
  assert.deepEqual(locked, {
    title: 'A turn is running. Change this when it ends, or interrupt it first.',
    rows: true,
    strip: true,
    sum: 'A turn is running. Change these when it ends, or interrupt it first.',
  });
  await page.evaluate(() => { document.querySelector('select[name="model"]').disabled = false; });
  await page.waitForFunction(() => !document.querySelector('.cset-strip').hasAttribute('data-locked'));
  assert.equal(await page.evaluate(() => document.querySelector('[data-cset="model"] > .cset__btn').hasAttribute('title')), false);

  // Mount twice more (as after pane swaps), counting the document's key
  // handlers that are still live.
  const live = await page.evaluate(() => {
    const added = [];
    const plain = document.addEventListener;
    document.addEventListener = function (type, fn, options) {
      added.push({ type, signal: options && options.signal });
      return plain.call(this, type, fn, options);
    };
    window.morvaneCsetMount();
    window.morvaneCsetMount();
    document.addEventListener = plain;
    return added.filter((a) => a.type === 'keydown' && !(a.signal && a.signal.aborted)).length;
  });
  assert.equal(live, 1);
  // The live mount works: Escape closes the menu it opened, once.
  await page.evaluate(() => window.morvaneCsetOpen('model'));
  assert.equal(await page.isVisible('#cset-model-menu'), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#cset-model-menu'), false);
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#cset-model-menu'), false);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('on a phone the strip is a sheet: touch opens it, Tab stays inside, Done closes it', async () => {
  const { context, page, log } = await open('?status=running', {
    viewport: { width: 390, height: 844 },
    hasTouch: true,
    isMobile: true,
  });
  assert.equal(await page.isVisible('.cset-sum'), true);
  assert.equal(await page.isVisible('#cset-strip'), false);
  // The summary names the faces that are not "Default".
  assert.equal(await page.textContent('.cset-sum__text'), 'Sonnet 5 \u00b7 Medium \u00b7 Ask');
  await page.tap('.cset-sum');
  assert.equal(await page.getAttribute('.cset-sum', 'aria-expanded'), 'true');
  assert.equal(await page.isVisible('#cset-strip'), true);
  assert.equal(await page.isVisible('#cset-strip-scrim'), true);
  await shot(page, 'phone-sheet');
  const first = await focused(page);
  assert.equal(first, 'global', 'focus goes to the first menu\u2019s checked row');
  // Tab cycles inside the sheet.
  const inside = [];
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    inside.push(await page.evaluate(() => document.getElementById('cset-strip').contains(document.activeElement)));
  }
  assert.ok(inside.every(Boolean), 'Tab never leaves the sheet');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.getElementById('cset-strip').contains(document.activeElement)), true);
  // A pick inside the sheet keeps it open.
  await page.tap('#cset-effort-menu [data-value="low"]');
  assert.equal(await page.getAttribute('#cset-strip', 'data-open'), '');
  assert.equal(await page.inputValue('select[name="effort"]'), 'low');
  assert.equal(await page.textContent('.cset-sum__text'), 'Sonnet 5 \u00b7 Low \u00b7 Ask');
  await page.tap('.cset-sheet__done');
  assert.equal(await page.getAttribute('#cset-strip', 'data-open'), null);
  assert.equal(await page.getAttribute('.cset-sum', 'aria-expanded'), 'false');
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('cset-sum')), true);
  // The scrim closes it too, and Escape.
  await page.tap('.cset-sum');
  await page.keyboard.press('Escape');
  assert.equal(await page.getAttribute('#cset-strip', 'data-open'), null);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('a hostile channel stays one segment of the form addresses', async () => {
  const channel = 'a b?c#d%e/f';
  const { context, page, log } = await open(`?status=busy&channel=${encodeURIComponent(channel)}`);
  const addresses = await page.evaluate(() => ({
    prompt: document.querySelector('.xkr-composer__form').getAttribute('action'),
    interrupt: document.querySelector('#xkr-composer-secondary').getAttribute('action'),
    sleep: document.querySelector('[data-cset="sleep"]').dataset.save,
  }));
  const segment = 'a%20b%3Fc%23d%25e%2Ff';
  assert.deepEqual(addresses, {
    prompt: `/ui/sessions/${segment}/_prompt`,
    interrupt: `/ui/sessions/${segment}/_interrupt`,
    sleep: `/ui/sessions/${segment}/sleep_after`,
  });
  // Posting the form reaches the session's own address, its name whole.
  // The route is in place before the form is posted: registered unawaited,
  // the post could reach the server first and the wait below never end.
  let gotPost;
  const posted = new Promise((resolve) => (gotPost = resolve));
  await page.route('**/_prompt', (route) => {
    const url = new URL(route.request().url());
    gotPost({ path: url.pathname, search: url.search, body: route.request().postData() });
    return route.fulfill({ status: 204 });
  });
  await page.fill('#composer-input', 'hello');
  await page.evaluate(() => document.querySelector('.xkr-composer__form').requestSubmit());
  const got = await posted;
  assert.equal(got.path, `/ui/sessions/${segment}/_prompt`);
  assert.equal(decodeURIComponent(got.path.split('/')[3]), channel);
  assert.equal(got.search, '');
  assert.match(got.body, /^message=hello/);
  assert.doesNotMatch(got.body, /model=|effort=|permission_mode=/, 'a locked strip posts no settings');
  assert.deepEqual(failures(log).errors, []);
  await context.close();
});

// The box's own posts answered by the test: each answer is taken in order,
// and each request is kept with its body and composer header.
async function answerPrompts(page) {
  const answers = [];
  const seen = [];
  await page.route('**/_prompt', async (route) => {
    const r = route.request();
    seen.push({ method: r.method(), body: r.postData(), header: r.headers()['x-tessaline-composer'] ?? null });
    await route.fulfill(answers.shift() ?? { status: 204 });
  });
  return { answers, seen };
}

const boxValue = (page) => page.evaluate(() => document.getElementById('composer-input').value);

test('the box sends in place: the empty box refused, the outcome read from its header, the draft kept', async () => {
  const { context, page, log } = await open('?status=running');
  const { answers, seen } = await answerPrompts(page);

  // An empty box is not posted.
  await page.fill('#composer-input', '  ');
  await page.click('.xkr-composer__send');
  await page.waitForSelector('#xkr-toast-viewport .xkr-toast');
  assert.deepEqual(await takeToasts(page), [{ title: 'Type a message first.', details: null }]);
  assert.equal(seen.length, 0);

  // 204: sent; the box empties and the page stays.
  await page.evaluate(() => (window.__stay = true));
  answers.push({ status: 204 });
  await page.fill('#composer-input', 'hello there');
  await page.click('.xkr-composer__send');
  await page.waitForFunction(() => document.getElementById('composer-input').value === '');
  assert.equal(seen[0].method, 'POST');
  assert.match(seen[0].body, /^message=hello\+there&/);
  assert.equal(seen[0].header, 'in-place');

  // Held behind the running turn: with no card to mark, the toast says so.
  answers.push({
    status: 202,
    headers: { 'x-tessaline-composer-outcome': 'held', 'content-type': 'text/plain; charset=utf-8' },
    body: 'Your message is queued behind the running turn.',
  });
  await page.fill('#composer-input', 'second');
  await page.click('.xkr-composer__send');
  await page.waitForSelector('#xkr-toast-viewport .xkr-toast');
  assert.deepEqual(await takeToasts(page), [{ title: 'Your message is queued behind the running turn.', details: null }]);
  assert.equal(await boxValue(page), '');

  // Any other outcome word fails the send; the draft stays.
  answers.push({ status: 202, headers: { 'x-tessaline-composer-outcome': 'Sent' }, body: '' });
  await page.fill('#composer-input', 'third');
  await page.keyboard.press('Control+Enter');
  await page.waitForSelector('#xkr-toast-viewport .xkr-toast');
  assert.deepEqual(await takeToasts(page), [
    { title: 'The tessaline did not confirm it was sent.', details: 'HTTP status: 202' },
  ]);
  assert.equal(await boxValue(page), 'third');

  // A failure toast from the server: its words, without the draft note.
  answers.push({
    status: 409,
    contentType: 'text/html; charset=utf-8',
    body: serverToast('error', 'danger', 'Your message was not confirmed as sent. Your draft is still here.'),
  });
  await page.click('.xkr-composer__send');
  await page.waitForSelector('#xkr-toast-viewport .xkr-toast');
  assert.deepEqual(await takeToasts(page), [
    { title: 'Your message was not confirmed as sent.', details: 'HTTP status: 409' },
  ]);
  assert.equal(await boxValue(page), 'third');
  assert.equal(seen.length, 4);
  assert.equal(await page.evaluate(() => window.__stay), true, 'the page was never left');
  // The one refused post is the 409 the test answered.
  const f = failures(log);
  assert.deepEqual(f.errors, []);
  assert.deepEqual(f.responses.map((r) => [new URL(r.url).pathname, r.status]), [['/ui/sessions/c1/_prompt', 409]]);
  assert.deepEqual(f.console.map((m) => new URL(m.url).pathname), ['/ui/sessions/c1/_prompt']);
  await context.close();
});

// The asleep box posts in place like the others. The test answers as the
// prompt route does: an in-place post of a session renamed meanwhile gets
// the renamed toast (409), a wake the "woken" outcome; a post without the
// header would get the route's 303 to the chat under the new name, which
// the script would take for a sent message and leave the page, the message
// lost.
test('the asleep box sends in place: a rename in between keeps the draft, a wake draws the page again', async () => {
  const RENAMED =
    'This session has a new name, so your message was not sent. Open it under its new name and send again. Your draft is still here.';
  const cases = [
    {
      what: 'a message while the session was renamed',
      typed: 'wake up and run the tests',
      inPlace: { status: 409, contentType: 'text/html; charset=utf-8', body: serverToast('error', 'danger', RENAMED) },
      kept: true,
      toasts: [{ title: 'This session has a new name, so your message was not sent. Open it under its new name and send again.', details: 'HTTP status: 409' }],
    },
    {
      what: 'an empty wake',
      typed: '',
      inPlace: { status: 200, headers: { 'x-tessaline-composer-outcome': 'woken' }, contentType: 'text/plain; charset=utf-8', body: 'The session is awake.' },
      kept: false,
    },
    {
      what: 'a message that wakes the session',
      typed: 'good morning',
      inPlace: { status: 200, headers: { 'x-tessaline-composer-outcome': 'woken' }, contentType: 'text/plain; charset=utf-8', body: 'The session is awake.' },
      kept: false,
    },
  ];
  for (const c of cases) {
    const { context, page, log } = await open('?status=sleeping');
    const seen = [];
    await page.route('**/_prompt', (route) => {
      const header = route.request().headers()['x-tessaline-composer'] ?? null;
      seen.push({ header, body: route.request().postData() });
      if (header === 'in-place') return route.fulfill(c.inPlace);
      return route.fulfill({ status: 303, headers: { location: '/ui/sessions/c1-renamed/chat' } });
    });
    await page.route('**/sessions/c1-renamed/chat', (route) =>
      route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: '<!doctype html><title>chat</title><p>the chat</p>' }),
    );
    assert.ok(await page.evaluate(() => document.getElementById('composer-input').classList.contains('xkr-composer__input--sleep')), c.what);
    await page.evaluate(() => (window.__stay = true));
    await page.fill('#composer-input', c.typed);
    await page.evaluate(() => document.querySelector('.xkr-composer__form').requestSubmit());
    if (c.kept) {
      await page.waitForSelector('#xkr-toast-viewport .xkr-toast');
      assert.deepEqual(await takeToasts(page), c.toasts, c.what);
      assert.equal(await boxValue(page), c.typed, c.what);
      assert.equal(await page.evaluate(() => window.__stay), true, `${c.what}: the page was never left`);
      assert.equal(await page.locator('#chat-pending').count(), 0, `${c.what}: no card of a message on its way`);
    } else {
      // Drawn again: the page's own state is gone, the box is there.
      await page.waitForFunction(() => window.__stay === undefined && document.getElementById('composer-input') !== null);
      assert.equal(new URL(page.url()).pathname, '/ui/composer', c.what);
    }
    assert.equal(seen.length, 1, c.what);
    assert.equal(seen[0].header, 'in-place', c.what);
    assert.match(seen[0].body, new RegExp(`^message=${encodeURIComponent(c.typed).replace(/%20/g, '\\+')}(&|$)`), c.what);
    const f = failures(log);
    assert.deepEqual(f.errors, [], c.what);
    await context.close();
  }
});

test('the Enter key follows the meta, waits for an input method, and leaves an empty box alone', async () => {
  const { context, page, log } = await open('?status=running');
  const { seen } = await answerPrompts(page);
  const setMode = (mode) =>
    page.evaluate((mode) => document.querySelector('meta[name="tessaline-enter-key"]').setAttribute('content', mode), mode);
  const sent = async (n) => {
    await page.waitForFunction((n) => document.getElementById('composer-input').value === '' || n === -1, n);
    return seen.length;
  };
  await page.focus('#composer-input');

  // enter: a plain Enter in an empty box sends nothing; Shift+Enter is a new line; Enter sends.
  await setMode('enter');
  await page.keyboard.press('Enter');
  assert.equal(await boxValue(page), '');
  await page.keyboard.type('one');
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type('two');
  assert.equal(await boxValue(page), 'one\ntwo');
  await page.keyboard.press('Enter');
  assert.equal(await sent(), 1);
  assert.match(seen[0].body, /^message=one%0Atwo&/);

  // mod: Enter is a new line, Ctrl+Enter sends.
  await setMode('mod');
  await page.keyboard.type('a');
  await page.keyboard.press('Enter');
  await page.keyboard.type('b');
  assert.equal(await boxValue(page), 'a\nb');
  await page.keyboard.press('Control+Enter');
  assert.equal(await sent(), 2);

  // alt: Alt+Enter is a new line, Enter sends.
  await setMode('alt');
  await page.keyboard.type('x');
  await page.keyboard.press('Alt+Enter');
  await page.keyboard.type('y');
  assert.equal(await boxValue(page), 'x\ny');
  await page.keyboard.press('Enter');
  assert.equal(await sent(), 3);

  // While an input method composes, Enter does nothing of its own.
  await setMode('enter');
  await page.keyboard.type('kana');
  const prevented = await page.evaluate(() => {
    const box = document.getElementById('composer-input');
    const event = new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true, cancelable: true });
    box.dispatchEvent(event);
    return event.defaultPrevented;
  });
  assert.equal(prevented, false);
  assert.equal(seen.length, 3);
  assert.equal(await boxValue(page), 'kana');
  assert.deepEqual(failures(log).errors, []);
  await context.close();
});

test('Interrupt is a bodiless post to the interrupt address, then the page again', async () => {
  const { context, page, log } = await open('?status=busy');
  const posts = [];
  await page.route('**/_interrupt', async (route) => {
    posts.push({ method: route.request().method(), body: route.request().postData() ?? null });
    await route.fulfill({ status: 204 });
  });
  await page.evaluate(() => (window.__before = true));
  await Promise.all([page.waitForEvent('load'), page.click('.xkr-composer__interrupt')]);
  assert.deepEqual(posts, [{ method: 'POST', body: null }]);
  assert.equal(await page.evaluate(() => window.__before ?? null), null, 'the page was loaded again');
  assert.equal(new URL(page.url()).search, '?status=busy');
  assert.deepEqual(failures(log).errors, []);
  await context.close();
});

// The box follows the status pill: when the pill asks for another box, the
// pane is asked again and its box put in place. A stream that joins an open
// upstream replays the statuses it held before, so the pill can pass through
// the idle status it showed when the upstream opened while the machine
// still runs the turn; the pane then answers the busy box, and the pill's
// real move to idle at the turn's end must still draw the ready box.
test('the box follows the pill, also after the pill passed a status the machine no longer had', async () => {
  const { context, page, log } = await open('?status=busy');
  const boxes = {};
  for (const status of ['busy', 'running']) {
    boxes[status] = await page.evaluate(async (status) => {
      const text = await (await fetch(`/ui/composer?status=${status}`)).text();
      const drawn = new DOMParser().parseFromString(text, 'text/html').querySelector('.session-composer');
      return drawn ? drawn.outerHTML : null;
    }, status);
    assert.ok(boxes[status], `no box in the ${status} page`);
  }
  // What the machine says now, and how often the pane was asked.
  let machine = 'busy';
  let asked = 0;
  await page.route(
    (url) => url.pathname === '/ui/composer',
    async (route) => {
      if (route.request().headers()['x-tessaline-pane'] !== '1') return route.continue();
      asked += 1;
      const pane = `<template data-tessaline-pane><div id="detail">${boxes[machine]}</div></template>`;
      await route.fulfill({ status: 200, contentType: 'text/html', body: `<!doctype html><body>${pane}</body>` });
    },
  );
  // The chat page's frame around the box: the detail pane and the head's pill.
  await page.evaluate(() => {
    const detail = document.createElement('div');
    detail.id = 'detail';
    const holder = document.querySelector('.session-composer');
    holder.parentNode.insertBefore(detail, holder);
    detail.appendChild(holder);
    const pill = document.createElement('span');
    pill.id = 'status-pill';
    pill.innerHTML = '<span class="status-pill status-pill--busy">busy</span>';
    detail.insertBefore(pill, holder);
  });
  // A swap of the pill as the stream makes it, with the event htmx sends.
  const pillTo = (status) =>
    page.evaluate((status) => {
      const pill = document.getElementById('status-pill');
      pill.innerHTML = `<span class="status-pill status-pill--${status}">${status}</span>`;
      pill.dispatchEvent(new CustomEvent('htmx:afterSettle', { bubbles: true }));
    }, status);
  const variant = () =>
    page.evaluate(
      () => [...document.querySelector('#detail .xkr-composer').classList].find((c) => /^xkr-composer--/.test(c)) ?? null,
    );

  // The replayed idle status: the pane is asked and still answers busy.
  await pillTo('running');
  await eventually('the pane asked for the replayed status', WAIT_LIMIT, async () => asked === 1);
  await pillTo('busy');
  assert.equal(await variant(), 'xkr-composer--executing');
  // The turn ends for real.
  machine = 'running';
  await pillTo('running');
  await eventually('the ready box after the turn', WAIT_LIMIT, async () => (await variant()) === 'xkr-composer--ready');
  assert.equal(await page.locator('.xkr-composer__interrupt').count(), 0);
  assert.ok(await page.locator('#composer-input').isVisible());
  assert.equal(asked, 2);
  assert.deepEqual(failures(log).errors, []);
  await context.close();
});

test('the completion list offers commands for "/" and sessions for "@", at most 50 rows', async () => {
  const { context, page, log } = await open('?status=running');
  const asked = [];
  let lists = { commands: [{ desc: 'Review the diff', name: 'review' }, { desc: null, name: 'Release' }], commands_known: false, sessions: [] };
  await page.route('**/completions*', async (route) => {
    asked.push({ url: new URL(route.request().url()).pathname + new URL(route.request().url()).search, accept: route.request().headers().accept });
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(lists) });
  });
  await page.evaluate(() => {
    const meta = document.createElement('meta');
    meta.name = 'morvane-session';
    meta.setAttribute('data-channel', 'c1');
    document.head.appendChild(meta);
  });
  const rows = () =>
    page.evaluate(() => {
      const list = document.getElementById('composer-complete');
      if (!list || list.hidden) return null;
      return {
        role: list.getAttribute('role'),
        rows: [...list.querySelectorAll('[role="option"]')].map((o) => o.textContent),
        selected: [...list.querySelectorAll('[aria-selected="true"]')].map((o) => o.querySelector('.composer-complete__name').textContent),
        note: list.querySelector('.composer-complete__note')?.textContent ?? null,
      };
    });
  await page.focus('#composer-input');
  await page.keyboard.type('/re');
  await page.waitForFunction(() => document.getElementById('composer-complete')?.hidden === false);
  assert.deepEqual(await rows(), {
    role: 'listbox',
    rows: ['/reviewReview the diff', '/Release'],
    selected: ['/review'],
    note: null,
  });
  assert.deepEqual(asked[0], { url: '/ui/completions?channel=c1', accept: 'application/json' });
  await page.keyboard.press('ArrowDown');
  assert.deepEqual((await rows()).selected, ['/Release']);
  await page.keyboard.press('Enter');
  assert.equal(await boxValue(page), '/Release ');
  assert.equal(await rows(), null);

  // "@": every session but this one; the answer was not kept while the
  // commands were not known, so the list is asked again.
  lists = {
    commands: [],
    commands_known: true,
    sessions: ['c1', ...Array.from({ length: 60 }, (_, i) => `s${String(i).padStart(2, '0')}`)],
  };
  await page.keyboard.type('@');
  await page.waitForFunction(() => document.querySelectorAll('#composer-complete [role="option"]').length === 50);
  const many = await rows();
  assert.equal(many.rows[0], '@s00Session');
  assert.equal(many.note, '10 more. Keep typing to narrow the list.');
  assert.equal(asked.length, 2);
  await page.keyboard.type('s5');
  await page.waitForFunction(() => document.querySelectorAll('#composer-complete [role="option"]').length === 10);
  assert.equal((await rows()).note, null);
  await page.keyboard.press('Escape');
  assert.equal(await rows(), null);
  // Known commands are kept: "/" alone says there are none, without asking.
  await page.fill('#composer-input', '');
  await page.keyboard.type('/');
  await page.waitForFunction(() => document.getElementById('composer-complete')?.hidden === false);
  assert.deepEqual(await rows(), { role: 'listbox', rows: [], selected: [], note: 'This session has no commands to offer.' });
  assert.equal(asked.length, 2);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});
