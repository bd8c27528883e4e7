// Every page the stand-in world can show in the application, as a person
// meets it, checked for being styled, in Chromium, light and dark: the
// sign-in and code pages, the machine list, a machine's home with its
// sharing, the chat page, the flows, a machine's refusal, a page that is not
// found and one not available yet. On each page:
//
// - no element is wider than the viewport (nothing scrolls sideways);
// - no icon draws larger than 48 px;
// - no link keeps the browser's default colour;
// - every class the markup uses has a rule in the sheets the page loaded,
//   but for the few classes that only scripts look for (HOOKS).
//
// A screenshot of each page in each scheme is saved as an artifact.
//
//   node app_style.test.mjs APP WORLD ARTIFACTS
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { WAIT_LIMIT, launchPageBrowser } from '../browser/rig.mjs';
import { chatPath, eventually, startApp } from './app_rig.mjs';
import { DEFAULT_LINKS, HOOKS, LIBRARY_DRAWINGS, audit } from './page_audit.mjs';

const [app, world, artifacts] = process.argv.slice(2);
if (!app || !world || !artifacts) {
  console.error('usage: node app_style.test.mjs APP WORLD ARTIFACTS');
  process.exit(2);
}
mkdirSync(artifacts, { recursive: true });

let rig;
let browser;

before(async () => {
  rig = await startApp(app, world);
  browser = await launchPageBrowser();
});

after(async () => {
  await browser?.close();
  if (process.exitCode) console.error(rig?.logs());
  await rig?.stop();
});

test('every page the world can show is styled, light and dark', async () => {
  const found = {};
  const pages = {};
  const contexts = {};
  for (const scheme of ['light', 'dark']) {
    contexts[scheme] = await browser.newContext({ colorScheme: scheme, viewport: { width: 1280, height: 800 } });
    pages[scheme] = await contexts[scheme].newPage();
  }
  // Each page is looked at in both schemes: the light window drives, the
  // dark one loads the same address.
  const look = async (name, { drive = true } = {}) => {
    for (const scheme of ['light', 'dark']) {
      const page = pages[scheme];
      if (scheme === 'dark' || !drive) await page.goto(pages.light.url());
      await page.waitForLoadState('load');
      await page.evaluate(() => document.fonts.ready);
      const problems = await page.evaluate(audit, { hooks: [...HOOKS], defaultLinks: DEFAULT_LINKS, drawings: LIBRARY_DRAWINGS });
      if (problems.length) found[`${name} (${scheme})`] = problems;
      await page.screenshot({ path: join(artifacts, `${name}-${scheme}.png`), fullPage: true });
    }
  };
  const { base, control } = rig;
  const light = pages.light;

  // Signed out: the sign-in page, then the code page. The dark window
  // shares nothing with the light one, so it is entered and signed in on
  // its own: its one-time address is spent by the light window, and it
  // looks at the sign-in pages through the light window's cookie.
  await light.goto(rig.entry);
  await contexts.dark.addCookies(await contexts.light.cookies());
  await look('sign-in', { drive: false });
  await light.fill('#org', 'northwind');
  await light.click('form[action="/_desktop/sign-in"] button[type=submit]');
  const code = (await (await light.waitForSelector('pre.st-cmd code')).textContent()).trim();
  await look('code', { drive: false });
  // The code is the largest text on its page, and one click selects it whole.
  const shown = await light.evaluate(() => {
    const code = document.querySelector('pre.st-code code');
    let others = 0;
    for (const el of document.body.querySelectorAll('*')) {
      if (el === code || code.contains(el)) continue;
      const own = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
      if (own) others = Math.max(others, parseFloat(getComputedStyle(el).fontSize));
    }
    return { code: parseFloat(getComputedStyle(code).fontSize), others, select: getComputedStyle(code).userSelect };
  });
  assert.ok(shown.code > shown.others, JSON.stringify(shown));
  assert.equal(shown.select, 'all');
  await control('/device/approve', { user_code: code });
  await light.waitForURL(`${base}/tessalines/`, { timeout: WAIT_LIMIT });
  await look('machines', { drive: false });

  const machines = (await control('/world')).machines;
  const id = (name) => machines.find((m) => m.name === name).id;
  for (const [name, path] of [
    ['machine-home', `/tessalines/?machine=${id('studio')}`],
    ['chat', chatPath(id('studio'), 'fix-login-redirect')],
    ['not-found', '/tessalines/00000000-0000-4000-8000-000000000000/'],
    ['not-moved', `/tessalines/${id('studio')}/no-such-page`],
    ['flows', `/tessalines/${id('studio')}/flows`],
    ['accounts', `/tessalines/${id('studio')}/accounts`],
    ['not-available-yet', `/tessalines/${id('studio')}/schedules`],
  ]) {
    await light.goto(`${base}${path}`);
    await look(name, { drive: false });
  }
  await control('/machines/laptop/fault', { fault: 'refusing' });
  await light.goto(`${base}${chatPath(id('laptop'), 'api-client')}`);
  await look('refused', { drive: false });
  await control('/machines/laptop/fault', { fault: 'none' });

  assert.deepEqual(found, {}, JSON.stringify(found, null, 2));
  for (const context of Object.values(contexts)) await context.close();
});
