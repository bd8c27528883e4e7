// Real-browser tests of the session rail's two scripts: the width script
// opens the rail panel on a wide window and closes it on a narrow one, and
// the top bar's Sessions button flips the panel and keeps its aria-expanded
// in step. /ui/rail?session=1 is the full page of a session beside the rail;
// /ui/rail-parts draws the scripts with the button or the panel left out.
//
//   node session_rail.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CLEAN, failures, record, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(2, 'node session_rail.test.mjs SERVER_EXECUTABLE');

const WIDE = { width: 1200, height: 800 };
const NARROW = { width: 800, height: 800 };
const SESSION_PAGE = '/ui/rail?session=1';
const SCRIPTS = ['session-rail-wide.js', 'session-rail-topbar.js'];

// A fresh context and page at the given viewport, with `init` run before any
// page script; closed by the caller.
async function open(path, viewport, init) {
  const context = await rig.browser.newContext({ viewport });
  const page = await context.newPage();
  if (init) await page.addInitScript(init);
  const log = record(page);
  await page.goto(`${rig.server.origin}${path}`);
  await page.waitForLoadState('load');
  return { context, page, log };
}

// What the scripts leave on the page.
function state(page) {
  return page.evaluate(() => {
    const panel = document.getElementById('session-rail-panel');
    const button = document.getElementById('session-rail-topbar-toggle');
    return {
      open: panel ? panel.open : null,
      ready: panel ? panel.getAttribute('data-topbar-toggle') : null,
      hidden: button ? button.hidden : null,
      expanded: button ? button.getAttribute('aria-expanded') : null,
    };
  });
}

// Waits until the panel's `open` and the button's aria-expanded both say
// `open` (the button follows the panel's toggle event, a task later).
async function settled(page, open) {
  await page.waitForFunction((want) => {
    const panel = document.getElementById('session-rail-panel');
    const button = document.getElementById('session-rail-topbar-toggle');
    return panel.open === want && button.getAttribute('aria-expanded') === String(want);
  }, open);
}

// The session page loads cleanly (the rig's one list of files not yet
// written aside), and both rail scripts come from their versioned addresses.
function assertCleanSessionPage(log) {
  assert.deepEqual(failures(log), CLEAN);
  for (const name of SCRIPTS) {
    const served = log.responses.filter((r) => r.url.includes(`/ui/static/${name}?v=`));
    assert.deepEqual(
      served.map((r) => r.status),
      [200],
      `${name}: ${JSON.stringify(log.responses.filter((r) => r.url.includes(name)))}`,
    );
  }
}

// ---- the session page at each width ------------------------------------------------

for (const { viewport, open: wantOpen } of [
  { viewport: WIDE, open: true },
  { viewport: NARROW, open: false },
]) {
  test(`at ${viewport.width} px the panel starts ${wantOpen ? 'open' : 'closed'} and the top-bar button is ready`, async () => {
    const { context, page, log } = await open(SESSION_PAGE, viewport);
    await settled(page, wantOpen);
    assert.deepEqual(await state(page), { open: wantOpen, ready: 'ready', hidden: false, expanded: String(wantOpen) });
    // The scripts stand where the page places them: the width script first in
    // #detail, the button's after the page's main part.
    const places = await page.evaluate(() =>
      [...document.querySelectorAll('script[src*="session-rail-"]')].map((s) => ({
        name: /session-rail-[a-z]+\.js/.exec(s.src)[0],
        inDetail: s.parentElement.id === 'detail',
        first: s.parentElement.firstElementChild === s,
        defer: s.defer,
      })),
    );
    assert.deepEqual(places, [
      { name: 'session-rail-wide.js', inDetail: true, first: true, defer: false },
      { name: 'session-rail-topbar.js', inDetail: false, first: false, defer: false },
    ]);
    if (viewport === NARROW) assert.equal(await page.locator('#session-rail-topbar-toggle').isVisible(), true);
    assertCleanSessionPage(log);
    await context.close();
  });
}

test('crossing 861 px opens and closes the panel, and the button follows, either way round', async () => {
  for (const [first, ...then] of [
    [WIDE, NARROW, WIDE],
    [NARROW, WIDE, NARROW],
  ]) {
    const { context, page, log } = await open(SESSION_PAGE, first);
    await settled(page, first === WIDE);
    for (const viewport of then) {
      await page.setViewportSize(viewport);
      await settled(page, viewport === WIDE);
    }
    // The boundary itself: 861 px is wide, 860 px is not.
    await page.setViewportSize({ width: 861, height: 800 });
    await settled(page, true);
    await page.setViewportSize({ width: 860, height: 800 });
    await settled(page, false);
    assertCleanSessionPage(log);
    await context.close();
  }
});

// ---- the top-bar button -------------------------------------------------------------

test('on a narrow window the button flips the panel and aria-expanded says so after each click', async () => {
  const { context, page, log } = await open(SESSION_PAGE, NARROW);
  await settled(page, false);
  const button = page.locator('#session-rail-topbar-toggle');
  for (const want of [true, false, true, false]) {
    await button.click();
    await settled(page, want);
  }
  // A resize past the width still sets the panel, whatever the clicks did.
  // The clicks leave it closed, so that the wait below is for the width
  // script's answer to the resize: with the panel already open it would
  // pass at once, and the width's change event, a task later, would open
  // the panel again under the click that follows.
  await page.setViewportSize(WIDE);
  await settled(page, true);
  await page.evaluate(() => document.getElementById('session-rail-topbar-toggle').click());
  await settled(page, false);
  assertCleanSessionPage(log);
  await context.close();
});

test('aria-expanded follows the panel when something else opens or closes it', async () => {
  const { context, page, log } = await open(SESSION_PAGE, NARROW);
  await settled(page, false);
  // Each way of toggling, and the state the panel is in after it.
  const togglers = [
    { how: 'its summary', open: true, run: () => document.querySelector('#session-rail-panel > summary').click() },
    { how: 'its summary again', open: false, run: () => document.querySelector('#session-rail-panel > summary').click() },
    { how: 'the open property', open: true, run: () => (document.getElementById('session-rail-panel').open = true) },
    { how: 'the open attribute', open: false, run: () => document.getElementById('session-rail-panel').removeAttribute('open') },
  ];
  for (const { how, open: want, run } of togglers) {
    await page.evaluate(run);
    await settled(page, want).catch((err) => assert.fail(`${how}: ${err.message}`));
  }
  // A real click on the summary, as a person would. The sheet hides the
  // summary once the top-bar button is ready, so show it again first.
  await page.evaluate(() => document.getElementById('session-rail-panel').removeAttribute('data-topbar-toggle'));
  await page.click('#session-rail-panel > summary');
  await settled(page, true);
  assertCleanSessionPage(log);
  await context.close();
});

test('scripts that run a second time on the page keep one flip a click and one listener a width', async () => {
  const { context, page, log } = await open(SESSION_PAGE, NARROW);
  await settled(page, false);
  const hrefs = await page.evaluate(() =>
    [...document.querySelectorAll('script[src*="session-rail-"]')].map((s) => s.getAttribute('src')),
  );
  for (const url of hrefs) await page.addScriptTag({ url });
  await page.click('#session-rail-topbar-toggle');
  await settled(page, true);
  await page.click('#session-rail-topbar-toggle');
  await settled(page, false);
  await page.setViewportSize(WIDE);
  await settled(page, true);
  assertCleanSessionPage(log);
  await context.close();
});

test('markup that comes back carrying the marks of an earlier run is wired again', async () => {
  // A history restore or a swap brings back the button and the panel as the
  // page last showed them: shown, marked ready, and with no listener at all.
  const { context, page, log } = await open(SESSION_PAGE, NARROW);
  await settled(page, false);
  const href = await page.evaluate(() => {
    for (const id of ['session-rail-topbar-toggle', 'session-rail-panel']) {
      const element = document.getElementById(id);
      element.replaceWith(element.cloneNode(true));
    }
    return document.querySelector('script[src*="session-rail-topbar.js"]').getAttribute('src');
  });
  assert.deepEqual(await state(page), { open: false, ready: 'ready', hidden: false, expanded: 'false' });
  await page.addScriptTag({ url: href });
  // The button flips the panel, and aria-expanded follows every toggle,
  // those of the button and those from elsewhere.
  await page.click('#session-rail-topbar-toggle');
  await settled(page, true);
  await page.evaluate(() => (document.getElementById('session-rail-panel').open = false));
  await settled(page, false);
  await page.click('#session-rail-topbar-toggle');
  await settled(page, true);
  assertCleanSessionPage(log);
  await context.close();
});

test('without matchMedia the panel keeps its drawn state and the button still works', async () => {
  const { context, page, log } = await open(SESSION_PAGE, WIDE, () => {
    delete Window.prototype.matchMedia;
    delete window.matchMedia;
  });
  await page.waitForFunction(() => document.getElementById('session-rail-panel')?.dataset.topbarToggle === 'ready');
  assert.equal(await page.evaluate(() => typeof window.matchMedia), 'undefined');
  assert.deepEqual(await state(page), { open: false, ready: 'ready', hidden: false, expanded: 'false' });
  await page.evaluate(() => document.getElementById('session-rail-topbar-toggle').click());
  await settled(page, true);
  assertCleanSessionPage(log);
  await context.close();
});

// ---- pages without the button or the panel -----------------------------------------

test('with the button or the panel missing the scripts leave the page alone and raise no error', async () => {
  // What each page ends up with at 1200 px wide.
  const cases = [
    { query: 'button=1', want: { open: null, ready: null, hidden: true, expanded: 'false' } },
    { query: 'panel=1', want: { open: true, ready: null, hidden: null, expanded: null } },
    { query: '', want: { open: null, ready: null, hidden: null, expanded: null } },
    // The control: both present, a stand-in panel.
    { query: 'button=1&panel=1', want: { open: true, ready: 'ready', hidden: false, expanded: 'true' } },
  ];
  for (const { query, want } of cases) {
    const { context, page, log } = await open(`/ui/rail-parts?${query}`, WIDE);
    await page.waitForLoadState('networkidle');
    if (want.ready) await settled(page, want.open);
    assert.deepEqual(await state(page), want, query);
    if (want.hidden === true) assert.equal(await page.locator('#session-rail-topbar-toggle').isVisible(), false, query);
    // Every file of this page is embedded: nothing may fail at all.
    assert.deepEqual(
      {
        responses: log.responses.filter((r) => r.status >= 400 || r.status === 0),
        errors: log.errors,
        console: log.console.filter((m) => m.type === 'error'),
      },
      { responses: [], errors: [], console: [] },
      query,
    );
    assert.equal(log.responses.filter((r) => SCRIPTS.some((name) => r.url.includes(name))).length, 2, query);
    await context.close();
  }
});
