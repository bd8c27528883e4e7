// The session head's actions in chromium, on the chat page that the test
// server draws over the contract from a relay machine on loopback ("demo":
// a running session with two open permission requests; its pins, answers,
// fork turns and card lists are scripted, a rename is refused as taken and a
// delete finds no session). The Pin form changes in place (and turns back,
// sent once, when anything but its JSON answers), the fork link
// opens its dialog and loads the turns, the key "a" reaches a card's reason,
// a reason being typed survives the panel's refresh, a hidden tab holds the
// panel's ask, an answer leaves its note and takes its card away, the
// delete's failure toast lands in the toast area, and the rename's refusal
// shows the form again. A screenshot of the permission panel after the
// answer is written to $TESSALINE_BROWSER_ARTIFACTS
// (session-actions-answered.png).
//
//   node session_actions.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { CLEAN, failures, navigation, record, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(2, 'node session_actions.test.mjs SERVER_EXECUTABLE');
const CHAT = '/ui/m/sessions/demo/chat';

async function open() {
  const context = await rig.browser.newContext({ viewport: { width: 1400, height: 900 }, reducedMotion: 'reduce' });
  const page = await context.newPage();
  const log = record(page);
  const answer = await page.goto(`${rig.server.origin}${CHAT}`);
  assert.equal(answer.status(), 200);
  await page.waitForFunction(() => typeof window.htmx === 'object' && !!window.TessalineApp && !!window.TarnelUI);
  // A mark that a full load would wipe out.
  await page.evaluate(() => {
    window.__stayed = true;
  });
  return { context, page, log };
}

// The failures of a page but the answer that fails on purpose and the
// console's notes of it.
function cleanBut(log, part) {
  return failures({
    ...log,
    responses: log.responses.filter((r) => !r.url.includes(part)),
    console: log.console.filter((m) => !(m.url ?? '').includes(part) && !m.text.includes(part)),
  });
}

test('Pin changes in place on every Pin form of the page, without a reload', async () => {
  const { context, page, log } = await open();
  const sent = [];
  page.on('request', (request) => {
    if (request.url().endsWith('/_pin')) sent.push(request.headers()['x-tessaline-pin']);
  });
  const state = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('form[data-pin-form]')].map((form) => ({
        pressed: form.querySelector('button').getAttribute('aria-pressed'),
        next: form.querySelector('input[name="pinned"]').value,
      })),
    );
  // The page's first paint leaves the session head for a second request,
  // and the Pin forms come with it.
  await page.waitForFunction(() => document.querySelectorAll('form[data-pin-form]').length === 2);
  assert.deepEqual(await state(), [
    { pressed: 'false', next: '1' },
    { pressed: 'false', next: '1' },
  ]);
  const pinned = page.waitForResponse((r) => r.url().endsWith('/_pin'));
  await page.locator('form[data-pin-form] button:visible').first().click();
  assert.equal((await pinned).status(), 200);
  assert.deepEqual(await (await pinned).json(), { pinned: true });
  await page.waitForFunction(() =>
    [...document.querySelectorAll('form[data-pin-form] button')].every((b) => b.getAttribute('aria-pressed') === 'true'),
  );
  assert.deepEqual(await state(), [
    { pressed: 'true', next: '0' },
    { pressed: 'true', next: '0' },
  ]);
  const classes = await page.evaluate(() =>
    [...document.querySelectorAll('form[data-pin-form] button')].map((b) => b.className),
  );
  assert.deepEqual(classes, ['view-switch__link view-switch__link--action view-switch__link--active', 'head-pin__btn head-pin__btn--pinned']);
  assert.deepEqual(sent, ['1']);
  assert.equal(await page.evaluate(() => window.__stayed), true);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

// Any answer but the pin's JSON (here the host's page for a machine that
// does not answer) turns every Pin form back and says so in a toast: the
// pin is not posted again, which would send it twice. Only a 401 (the
// sign-in lapsed, the pin never arrived) or a redirect posts the form as a
// page.
test('Pin answered by a page turns back with a toast and is sent once; a 401 posts the form as a page', async () => {
  const { context, page, log } = await open();
  const sent = [];
  page.on('request', (request) => {
    if (request.url().endsWith('/_pin')) sent.push(request.headers()['x-tessaline-pin']);
  });
  const pressed = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('form[data-pin-form] button')].map((b) => b.getAttribute('aria-pressed')),
    );
  await page.waitForFunction(() => document.querySelectorAll('form[data-pin-form]').length === 2);
  let answer = { status: 503, contentType: 'text/html; charset=utf-8', body: '<!DOCTYPE html><p>Not answering.</p>' };
  await page.route('**/_pin', (route) =>
    route.request().headers()['x-tessaline-pin'] === '1' ? route.fulfill(answer) : route.continue(),
  );
  const refused = page.waitForResponse((r) => r.url().endsWith('/_pin'));
  await page.locator('form[data-pin-form] button:visible').first().click();
  assert.equal((await refused).status(), 503);
  const toast = page.locator('#xkr-toast-viewport .xkr-toast--danger');
  await toast.waitFor({ state: 'visible' });
  const box = await toast.boundingBox();
  assert.ok(box && box.width > 0 && box.height > 0);
  assert.equal(await toast.locator('.xkr-toast__title').textContent(), 'The pin didn\u2019t change. Try again in a moment.');
  assert.deepEqual(await pressed(), ['false', 'false']);
  assert.deepEqual(sent, ['1']);
  assert.equal(await page.evaluate(() => window.__stayed), true);
  assert.deepEqual(cleanBut(log, '/_pin'), CLEAN);

  // Signed out: the form goes as a page, once, and the machine takes it.
  answer = { status: 401, contentType: 'text/plain', body: 'Sign in again.' };
  const posted = await navigation(
    page,
    (r) => r.url().endsWith('/_pin') && r.method() === 'POST',
    () => page.locator('form[data-pin-form] button:visible').first().click(),
  );
  assert.equal(posted.headers()['x-tessaline-pin'], undefined);
  assert.equal(new URLSearchParams(posted.postData()).get('pinned'), '1');
  assert.deepEqual(sent, ['1', '1', undefined]);
  assert.equal(await page.evaluate(() => window.__stayed), undefined);
  await context.close();
});

test('the fork link opens the dialog with its name field focused and loads the turns once', async () => {
  const { context, page, log } = await open();
  const picker = page.waitForResponse((r) => r.url().includes('/fork?picker=1'));
  await page.locator('[data-fork-dialog]:visible').first().click();
  await page.waitForFunction(() => document.getElementById('fork-session-dialog').open);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('name')), 'name');
  assert.equal((await picker).status(), 200);
  await page.waitForFunction(() => !document.querySelector('#fork-form-dialog-turn').hasAttribute('hx-get'));
  const options = await page.evaluate(() =>
    [...document.querySelectorAll('#fork-form-dialog-turn option')].map((o) => o.textContent),
  );
  assert.deepEqual(options, ['Whole conversation', 'Turn 1 \u2014 Draw the chat page', 'Turns 2\u20133 \u2014 Now the pictures']);
  assert.equal(await page.evaluate(() => window.__stayed), true);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('the key a, a reason carried over a refresh, a hidden tab holding the ask, and an answer', async () => {
  const { context, page, log } = await open();
  const asked = [];
  page.on('request', (request) => {
    if (new URL(request.url()).pathname.endsWith('/permissions')) asked.push(request.url());
  });
  const reasons = await page.evaluate(() =>
    [...document.querySelectorAll('.permission-card__deny input[name="message"]')].map((i) => i.id),
  );
  assert.deepEqual(reasons, ['permission-reason-p-bash', 'permission-reason-p-edit']);

  // "a" goes to the first card's reason; typed keys then stay in it.
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await page.keyboard.press('a');
  assert.equal(await page.evaluate(() => document.activeElement.id), reasons[0]);
  await page.keyboard.type('not now');
  assert.equal(await page.inputValue(`#${reasons[0]}`), 'not now');

  // The same cards again: nothing is swapped (a mark set on a card before
  // the ask is still there after it), the reason and its focus stay.
  await page.evaluate(() => {
    document.querySelector('#pending-permissions .permission-card').__kept = true;
  });
  const same = page.waitForResponse((r) => new URL(r.url()).pathname.endsWith('/permissions'));
  await page.evaluate(() => window.TessalineApp.permissionsChanged());
  await same;
  await page.waitForFunction(() => !document.querySelector('#pending-permissions.htmx-request'));
  assert.equal(await page.evaluate(() => document.querySelector('#pending-permissions .permission-card').__kept), true);
  assert.equal(await page.inputValue(`#${reasons[0]}`), 'not now');
  assert.equal(await page.evaluate(() => document.activeElement.id), reasons[0]);

  // A hidden tab asks nothing: htmx gets as far as its send only when shown
  // again, and then once. Counted in the page, as the ask is decided there.
  const count = asked.length;
  const held = await page.evaluate(() => {
    window.__panelSends = 0;
    document.getElementById('pending-permissions').addEventListener('htmx:beforeSend', () => {
      window.__panelSends += 1;
    });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    window.TessalineApp.permissionsChanged();
    return window.__panelSends;
  });
  assert.equal(held, 0);
  const shown = page.waitForResponse((r) => new URL(r.url()).pathname.endsWith('/permissions'));
  const sends = await page.evaluate(() => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
    document.dispatchEvent(new Event('visibilitychange'));
    return window.__panelSends;
  });
  assert.equal(sends, 1);
  await shown;
  assert.equal(asked.length, count + 1);
  assert.equal(await page.evaluate(() => window.__panelSends), 1);

  // A reason typed in the second card survives the refresh that the answer
  // to the first card brings; the note stays beside the list.
  await page.fill(`#${reasons[1]}`, 'keep this');
  await page.evaluate((id) => document.getElementById(id).setSelectionRange(1, 3), reasons[1]);
  await page.locator('.permission-card').first().locator('button', { hasText: 'Allow once' }).click();
  await page.waitForFunction(() => document.getElementById('permission-feedback').textContent.includes('Allowed once.'));
  await page.waitForFunction(() => document.querySelectorAll('#pending-permissions .permission-card').length === 1);
  assert.equal(await page.inputValue(`#${reasons[1]}`), 'keep this');
  const caret = await page.evaluate((id) => {
    const input = document.getElementById(id);
    return [input.selectionStart, input.selectionEnd];
  }, reasons[1]);
  assert.deepEqual(caret, [1, 3]);
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (dir) {
    mkdirSync(dir, { recursive: true });
    await page.locator('.permission-panel').screenshot({ path: join(dir, 'session-actions-answered.png') });
  }
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('a failed delete puts the server toast into the toast area and the page stays', async () => {
  const { context, page, log } = await open();
  await page.locator('[data-target="delete-session-dialog"]:visible').first().click();
  await page.waitForFunction(() => document.getElementById('delete-session-dialog').open);
  const refused = page.waitForResponse((r) => r.url().endsWith('/_delete'));
  await page.click('#delete-session-dialog .xkr-btn--danger');
  assert.equal((await refused).status(), 500);
  await page.waitForSelector('#xkr-toast-viewport #toast-error');
  const toast = await page.evaluate(() => document.querySelector('#xkr-toast-viewport #toast-error .xkr-toast__title').textContent);
  assert.equal(toast, 'Delete failed: Session not found: demo');
  assert.equal(await page.evaluate(() => window.__stayed), true);
  assert.ok(await page.evaluate(() => !!document.querySelector('.detail__head')));
  assert.deepEqual(log.errors, []);
  assert.deepEqual(cleanBut(log, '/_delete'), CLEAN);
  await context.close();
});

test('a failed htmx post without a toast of its own gets the script toast with its status', async () => {
  const { context, page } = await open();
  await page.route('**/_delete', (route) =>
    route.fulfill({ status: 502, contentType: 'text/plain', body: 'The machine did not answer.\n\nmore' }),
  );
  await page.locator('[data-target="delete-session-dialog"]:visible').first().click();
  await page.click('#delete-session-dialog .xkr-btn--danger');
  await page.waitForSelector('#xkr-toast-viewport .xkr-toast--danger');
  const shown = await page.evaluate(() => ({
    title: document.querySelector('#xkr-toast-viewport .xkr-toast__title').textContent,
    details: document.querySelector('#xkr-toast-viewport .err-body').textContent,
  }));
  assert.deepEqual(shown, { title: 'The machine did not answer.', details: 'HTTP status: 502' });
  await context.close();
});

test('a rename refused as taken shows the form again with the typed name', async () => {
  const { context, page } = await open();
  await page.click('#session-name a:has-text("Rename")');
  await page.waitForSelector('form#session-name');
  assert.equal(await page.inputValue('#rename-channel'), 'demo');
  await page.fill('#rename-channel', 'notes');
  const refused = page.waitForResponse((r) => r.url().endsWith('/_rename') && r.request().method() === 'POST');
  await page.click('form#session-name button[type="submit"]');
  assert.equal((await refused).status(), 409);
  await page.waitForSelector('p[role="alert"]');
  assert.equal(await page.textContent('p[role="alert"]'), 'A session with that name already exists.');
  assert.equal(await page.textContent('form#session-name details p'), 'Channel already occupied: notes');
  assert.equal(await page.inputValue('#rename-channel'), 'notes');
  await context.close();
});

test('a failed htmx post whose body is a success toast puts it into the toast area unchanged', async () => {
  const { context, page } = await open();
  const toast = '<div data-toast="success" id="toast-own" class="xkr-toast"><p>Saved elsewhere.</p></div>';
  await page.route('**/_delete', (route) => route.fulfill({ status: 500, contentType: 'text/html', body: toast }));
  await page.locator('[data-target="delete-session-dialog"]:visible').first().click();
  await page.click('#delete-session-dialog .xkr-btn--danger');
  await page.waitForSelector('#xkr-toast-viewport #toast-own');
  assert.equal(await page.evaluate(() => document.querySelector('#toast-own').outerHTML), toast);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#xkr-toast-viewport .xkr-toast--danger').length), 0);
  await context.close();
});

test("the permission panel's ask that ends at another channel reloads the page under that name", async () => {
  const { context, page } = await open();
  await page.route('**/sessions/demo/permissions*', (route) =>
    route.fulfill({ status: 302, headers: { location: '/ui/m/sessions/demo-renamed/permissions' } }),
  );
  await page.route('**/sessions/demo-renamed/permissions*', (route) =>
    route.fulfill({ status: 200, contentType: 'text/html', body: '' }),
  );
  await page.route('**/sessions/demo-renamed/chat*', (route) =>
    route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html><title>renamed</title>' }),
  );
  // The session's stream may have asked for the cards before the routes
  // were in place, and htmx drops a panel's ask while one is under way: the
  // event goes out once that ask has ended (any later ask is routed too).
  await page.waitForFunction(() => !document.getElementById('pending-permissions').classList.contains('htmx-request'));
  await page.evaluate(() => window.htmx.trigger(document.body, 'permissions-changed'));
  await page.waitForURL('**/ui/m/sessions/demo-renamed/chat');
  await context.close();
});

test("the stream's context change asks for the context fragment", async () => {
  const { context, page, log } = await open();
  await page.waitForFunction(() => window.tessalineSseLifecycle && window.tessalineSseLifecycle.source());
  const asked = page.waitForRequest((r) => r.url().includes('/_context'));
  await page.evaluate(() => {
    const source = window.tessalineSseLifecycle.source();
    source.dispatchEvent(new MessageEvent('ctx_update', { data: '' }));
  });
  const request = await asked;
  assert.equal(request.method(), 'GET');
  assert.match(new URL(request.url()).pathname, /\/ui\/m\/sessions\/demo\/_context$/);
  assert.deepEqual(log.errors, []);
  await context.close();
});

test('an open view menu stays inside the window, also after the window shrinks', async () => {
  const { context, page } = await open();
  await page.setViewportSize({ width: 1400, height: 420 });
  const more = page.locator('details.view-switch__more').first();
  await more.locator('summary').click();
  // The menu is fitted on the details' toggle event, a task after the click.
  await page.waitForFunction(
    () => document.querySelector('details.view-switch__more[open] .view-switch__menu')?.style.maxHeight !== '',
  );
  const fits = () =>
    page.evaluate(() => {
      const menu = document.querySelector('details.view-switch__more[open] .view-switch__menu');
      const box = menu.getBoundingClientRect();
      return { inside: box.bottom <= window.innerHeight, limited: menu.style.maxHeight !== '' };
    });
  assert.deepEqual(await fits(), { inside: true, limited: true });
  // A window that leaves the menu 60 px below its top: the menu gets what is
  // left of them but a margin of 8.
  const top = await page.evaluate(
    () => document.querySelector('details.view-switch__more[open] .view-switch__menu').getBoundingClientRect().top,
  );
  await page.setViewportSize({ width: 1400, height: Math.ceil(top) + 60 });
  await page.waitForFunction(() => {
    const menu = document.querySelector('details.view-switch__more[open] .view-switch__menu');
    return menu.getBoundingClientRect().bottom <= window.innerHeight;
  });
  assert.deepEqual(await fits(), { inside: true, limited: true });
  await context.close();
});
