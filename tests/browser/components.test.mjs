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
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { CLEAN, failures, notYetWritten, record, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(2, 'node components.test.mjs SERVER_EXECUTABLE');

// A fresh context and page; closed by the caller through `done`.
async function open(path, options = {}) {
  const context = await rig.browser.newContext(options);
  const page = await context.newPage();
  const log = record(page);
  await page.goto(`${rig.server.origin}${path}`);
  return { context, page, log };
}

const active = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);

// ---- the shells load cleanly ----------------------------------------------------

// Every kind of document the shells draw: the full page (with and without
// the platform bar), the page beside the rail (list and session), the
// embedded chat and its focus view.
for (const path of [
  '/ui/gallery',
  '/ui/rail',
  '/ui/shell?bars=1',
  '/ui/sessions',
  '/ui/sessions/alpha',
  '/ui/sessions/alpha/chat?embed=1',
  '/ui/sessions/alpha/focus',
]) {
  test(`${path} loads every file it names, with no failed request and no console error`, async () => {
    const { context, page, log } = await open(path);
    await page.waitForLoadState('networkidle');
    assert.deepEqual(failures(log), CLEAN);
    // Every script and sheet of the head is a versioned embedded file.
    const refs = await page.evaluate(() =>
      [...document.querySelectorAll('script[src], link[rel="stylesheet"], script[data-lib]')].map(
        (e) => e.getAttribute('src') ?? e.getAttribute('href'),
      ),
    );
    assert.ok(refs.length > 10, refs.join(' '));
    for (const ref of refs) {
      if (notYetWritten(`${rig.server.origin}${ref}`)) continue;
      assert.match(ref, /^\/ui\/static\/[^?]+\?v=[0-9a-f]{16}$/);
    }
    // The shell as served carries no inline script and no style element
    // (htmx adds its indicator style itself once it runs).
    const html = await (await page.request.get(`${rig.server.origin}${path}`)).text();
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
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  await page.addInitScript(watchToasts);
  // The clock stands still from the start: the page's timers fire only as
  // the test moves time on.
  // The clock starts an hour before its pause, so a starved machine cannot pass
  // the pause time before the pause is set (no page runs before it).
  await page.clock.install({ time: 1000 - 3600 * 1000 });
  await page.clock.pauseAt(1000);
  await page.goto(`${rig.server.origin}/ui/gallery`);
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
  // The exit starts on the page's clock; its animation runs in real time and
  // may already have ended (a loaded machine) when the events are read.
  assert.deepEqual(of(await events(), 'gallery-toast-short')[0], ['exiting', 3000]);
  // Gone by the end of the exit animation at the latest: the fast time, which
  // the page takes from the token sheet through the bridge.
  const fast = await page.evaluate(() => {
    const text = getComputedStyle(document.documentElement).getPropertyValue('--xkr-motion-fast').trim();
    return Math.round(text.endsWith('ms') ? parseFloat(text) : parseFloat(text) * 1000);
  });
  assert.ok(fast > 0 && fast <= 300, String(fast));
  await page.clock.runFor(fast);
  const short = of(await events(), 'gallery-toast-short');
  assert.equal(short.length, 2);
  assert.equal(short[1][0], 'removed');
  assert.ok(short[1][1] >= 3000 && short[1][1] <= 3000 + fast, String(short[1][1]));
  assert.equal(await page.locator('#gallery-toast-short').count(), 0);

  await page.clock.runFor(2999 - fast);
  assert.deepEqual(of(await events(), 'gallery-toast-default'), []);
  await page.clock.runFor(1);
  assert.deepEqual(of(await events(), 'gallery-toast-default')[0], ['exiting', 6000]);
  await page.clock.runFor(fast);
  assert.equal(await page.locator('#gallery-toast-default').count(), 0);

  // A time of 0 keeps the toast until it is closed; closing it twice is one dismissal.
  await page.clock.runFor(60000);
  assert.deepEqual(of(await events(), 'gallery-toast-sticky'), []);
  const close = page.locator('#gallery-toast-sticky .xkr-toast__close');
  await close.click();
  await close.evaluate((b) => b.click()).catch(() => {});
  await page.clock.runFor(fast);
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
  assert.deepEqual(failures(log), CLEAN);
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

// ---- the components in the design tokens ------------------------------------------

// Opens the gallery with the system's scheme emulated from the start, and
// then puts data-theme on the root as the case says (null: no attribute, as a
// page without the theme script has it).
async function openDressed(system, theme) {
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  const log = record(page);
  // Reduced motion: the token durations are zero, so that no transition is
  // half way when the colours are read.
  await page.emulateMedia({ colorScheme: system, reducedMotion: 'reduce' });
  await page.goto(`${rig.server.origin}/ui/gallery`);
  await page.waitForLoadState('networkidle');
  await page.evaluate((theme) => {
    const root = document.documentElement;
    if (theme === null) root.removeAttribute('data-theme');
    else root.setAttribute('data-theme', theme);
    // The switch on, so that its thumb shows the on colours.
    document.getElementById('gallery-switch').setAttribute('aria-checked', 'true');
  }, theme);
  return { context, page, log };
}

// For each [selector, property, expression]: the property's computed value on
// the element, and the value the expression resolves to on a probe placed
// beside it (so the probe sees the same tokens as the element).
function dressing(page, rows) {
  return page.evaluate((rows) => {
    const out = {};
    for (const [selector, property, expression] of rows) {
      const element = document.querySelector(selector);
      if (!element) {
        out[`${selector} ${property}`] = { missing: true };
        continue;
      }
      const probe = document.createElement('div');
      probe.style.position = 'absolute';
      probe.style.setProperty(property, expression);
      element.parentElement.appendChild(probe);
      const wanted = getComputedStyle(probe).getPropertyValue(property);
      probe.remove();
      out[`${selector} ${property}`] = { actual: getComputedStyle(element).getPropertyValue(property), wanted };
    }
    return out;
  }, rows);
}

const DRESSING = [
  ['.xkr-card', 'background-color', 'var(--surface)'],
  ['.xkr-card', 'color', 'var(--text)'],
  ['.xkr-card', 'border-top-color', 'var(--line)'],
  ['.xkr-card', 'box-shadow', 'var(--shadow-1)'],
  ['.xkr-card', 'border-top-left-radius', 'var(--radius-l)'],
  ['.xkr-card__description', 'color', 'var(--text-3)'],
  ['#gallery-general .xkr-btn--default', 'background-color', 'var(--accent)'],
  ['#gallery-general .xkr-btn--default', 'color', 'var(--on-accent)'],
  ['#gallery-general .xkr-btn--default', 'border-top-left-radius', 'var(--radius-field)'],
  ['#gallery-general .xkr-btn--default', 'height', 'var(--control-h)'],
  ['#gallery-email', 'border-top-left-radius', 'var(--radius-field)'],
  ['#gallery-email', 'background-color', 'var(--bg)'],
  ['#gallery-email-field .xkr-field__description', 'color', 'var(--text-3)'],
  ['.xkr-badge--success', 'background-color', 'color-mix(in srgb, var(--good) 14%, transparent)'],
  ['.xkr-badge--success', 'color', 'color-mix(in srgb, var(--good) 80%, var(--text))'],
  ['.xkr-badge--danger', 'background-color', 'color-mix(in srgb, var(--bad) 14%, transparent)'],
  ['.xkr-badge--accent', 'background-color', 'var(--accent-soft)'],
  ['.xkr-badge--accent', 'color', 'var(--accent-ring)'],
  ['#gallery-switch', 'background-color', 'var(--accent)'],
  ['#gallery-switch .xkr-switch__thumb', 'background-color', 'var(--on-accent)'],
  ['#gallery-switch-off', 'background-color', 'var(--line-strong)'],
  ['.xkr-toast--warning', 'border-inline-start-color', 'var(--warn)'],
  ['.xkr-toast--warning', 'background-color', 'var(--surface)'],
  ['.xkr-status-dot--destructive', 'background-color', 'var(--bad)'],
  ['.xkr-status-dot--neutral', 'background-color', 'var(--text-4)'],
];

// The card's surface, as literal colours, so that a token that failed to
// resolve (and a probe that failed with it) cannot pass for a match.
const SURFACE = { light: 'rgb(255, 255, 255)', dark: 'rgb(23, 24, 28)' };

for (const [system, theme, scheme] of [
  ['light', 'light', 'light'],
  ['light', 'dark', 'dark'],
  ['dark', 'light', 'light'],
  ['dark', null, 'dark'],
  ['light', null, 'light'],
]) {
  test(`with a ${system} system and data-theme ${theme ?? 'absent'}, the components wear the ${scheme} tokens`, async () => {
    const { context, page, log } = await openDressed(system, theme);
    const seen = await dressing(page, DRESSING);
    for (const [key, { actual, wanted, missing }] of Object.entries(seen)) {
      assert.ok(!missing, `${key}: no such element in the gallery`);
      assert.ok(wanted !== '' && wanted !== 'rgba(0, 0, 0, 0)', `${key}: the token did not resolve (${wanted})`);
      assert.equal(actual, wanted, key);
    }
    assert.equal(seen['.xkr-card background-color'].actual, SURFACE[scheme]);
    assert.equal(
      await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme),
      scheme,
    );
    assert.deepEqual(failures(log), CLEAN);
    await context.close();
  });
}

test('the system turning dark re-dresses a page without data-theme, and back', async () => {
  const { context, page } = await openDressed('light', null);
  const look = () =>
    page.evaluate(() => {
      // The theme script follows the system by putting data-theme back;
      // take it off again to see the sheets' own answer to the system.
      document.documentElement.removeAttribute('data-theme');
      return [
        getComputedStyle(document.querySelector('.xkr-card')).backgroundColor,
        getComputedStyle(document.documentElement).colorScheme,
      ];
    });
  assert.deepEqual(await look(), [SURFACE.light, 'light']);
  await page.emulateMedia({ colorScheme: 'dark' });
  assert.deepEqual(await look(), [SURFACE.dark, 'dark']);
  await page.emulateMedia({ colorScheme: 'light' });
  assert.deepEqual(await look(), [SURFACE.light, 'light']);
  await context.close();
});

test('inner theme and density scopes, and the padding factor, reach the components', async () => {
  const { context, page } = await openDressed('light', 'light');
  const seen = await page.evaluate(() => {
    const main = document.getElementById('detail') || document.body;
    const holder = document.createElement('div');
    holder.innerHTML =
      '<div data-theme="dark"><div class="xkr-card" id="t-dark-card"><div class="xkr-card__body">x</div></div></div>' +
      '<div class="xkr-stack" id="t-root-stack"><span>a</span><span>b</span></div>' +
      '<div data-xkr-density-scope="compact" class="xkr-stack" id="t-compact"><span>a</span><span>b</span></div>' +
      '<div data-xkr-density-scope="spacious"><div class="xkr-card"><div class="xkr-card__body" id="t-spacious-body">x</div></div></div>' +
      '<div style="--pad-factor: 2"><div data-xkr-density-scope="compact" class="xkr-stack" id="t-padded"><span>a</span><span>b</span></div></div>';
    main.appendChild(holder);
    const gap = (id) => getComputedStyle(document.getElementById(id)).rowGap;
    const before = {
      darkScopeCard: getComputedStyle(document.getElementById('t-dark-card')).backgroundColor,
      rootGap: gap('t-root-stack'),
      compactGap: gap('t-compact'),
      paddedGap: gap('t-padded'),
      spaciousPadding: getComputedStyle(document.getElementById('t-spacious-body')).paddingTop,
      cardPadding: getComputedStyle(document.querySelector('.xkr-card__body')).paddingTop,
    };
    // The organisation's look sets the padding factor on the root.
    document.documentElement.style.setProperty('--pad-factor', '1.5');
    const after = {
      rootGap: gap('t-root-stack'),
      cardPadding: getComputedStyle(document.querySelector('.xkr-card__body')).paddingTop,
    };
    return { before, after };
  });
  assert.deepEqual(seen, {
    before: {
      // The tokens of the page are light, so a dark-labelled region does not
      // keep the component sheet's own dark palette.
      darkScopeCard: SURFACE.light,
      rootGap: '12px',
      compactGap: '9.6px',
      paddedGap: '19.2px',
      spaciousPadding: '20px',
      cardPadding: '16px',
    },
    after: { rootGap: '18px', cardPadding: '24px' },
  });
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
