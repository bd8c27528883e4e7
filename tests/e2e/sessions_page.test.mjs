// The studio's Sessions page in the application against the stand-in world,
// driven by Chromium as a person would drive the window: the overview, Find
// sessions listing the Claude Code sessions started outside the program,
// and the New session form with a folder chosen by keyboard and Codex
// chosen and left again with the model kept; screenshots of the overview
// and the form in the light and the dark scheme.
//
//   node sessions_page.test.mjs APP WORLD
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { appAndBrowser, signIn } from './app_rig.mjs';

const e2e = appAndBrowser('node sessions_page.test.mjs APP WORLD');
let rig;
let browser;
before(async () => ({ rig, browser } = await e2e.ready));

async function shoot(page, name) {
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  // A whole-page picture from the top, with no row under the pointer: taken
  // scrolled, the pinned top bar would be drawn across the page.
  await page.evaluate(() => {
    window.scrollTo(0, 0);
    // The page's own panels scroll apart from the window.
    for (const panel of document.querySelectorAll('*')) if (panel.scrollTop > 0) panel.scrollTop = 0;
  });
  await page.mouse.move(0, 0);
  await page.screenshot({ path: join(dir, `${name}.png`), fullPage: true, animations: 'disabled' });
}

test('the studio overview, its outside sessions and the New session form', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  await signIn(rig, page);
  const { base, control } = rig;
  const studio = (await control('/world')).machines.find((m) => m.name === 'studio').id;
  const home = `${base}/tessalines/${studio}/`;

  // The overview: the figures and the ten most recent sessions.
  const shown = await page.goto(`${home}?open=1`);
  assert.equal(shown.status(), 200);
  await page.waitForSelector('.overview__recent');
  assert.equal(await page.locator('.overview__recent li').count(), 10);

  // Find sessions: the studio's outside sessions, newest first.
  await page.click('button:has-text("Find sessions")');
  await page.waitForSelector('#discover-panel table');
  const names = await page.$$eval('#discover-panel tbody tr td:nth-child(2)', (cells) => cells.map((c) => c.textContent));
  assert.deepEqual(names, ['fix-login-redirect', 'terminal-hotfix', 'spike: cache headers', '(unnamed · 2d4f6a8c)']);
  for (const colorScheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme });
    await shoot(page, `app-sessions-overview-${colorScheme}`);
  }

  // The form: a folder chosen by keyboard.
  await page.goto(`${home}?new=1`);
  await page.waitForSelector('[data-project-pick][data-pick-ready]');
  await page.fill('#project_dir', 'docs');
  await page.press('#project_dir', 'ArrowDown');
  await page.press('#project_dir', 'Enter');
  assert.equal(await page.inputValue('#project_dir'), '/home/dev/src/docs-site');
  assert.equal(await page.textContent('.project-pick__row[aria-selected="true"] .project-pick__branch'), 'at 9f3e2a1');

  // Codex and back: the model is kept.
  await page.selectOption('#model', 'claude-opus-4');
  await page.selectOption('#harness', 'codex');
  await page.waitForFunction(() => !document.querySelector('#harness-controls select[name="permission_mode"]'));
  assert.equal(await page.inputValue('#model'), 'claude-opus-4');
  await page.selectOption('#harness', 'claude-code');
  await page.waitForSelector('#harness-controls select[name="permission_mode"]');
  assert.equal(await page.inputValue('#model'), 'claude-opus-4');
  for (const colorScheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme });
    await shoot(page, `app-sessions-new-${colorScheme}`);
  }
  await context.close();
});
