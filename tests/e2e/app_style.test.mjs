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
// A second test holds the frame at the window widths a person uses (half a
// 1920 px screen among them): at 800, 900, 1024 and 1440 px, on every page
// with a top bar, no two of the top bar's, the session head's or the
// message box's controls are drawn over each other, and none runs out of
// the window.
//
// A third holds a chat swapped in place from the sessions overview (its
// rail row clicked while the window is wide, and again at 800 px) to the
// frame of the same chat loaded at each of those widths.
//
//   node app_style.test.mjs APP WORLD ARTIFACTS
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { WAIT_LIMIT, launchPageBrowser } from '../browser/rig.mjs';
import { chatFromRail, chatPath, eventually, startApp } from './app_rig.mjs';
import { DEFAULT_LINKS, HOOKS, LIBRARY_DRAWINGS, audit, frameOverlaps } from './page_audit.mjs';

const [app, world, artifacts] = process.argv.slice(2);
if (!app || !world || !artifacts) {
  console.error('usage: node app_style.test.mjs APP WORLD ARTIFACTS');
  process.exit(2);
}
mkdirSync(artifacts, { recursive: true });

let rig;
let browser;
// The signed-in window's cookies, for the second test's window.
let windowCookies = [];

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

  windowCookies = await contexts.light.cookies();
  assert.deepEqual(found, {}, JSON.stringify(found, null, 2));
  for (const context of Object.values(contexts)) await context.close();
});

test("the top bar, the head and the message box hold at 800, 900, 1024 and 1440 px, light and dark", async () => {
  const { base, control } = rig;
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  // The first test signed the person in; this window enters with its cookie.
  await context.addCookies(windowCookies);
  const page = await context.newPage();
  const machines = (await control('/world')).machines;
  const id = (name) => machines.find((m) => m.name === name).id;
  const studio = id('studio');
  const pages = [
    ['sessions', `/tessalines/${studio}/`],
    ['chat', chatPath(studio, 'fix-login-redirect')],
    ['chat-busy', chatPath(studio, 'api-docs')],
    ['flows', `/tessalines/${studio}/flows`],
    ['schedules', `/tessalines/${studio}/schedules`],
    ['agents', `/tessalines/${studio}/agents`],
    ['accounts', `/tessalines/${studio}/accounts`],
    ['subscriptions', `/tessalines/${studio}/subscriptions`],
    ['tags', `/tessalines/${studio}/tags`],
    ['settings', `/tessalines/${studio}/settings`],
  ];
  const found = {};
  for (const [name, path] of pages) {
    await page.goto(`${base}${path}`);
    await page.waitForLoadState('load');
    await page.evaluate(() => document.fonts.ready);
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      for (const width of [800, 900, 1024, 1440]) {
        await page.setViewportSize({ width, height: 900 });
        // The sheets' width rules and the rail's own script have run once
        // the size is the page's.
        await page.waitForFunction((w) => window.innerWidth === w, width);
        const problems = await page.evaluate(frameOverlaps);
        // The status pill's dot and word stand apart ("● idle").
        const apart = await page.evaluate(() => {
          const dot = document.querySelector('#status-pill .status-pill__dot');
          const word = document.querySelector('#status-pill .status-pill__label');
          if (!dot || !word || !dot.checkVisibility()) return null;
          return Math.round(word.getBoundingClientRect().left - dot.getBoundingClientRect().right);
        });
        if (apart !== null && apart < 3) problems.push(`the status pill's dot and word are ${apart} px apart`);
        if (problems.length) found[`${name} at ${width} px (${scheme})`] = problems;
        if (scheme === 'light' || width === 900) {
          await page.screenshot({ path: join(artifacts, `frame-${name}-${width}-${scheme}.png`) });
        }
      }
    }
  }
  await context.close();
  assert.deepEqual(found, {}, JSON.stringify(found, null, 2));
});

// The frame of the page (runs in the page): the boxes of the rail as drawn
// (none when it is folded away), the page's column, the session's
// name in its head and the message box, and whether the rail stands beside
// the column or over it.
function chatFrame() {
  const box = (el) => {
    if (!el || !el.checkVisibility({ visibilityProperty: true })) return null;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 1 ? { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width), h: Math.round(r.height) } : null;
  };
  // The rail's own panel, or the list page's rail; a panel folded under
  // its toggle is its edge alone.
  const rail = box(document.querySelector('.app__body > #session-rail-panel, .app__body > .rail'));
  const detail = box(document.getElementById('detail'));
  return {
    rail,
    detail,
    name: box(document.querySelector('.detail__head h1')),
    box: box(document.getElementById('composer-input')),
    beside: Boolean(rail && detail && rail.x + rail.w <= detail.x && rail.y < detail.y + detail.h && detail.y < rail.y + rail.h),
  };
}

// Two frames alike within a pixel: each box there or not in both, and at
// the same place and size.
function sameFrame(a, b) {
  const near = (p, q) => (p === null) === (q === null) && (p === null || ['x', 'y', 'w', 'h'].every((k) => Math.abs(p[k] - q[k]) <= 1));
  return a.beside === b.beside && ['rail', 'detail', 'name', 'box'].every((k) => near(a[k], b[k]));
}

test('a chat swapped in from the overview has the frame of the chat loaded, at 800, 900, 1024 and 1440 px', async () => {
  const { base, control } = rig;
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.addCookies(windowCookies);
  const page = await context.newPage();
  const machines = (await control('/world')).machines;
  const studio = machines.find((m) => m.name === 'studio').id;
  const WIDTHS = [800, 900, 1024, 1440];
  const sized = async (width) => {
    await page.setViewportSize({ width, height: 900 });
    await page.waitForFunction((w) => window.innerWidth === w, width);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  };
  const chatShown = () => page.waitForFunction(() => document.querySelector('#sse-root[data-sse-state="live"]') && document.getElementById('composer-input'));

  // The chat loaded at each width.
  const loaded = {};
  for (const width of WIDTHS) {
    await sized(width);
    await page.goto(`${base}${chatPath(studio, 'port-to-rust')}`);
    await chatShown();
    await sized(width);
    loaded[width] = await page.evaluate(chatFrame);
  }
  assert.equal(loaded[1440].beside, true, `loaded at 1440 px: ${JSON.stringify(loaded[1440])}`);

  // Swapped in place from the overview while the window is wide, then the
  // window made narrower and wider again.
  const found = {};
  const road = [
    { from: 1440, widths: [...WIDTHS].reverse().concat([1440]) },
    { from: 800, widths: WIDTHS },
  ];
  for (const r of road) {
    await sized(1440);
    await page.goto(`${base}/tessalines/${studio}/`);
    await page.waitForLoadState('load');
    await sized(r.from);
    await page.evaluate(() => (window.__notLoaded = true));
    await chatFromRail(page, studio, 'port-to-rust');
    await chatShown();
    const inPlace = await page.evaluate(() => window.__notLoaded === true);
    if (r.from > 860) assert.equal(inPlace, true, 'the chat was not swapped in place from the overview');
    for (const width of r.widths) {
      await sized(width);
      const now = await page.evaluate(chatFrame);
      if (!sameFrame(now, loaded[width])) found[`clicked at ${r.from} px, seen at ${width} px`] = { swapped: now, loaded: loaded[width] };
      if (width === 800) await page.screenshot({ path: join(artifacts, `frame-chat-from-overview-at-${r.from}-seen-at-800.png`) });
    }
  }
  await context.close();
  assert.deepEqual(found, {}, JSON.stringify(found, null, 2));
});
