// Real-browser tests of the component sheet's scopes and of the component
// script's edges: markup swapped in later, a history restore, triggers that
// have nothing to open, blank error lines, and toasts without a viewport.
// Every page is the C++ test server's /ui/gallery.
//
//   node components_review.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { record, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(2, 'node components_review.test.mjs SERVER_EXECUTABLE');

async function open(path) {
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  const log = record(page);
  await page.goto(`${rig.server.origin}${path}`);
  await page.waitForFunction(() => typeof window.TarnelUI?.init === 'function');
  return { context, page, log };
}

const active = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);

// ---- the sheet's scopes -------------------------------------------------------------

test('a light scope in a dark page and a density scope recompute what they derive', async () => {
  const { context, page } = await open('/ui/gallery');
  // The component sheet on its own: the bridge would put the page's tokens
  // in place of the sheet's own colours at every scope.
  await page.evaluate(() => {
    for (const link of document.querySelectorAll('link[href*="tarnel-ui-bridge.css"]')) link.remove();
  });
  const seen = await page.evaluate(() => {
    document.documentElement.setAttribute('data-theme', 'dark');
    const light = document.createElement('div');
    light.setAttribute('data-theme', 'light');
    const scopes = {};
    for (const density of ['compact', 'comfortable', 'spacious']) {
      const scope = document.createElement('div');
      scope.setAttribute('data-xkr-density-scope', density);
      const stack = document.createElement('div');
      stack.className = 'xkr-stack';
      scope.appendChild(stack);
      document.body.appendChild(scope);
      scopes[density] = stack;
    }
    document.body.appendChild(light);
    const root = getComputedStyle(document.documentElement);
    const inner = getComputedStyle(light);
    const prop = (style, name) => style.getPropertyValue(name).trim();
    return {
      dark: [prop(root, '--xkr-surface'), prop(root, '--xkr-accent'), prop(root, '--xkr-focus')],
      light: [prop(inner, '--xkr-surface'), prop(inner, '--xkr-accent'), prop(inner, '--xkr-focus')],
      gaps: Object.fromEntries(Object.entries(scopes).map(([k, el]) => [k, getComputedStyle(el).rowGap])),
    };
  });
  assert.deepEqual(seen.dark, ['#17171b', '#818cf8', '#818cf8']);
  assert.deepEqual(seen.light, ['#ffffff', '#4f46e5', '#4f46e5']);
  // 0.75rem times the scope's density.
  assert.deepEqual(seen.gaps, { compact: '9.6px', comfortable: '12px', spacious: '15px' });
  await context.close();
});

// ---- markup that arrives later ----------------------------------------------------

// Markup the way an htmx swap would bring it, announced with the swap event.
const SWAPPED = `
  <button type="button" class="xkr-btn" id="late-missing" data-xkr="alert-dialog-trigger" data-target="no-such-dialog">Nothing</button>
  <button type="button" class="xkr-btn" id="late-open" data-xkr="alert-dialog-trigger" data-target="late-dialog">Open</button>
  <button type="button" class="xkr-btn" id="late-open-2" data-xkr="alert-dialog-trigger" data-target="late-dialog">Open too</button>
  <dialog class="xkr-alert-dialog" id="late-dialog" data-xkr="alert-dialog" role="alertdialog" aria-labelledby="late-dialog-title">
    <div class="xkr-alert-dialog__header"><h2 class="xkr-alert-dialog__title" id="late-dialog-title">Sure?</h2></div>
    <div class="xkr-alert-dialog__footer">
      <button type="button" class="xkr-btn" id="late-keep" data-xkr-close>Keep</button>
      <button type="button" class="xkr-btn" id="late-off" disabled>Off</button>
      <button type="button" class="xkr-btn" id="late-hidden" style="display:none">Hidden</button>
      <button type="button" class="xkr-btn" id="late-drop" data-xkr-close>Drop</button>
    </div>
  </dialog>
  <span class="xkr-switch-wrap"><button type="button" class="xkr-switch" role="switch" aria-checked="false" aria-label="Late" id="late-switch" data-xkr="switch" data-name="late"><span class="xkr-switch__thumb" aria-hidden="true"></span></button><input type="hidden" name="late" value="false" class="xkr-switch__value" aria-hidden="true"></span>
  <div class="xkr-field" data-xkr="field-feedback" data-field-control="late-input">
    <label class="xkr-field__label" for="late-input">Late</label>
    <input class="xkr-input" type="text" name="late-input" id="late-input" placeholder="" value="" aria-describedby="kept-id">
    <p class="xkr-field__description">Help without an id.</p>
    <p class="xkr-field__error" role="alert">   </p>
  </div>`;

async function swapIn(page) {
  await page.evaluate((html) => {
    const box = document.createElement('div');
    box.id = 'late-box';
    box.innerHTML = html;
    document.querySelector('main, body').appendChild(box);
    document.body.dispatchEvent(new CustomEvent('htmx:afterSwap', { bubbles: true, detail: { target: box } }));
  }, SWAPPED);
}

test('swapped-in markup binds; a blank error line is no error; a trigger with nothing to open does nothing', async () => {
  const { context, page, log } = await open('/ui/gallery');
  await swapIn(page);
  const unbound = await page.evaluate(() =>
    [...document.querySelectorAll('#late-box [data-xkr]')].filter((e) => !e.hasAttribute('data-xkr-init')).map((e) => e.id),
  );
  assert.deepEqual(unbound, []);

  // The field: its description got an id of the page-wide form and is linked
  // after the control's own id; the blank error line counts for nothing.
  const field = await page.evaluate(() => {
    const input = document.getElementById('late-input');
    const wrapper = input.closest('.xkr-field');
    return {
      described: input.getAttribute('aria-describedby'),
      links: input.getAttribute('data-xkr-field-links'),
      invalid: [input.getAttribute('aria-invalid'), wrapper.classList.contains('xkr-field--invalid'), wrapper.getAttribute('data-invalid')],
      blankId: wrapper.querySelector('.xkr-field__error').id,
    };
  });
  assert.match(field.described, /^kept-id xkr-field-message-\d+$/);
  assert.equal(field.links, field.described.split(' ')[1]);
  assert.deepEqual(field.invalid, [null, false, null]);
  assert.equal(field.blankId, '');

  // The switch flips once a click.
  await page.click('#late-switch');
  assert.deepEqual(
    await page.evaluate(() => [document.getElementById('late-switch').getAttribute('aria-checked'), document.querySelector('#late-box input[name="late"]').value]),
    ['true', 'true'],
  );

  // A trigger whose target does not exist: nothing opens, nothing fails.
  await page.click('#late-missing');
  assert.equal(await page.evaluate(() => document.querySelectorAll('dialog[open]').length), 0);

  // The dialog: Tab skips the disabled and the hidden button; a second
  // trigger pressed while it is open changes nothing, so focus goes back to
  // the first one.
  await page.click('#late-open');
  assert.equal(await page.evaluate(() => document.getElementById('late-dialog').open), true);
  await page.focus('#late-keep');
  await page.keyboard.press('Tab');
  assert.equal(await active(page), 'late-drop');
  await page.keyboard.press('Tab');
  assert.equal(await active(page), 'late-keep');
  await page.evaluate(() => document.getElementById('late-open-2').click());
  await page.click('#late-drop');
  assert.equal(await page.evaluate(() => document.getElementById('late-dialog').open), false);
  assert.equal(await active(page), 'late-open');
  assert.deepEqual(log.errors, []);
  await context.close();
});

test('after a history restore every behaviour is bound again, once', async () => {
  const { context, page, log } = await open('/ui/gallery');
  await swapIn(page);
  await page.evaluate(() => document.body.dispatchEvent(new Event('htmx:historyRestore', { bubbles: true })));
  const state = await page.evaluate(() => {
    const known = Object.keys(window.TarnelUI.behaviors);
    return [...document.querySelectorAll('[data-xkr]')]
      .filter((e) => known.includes(e.getAttribute('data-xkr')) && !e.hasAttribute('data-xkr-init'))
      .map((e) => e.id || e.className);
  });
  assert.deepEqual(state, []);
  // One set of listeners: a click flips the switch once, and a close button
  // closes the dialog with one focus return.
  await page.click('#late-switch');
  assert.equal(await page.evaluate(() => document.getElementById('late-switch').getAttribute('aria-checked')), 'true');
  await page.click('#late-open');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('late-dialog').open), false);
  assert.equal(await active(page), 'late-open');
  assert.deepEqual(log.errors, []);
  await context.close();
});

// ---- toasts without a viewport ------------------------------------------------------

test('a toast without its viewport warns and draws nothing', async () => {
  const { context, page, log } = await open('/ui/gallery');
  const drawn = await page.evaluate(() => {
    document.getElementById('xkr-toast-viewport').remove();
    const before = document.querySelectorAll('.xkr-toast').length;
    const toast = window.TarnelUI.toast({ title: 'x' });
    const sonner = window.TarnelUI.sonner({ title: 'y' });
    window.dispatchEvent(new CustomEvent('xkr:sonner-toast', { detail: { title: 'z' } }));
    return [toast, sonner, document.querySelectorAll('.xkr-toast').length - before];
  });
  assert.deepEqual(drawn, [null, null, 0]);
  const warnings = log.console.filter((m) => m.type === 'warning').map((m) => m.text);
  assert.deepEqual(warnings, [
    'Toast viewport not found. Call tarnel_ui::primitives::toast::viewport() in your page.',
    'Sonner viewport not found. Call tarnel_ui::primitives::sonner::viewport(position) in your page.',
    'Sonner viewport not found. Call tarnel_ui::primitives::sonner::viewport(position) in your page.',
  ]);
  await context.close();
});
