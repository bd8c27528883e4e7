// The message box on the chat pages of the stand-in world, in the
// application's headless form driven by Chromium: one session of each
// status on the studio shows its box (the form's variant, or the read-only
// line), the custom program's session offers the built-in models and every
// harness to start anew, and the Codex session its own efforts. Screenshots
// of a busy and a custom session's box with an open menu for a reviewer.
//
//   node composer_world.test.mjs APP WORLD
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { NOT_YET_WRITTEN, record } from '../browser/rig.mjs';
import { appAndBrowser, chatPath, enterSignedIn } from './app_rig.mjs';

const e2e = appAndBrowser('node composer_world.test.mjs APP WORLD', { kept: true });
let rig;
let browser;
before(async () => ({ rig, browser } = await e2e.ready));

const notYetWritten = (url) => [...NOT_YET_WRITTEN].some((name) => new URL(url).pathname.endsWith(`/static/${name}`));

async function shot(page, name) {
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `composer-world-${name}.png`), animations: 'disabled' });
}

test('every status of the studio draws its message box', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  await enterSignedIn(rig, page);
  const { base, control } = rig;
  const studio = (await control('/world')).machines.find((m) => m.name === 'studio').id;
  const log = record(page);

  const boxes = {};
  for (const channel of ['warm-up', 'docs-sweep', 'fix-login-redirect', 'nightly-deps', 'old-spike', 'watch-prod', 'q1-audit']) {
    const answer = await page.goto(`${base}${chatPath(studio, channel)}`);
    assert.equal(answer.status(), 200, channel);
    await page.waitForLoadState('load');
    boxes[channel] = await page.evaluate(() => ({
      variant: [...(document.querySelector('.xkr-composer')?.classList ?? [])].find((c) => c.startsWith('xkr-composer--')) ?? null,
      readonly: document.querySelector('.composer-readonly__tag')?.textContent ?? null,
      working: document.querySelector('.cset.cset--on') !== null,
    }));
    if (channel === 'fix-login-redirect') {
      await page.click('[data-cset="sleep"] > .cset__btn');
      await shot(page, 'busy');
      await page.keyboard.press('Escape');
    }
  }
  assert.deepEqual(boxes, {
    'warm-up': { variant: 'xkr-composer--executing', readonly: null, working: true },
    'docs-sweep': { variant: 'xkr-composer--ready', readonly: null, working: true },
    'fix-login-redirect': { variant: 'xkr-composer--executing', readonly: null, working: true },
    'nightly-deps': { variant: 'xkr-composer--asleep', readonly: null, working: true },
    'old-spike': { variant: null, readonly: 'CLOSED', working: false },
    'watch-prod': { variant: null, readonly: 'OBSERVING', working: false },
    'q1-audit': { variant: null, readonly: 'HISTORICAL', working: false },
  });

  // A program of the session's own: the nine built-in models, Claude's
  // efforts and permissions, and all eight harnesses to start anew.
  await page.goto(`${base}${chatPath(studio, 'local-runner')}`);
  await page.waitForLoadState('load');
  const custom = await page.evaluate(() => ({
    models: document.querySelectorAll('select[name="model"] option[value^="claude-"]').length,
    own: document.querySelector('select[name="model"] option[value="house-7b"]')?.textContent ?? null,
    efforts: [...document.querySelectorAll('select[name="effort"] option')].map((o) => o.value),
    perm: document.querySelector('select[name="permission_mode"]') !== null,
    harness: document.querySelector('[data-cset="harness"] .cset__label')?.textContent ?? null,
    offers: document.querySelectorAll('#cset-harness-menu a[role="menuitem"]').length,
    sleep: document.querySelector('[data-cset="sleep"] .cset__label')?.textContent ?? null,
  }));
  assert.deepEqual(custom, {
    models: 9,
    own: 'house-7b (session)',
    efforts: ['inherit', 'global', 'low', 'medium', 'high', 'xhigh', 'max'],
    perm: true,
    harness: 'Custom',
    offers: 8,
    sleep: 'After 45m',
  });
  await page.click('[data-cset="harness"] > .cset__btn');
  await shot(page, 'custom');
  await page.keyboard.press('Escape');

  // Codex: its own efforts, no Permissions menu, the session's effort faced.
  await page.goto(`${base}${chatPath(studio, 'port-to-rust')}`);
  await page.waitForLoadState('load');
  const codex = await page.evaluate(() => ({
    efforts: [...document.querySelectorAll('select[name="effort"] option')].map((o) => o.value),
    perm: document.querySelector('select[name="permission_mode"]') !== null,
    effort: document.querySelector('[data-cset="effort"] .cset__label')?.textContent ?? null,
  }));
  assert.deepEqual(codex, {
    efforts: ['inherit', 'global', 'none', 'low', 'medium', 'high', 'xhigh', 'max'],
    perm: false,
    effort: 'Extra high',
  });

  assert.deepEqual(log.errors, []);
  // The box's own files load (the live streams and the rail's exchange are
  // other parts, not built yet).
  const failed = log.responses.filter(
    (r) => (r.status >= 400 || r.status === 0) && /\/static\//.test(r.url) && !notYetWritten(r.url),
  );
  assert.deepEqual(failed, []);
  await context.close();
});
