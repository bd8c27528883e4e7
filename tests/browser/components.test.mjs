// Real-browser tests of the markup components and the document shells: the
// component script's behaviours (dialogs, switch, toasts, field feedback
// across an htmx swap), the shells loading cleanly, and keyboard reach. The
// pages come from the C++ test server: /ui/gallery draws every component in
// the full page, /ui/rail is the full page beside the session rail.
//
//   node components.test.mjs SERVER_EXECUTABLE
//
// Screenshots of the gallery in the light and the dark scheme are written to
// $TESSALINE_BROWSER_ARTIFACTS (the build's browser-artifacts/ under CTest)
// for a reviewer to look at; they are not compared.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, record, startServer } from './rig.mjs';

const executable = process.argv[2];
if (!executable) {
  console.error('usage: node components.test.mjs SERVER_EXECUTABLE');
  process.exit(2);
}

let server;
let browser;

before(async () => {
  server = await startServer(executable);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// A fresh context and page; closed by the caller through `done`.
async function open(path, options = {}) {
  const context = await browser.newContext(options);
  const page = await context.newPage();
  const log = record(page);
  await page.goto(`${server.origin}${path}`);
  return { context, page, log };
}

const active = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);

// Files the shells name whose page scripts and sheets are not part of the
// embedded table yet (the boot script, the token and app sheets, the shell
// and island scripts). They are linked unversioned and answer 404; these
// exact names, and nothing else, are let through until they arrive.
const KNOWN_MISSING = new Set([
  'boot.js',
  'tokens.css',
  'tarnel-ui-bridge.css',
  'tessaline.css',
  'reply-widgets.css',
  'shell-pre-paint.js',
  'popout.js',
  'shell-receiver.js',
  'accent.js',
  'app.js',
  'islands/cache-beep.js',
  'islands/mermaid.js',
  'islands/reply-widgets.js',
  'islands/pane-nav.js',
  'islands/live-replies.js',
]);

const knownMissing = (url) => {
  const m = /^https?:\/\/[^/]+\/ui\/static\/([^?]+)$/.exec(url);
  return m !== null && KNOWN_MISSING.has(m[1]);
};

function failures(log) {
  return {
    responses: log.responses.filter((r) => (r.status >= 400 || r.status === 0) && !knownMissing(r.url)),
    errors: log.errors,
    console: log.console.filter(
      (m) => m.type === 'error' && !(m.text.startsWith('Failed to load resource') && knownMissing(m.url)),
    ),
  };
}

// ---- the shells load cleanly ----------------------------------------------------

for (const path of ['/ui/gallery', '/ui/rail']) {
  test(`${path} loads every file it names, with no failed request and no console error`, async () => {
    const { context, page, log } = await open(path);
    await page.waitForLoadState('networkidle');
    assert.deepEqual(failures(log), { responses: [], errors: [], console: [] });
    // Every script and sheet of the head is a versioned embedded file.
    const refs = await page.evaluate(() =>
      [...document.querySelectorAll('script[src], link[rel="stylesheet"], script[data-lib]')].map(
        (e) => e.getAttribute('src') ?? e.getAttribute('href'),
      ),
    );
    assert.ok(refs.length > 10, refs.join(' '));
    for (const ref of refs) {
      if (knownMissing(`${server.origin}${ref}`)) continue;
      assert.match(ref, /^\/ui\/static\/[^?]+\?v=[0-9a-f]{16}$/);
    }
    // The shell as served carries no inline script and no style element
    // (htmx adds its indicator style itself once it runs).
    const html = await (await page.request.get(`${server.origin}${path}`)).text();
    assert.doesNotMatch(html, /<script(?![^>]*\ssrc=)[^>]*>/);
    assert.doesNotMatch(html, /<style[\s>]/);
    // The component script ran and bound the page.
    assert.equal(await page.evaluate(() => typeof window.TarnelUI?.init), 'function');
    await context.close();
  });
}

// ---- dialogs ----------------------------------------------------------------------

test('the alert dialog traps focus, closes on Escape and its buttons, stays on a backdrop click, and gives focus back', async () => {
  const { context, page, log } = await open('/ui/gallery');
  const dialog = page.locator('#gallery-dialog');
  const isOpen = () => dialog.evaluate((d) => d.open);

  await page.click('#gallery-dialog-open');
  assert.equal(await isOpen(), true);
  assert.equal(await active(page), 'gallery-dialog-cancel');
  // Tab and Shift+Tab wrap between the first and the last control.
  await page.keyboard.press('Tab');
  assert.equal(await active(page), 'gallery-dialog-ok');
  await page.keyboard.press('Tab');
  assert.equal(await active(page), 'gallery-dialog-cancel');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await active(page), 'gallery-dialog-ok');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await active(page), 'gallery-dialog-cancel');

  // A click on the backdrop leaves an alert dialog open.
  await page.mouse.click(3, 3);
  assert.equal(await isOpen(), true);

  await page.keyboard.press('Escape');
  assert.equal(await isOpen(), false);
  assert.equal(await active(page), 'gallery-dialog-open');

  // Its own buttons close it too, with the same focus return.
  await page.click('#gallery-dialog-open');
  await page.click('#gallery-dialog-ok');
  assert.equal(await isOpen(), false);
  assert.equal(await active(page), 'gallery-dialog-open');
  assert.deepEqual(log.errors, []);
  await context.close();
});

test('a general dialog closes on a backdrop click and gives focus back', async () => {
  const { context, page } = await open('/ui/gallery');
  const dialog = page.locator('#gallery-general');
  await page.click('#gallery-general-open');
  assert.equal(await dialog.evaluate((d) => d.open), true);
  // A click inside the dialog's box is not a backdrop click.
  await dialog.click({ position: { x: 4, y: 4 } });
  assert.equal(await dialog.evaluate((d) => d.open), true);
  await page.mouse.click(3, 3);
  assert.equal(await dialog.evaluate((d) => d.open), false);
  assert.equal(await active(page), 'gallery-general-open');
  await context.close();
});

// ---- toasts -----------------------------------------------------------------------

// Every toast's binding, dismissal and removal, stamped with the page's
// (fake) clock as it happens.
function watchToasts() {
  window.__toasts = [];
  const stamp = (id, what) => window.__toasts.push({ id, what, at: Date.now() });
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === 'attributes' && r.target.getAttribute('data-xkr') === 'toast' && r.target.hasAttribute(r.attributeName)) {
        stamp(r.target.id, r.attributeName === 'data-xkr-init' ? 'bound' : 'exiting');
      }
      for (const node of r.removedNodes ?? []) {
        if (node.nodeType === 1 && node.getAttribute('data-xkr') === 'toast') stamp(node.id, 'removed');
      }
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-xkr-init', 'data-xkr-exiting'] });
}

async function toastPage() {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.addInitScript(watchToasts);
  // The clock stands still from the start: the page's timers fire only as
  // the test moves time on.
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await page.goto(`${server.origin}/ui/gallery`);
  const events = () => page.evaluate(() => window.__toasts);
  const bound = (await events()).filter((e) => e.what === 'bound');
  assert.deepEqual(bound.map((e) => [e.id, e.at]).sort(), [
    ['gallery-toast-default', 1000],
    ['gallery-toast-short', 1000],
    ['gallery-toast-sticky', 1000],
  ]);
  return { context, page, events };
}

const of = (events, id) => events.filter((e) => e.id === id && e.what !== 'bound').map((e) => [e.what, e.at]);

test('toasts leave on their times: 2 s as written, 5 s without a time, never with 0', async () => {
  const { context, page, events } = await toastPage();
  await page.clock.runFor(1999);
  assert.deepEqual((await events()).filter((e) => e.what !== 'bound'), []);
  await page.clock.runFor(1);
  assert.deepEqual(of(await events(), 'gallery-toast-short'), [['exiting', 3000]]);
  // Gone by the end of the exit animation (the fast time, 0.1 s) at the latest.
  await page.clock.runFor(100);
  const short = of(await events(), 'gallery-toast-short');
  assert.equal(short.length, 2);
  assert.equal(short[1][0], 'removed');
  assert.ok(short[1][1] >= 3000 && short[1][1] <= 3100, String(short[1][1]));
  assert.equal(await page.locator('#gallery-toast-short').count(), 0);

  await page.clock.runFor(2899);
  assert.deepEqual(of(await events(), 'gallery-toast-default'), []);
  await page.clock.runFor(1);
  assert.deepEqual(of(await events(), 'gallery-toast-default'), [['exiting', 6000]]);
  await page.clock.runFor(100);
  assert.equal(await page.locator('#gallery-toast-default').count(), 0);

  // A time of 0 keeps the toast until it is closed; closing it twice is one dismissal.
  await page.clock.runFor(60000);
  assert.deepEqual(of(await events(), 'gallery-toast-sticky'), []);
  const close = page.locator('#gallery-toast-sticky .xkr-toast__close');
  await close.click();
  await close.evaluate((b) => b.click()).catch(() => {});
  await page.clock.runFor(100);
  assert.deepEqual(of(await events(), 'gallery-toast-sticky').map(([what]) => what), ['exiting', 'removed']);
  await context.close();
});

test('a toast the pointer has been on stays for good', async () => {
  const { context, page, events } = await toastPage();
  await page.clock.runFor(1000);
  await page.hover('#gallery-toast-default');
  await page.mouse.move(3, 3);
  await page.clock.runFor(30000);
  assert.deepEqual(of(await events(), 'gallery-toast-default'), []);
  assert.equal(await page.locator('#gallery-toast-default').isVisible(), true);
  await context.close();
});

test('a toast drawn by the script comes and goes like a server one, its texts as plain text', async () => {
  const { context, page, events } = await toastPage();
  await page.evaluate(() => {
    const t = window.TarnelUI.toast({ title: '<b>x</b>', description: 'd', variant: 'danger', duration_ms: 1500 });
    t.id = 'scripted';
  });
  const scripted = page.locator('#scripted');
  assert.equal(await scripted.locator('.xkr-toast__title').textContent(), '<b>x</b>');
  assert.equal(await scripted.getAttribute('role'), 'alert');
  await page.clock.runFor(1500);
  assert.deepEqual(of(await events(), 'scripted')[0], ['exiting', 2500]);
  await context.close();
});

// ---- switch -----------------------------------------------------------------------

test('the switch flips on click and on Space, its hidden value with it; a disabled one does not', async () => {
  const { context, page } = await open('/ui/gallery');
  const state = (id) =>
    page.evaluate((id) => {
      const button = document.getElementById(id);
      let value = button.nextElementSibling;
      while (value && !value.classList.contains('xkr-switch__value')) value = value.nextElementSibling;
      return [button.getAttribute('aria-checked'), value?.value];
    }, id);
  assert.deepEqual(await state('gallery-switch'), ['false', 'false']);
  await page.click('#gallery-switch');
  assert.deepEqual(await state('gallery-switch'), ['true', 'true']);
  await page.focus('#gallery-switch');
  await page.keyboard.press('Space');
  assert.deepEqual(await state('gallery-switch'), ['false', 'false']);
  await page.keyboard.press('Enter');
  assert.deepEqual(await state('gallery-switch'), ['true', 'true']);

  const before = await state('gallery-switch-off');
  await page.click('#gallery-switch-off', { force: true });
  await page.evaluate(() => {
    const b = document.getElementById('gallery-switch-off');
    b.focus();
    b.dispatchEvent(new KeyboardEvent('keydown', { code: 'Space', key: ' ', bubbles: true }));
  });
  assert.deepEqual(await state('gallery-switch-off'), before);
  await context.close();
});

// ---- field feedback ---------------------------------------------------------------

test('field feedback links its lines and follows the error line across htmx swaps', async () => {
  const { context, page, log } = await open('/ui/gallery');
  const field = () =>
    page.evaluate(() => {
      const wrapper = document.querySelector('#gallery-email-field .xkr-field');
      const input = document.getElementById('gallery-email');
      const ids = (input.getAttribute('aria-describedby') || '').split(/\s+/).filter(Boolean);
      return {
        bound: wrapper.hasAttribute('data-xkr-init'),
        invalidClass: wrapper.classList.contains('xkr-field--invalid'),
        ariaInvalid: input.getAttribute('aria-invalid'),
        described: ids.map((id) => document.getElementById(id)?.className ?? `missing ${id}`),
      };
    });
  // The browser's own e-mail check would stop the form before htmx sends
  // it; the server's check is the one under test here.
  const submit = async (value) => {
    await page.evaluate(() => (document.getElementById('gallery-swap-form').noValidate = true));
    await page.fill('#gallery-email', value);
    await Promise.all([
      page.waitForResponse((r) => r.url().endsWith('/ui/gallery/field') && r.status() === 200),
      page.click('#gallery-swap-form button[type="submit"]'),
    ]);
    // The new field is in and settled.
    await page.waitForFunction(() => {
      const w = document.querySelector('#gallery-email-field .xkr-field');
      return w && w.hasAttribute('data-xkr-init') && !document.querySelector('.htmx-settling, .htmx-swapping');
    });
  };

  const plain = { bound: true, invalidClass: false, ariaInvalid: null, described: ['xkr-field__description'] };
  assert.deepEqual(await field(), plain);
  await submit('not an address');
  assert.deepEqual(await field(), {
    bound: true,
    invalidClass: true,
    ariaInvalid: 'true',
    described: ['xkr-field__description', 'xkr-field__error'],
  });
  await submit('me@example.com');
  assert.deepEqual(await field(), plain);
  await submit('again');
  assert.equal((await field()).ariaInvalid, 'true');
  assert.deepEqual(failures(log), { responses: [], errors: [], console: [] });
  await context.close();
});

// ---- keyboard ---------------------------------------------------------------------

// Tabs through the page from its start until focus comes round again;
// answers the ids (or a description) of every element reached, in order.
async function tabRound(page, limit) {
  const reached = [];
  await page.evaluate(() => document.activeElement?.blur());
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press('Tab');
    const key = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      if (!el.dataset.tabMark) el.dataset.tabMark = String(Math.random());
      return el.dataset.tabMark;
    });
    if (key === null || reached.includes(key)) break;
    reached.push(key);
  }
  return reached;
}

test('keyboard users reach every control of the gallery in tab order', async () => {
  const { context, page } = await open('/ui/gallery');
  const reached = await tabRound(page, 300);
  // Every control a pointer can use: enabled, rendered and visible (not in a
  // closed dialog, nor in a closed disclosure, whose summary is the stop).
  const missed = await page.evaluate((reached) => {
    const controls = document.querySelectorAll(
      'a[href], button, input:not([type="hidden"]), select, textarea, summary, [tabindex]:not([tabindex="-1"])',
    );
    const out = [];
    for (const el of controls) {
      if (el.disabled || el.closest('dialog:not([open])') || el.closest('[inert]')) continue;
      if (!el.checkVisibility({ checkVisibilityCSS: true, contentVisibilityAuto: true })) continue;
      if (!reached.includes(el.dataset.tabMark)) out.push(el.outerHTML.slice(0, 120));
    }
    return out;
  }, reached);
  assert.deepEqual(missed, []);
  await context.close();
});

test('the skip link is the first stop and leads into the content', async () => {
  const { context, page } = await open('/ui/rail');
  await page.keyboard.press('Tab');
  const link = await page.evaluate(() => [document.activeElement.className, document.activeElement.textContent]);
  assert.deepEqual(link, ['skip-link', 'Skip to content']);
  // The focused skip link is on screen, not left off to the side.
  const box = await page.locator('.skip-link').boundingBox();
  assert.ok(box && box.x >= 0 && box.y >= 0 && box.width > 0, JSON.stringify(box));
  await page.keyboard.press('Enter');
  assert.equal(await active(page), 'detail');
  await page.keyboard.press('Tab');
  assert.equal(await active(page), 'rail-first');
  await context.close();
});

// ---- screenshots for review -------------------------------------------------------

test('screenshots of the gallery in the light and the dark scheme', async () => {
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  for (const colorScheme of ['light', 'dark']) {
    const { context, page } = await open('/ui/gallery', { colorScheme, viewport: { width: 1280, height: 900 } });
    await page.waitForLoadState('networkidle');
    assert.equal(await page.getAttribute('html', 'data-theme'), colorScheme);
    await page.screenshot({ path: join(dir, `gallery-${colorScheme}.png`), fullPage: true, animations: 'disabled' });
    await context.close();
  }
});
