// Real-browser tests of islands/pane-nav.js, the navigation beside the rail
// without whole page loads: which pane fits which page (either side of
// 860/861 px), where it goes, what follows it (address, title, rail, top
// bar, history), status panels that ask again, the conversation copies kept
// in session storage within their limits, and looking ahead.
//
// Pages of the C++ test server: /ui/sessions (the list beside the rail),
// /ui/sessions/{name} (a session beside it), /ui/shell and the sections of
// the top bar (ordinary pages).
//
//   node pane_nav.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CLEAN, WAIT_LIMIT, eventually, failures, record, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(2, 'node pane_nav.test.mjs SERVER_EXECUTABLE');

// Every pane request, and every page-enter event with its detail.
function watch() {
  window.__entered = [];
  window.__left = [];
  window.__islands = 0;
  document.addEventListener('tessaline:pane-enter', (e) => window.__entered.push(e.detail));
  document.addEventListener('tessaline:pane-leave', (e) => window.__left.push(e.detail));
  document.addEventListener('tessaline:pane-islands', () => window.__islands++);
}

async function open(path, width = 1280, options = {}) {
  const context = await rig.browser.newContext({ viewport: { width, height: 800 }, ...options });
  const page = await context.newPage();
  await page.addInitScript(watch);
  // A clock that stands still: the page's timers run only as a test moves
  // time on.
  if (options.clock) {
    await page.clock.install({ time: Date.now() });
    await page.clock.pauseAt(Date.now() + 1000);
  }
  const log = record(page);
  const panes = [];
  page.on('request', (r) => {
    if (r.headers()['x-tessaline-pane'] === '1') panes.push(new URL(r.url()).pathname + new URL(r.url()).search);
  });
  await page.goto(`${rig.server.origin}${path}`);
  await page.waitForFunction(() => typeof window.tessalinePane === 'object');
  // A mark that only a whole page load takes away.
  await page.evaluate(() => (window.__stayed = true));
  return { context, page, log, panes };
}

const stayed = (page) => page.evaluate(() => window.__stayed === true);

// Every request the page made before this call has been reported once it
// returns: the page's own fetch of a marker address is reported after them.
let markers = 0;
async function reported(page) {
  const marker = `/ui/shell?reported=${++markers}`;
  await Promise.all([
    page.waitForRequest((r) => r.url().endsWith(marker), { timeout: WAIT_LIMIT }),
    page.evaluate((m) => fetch(m).then(() => undefined), marker),
  ]);
}

async function follow(page, selector, path) {
  await Promise.all([page.waitForURL(`**${path}`), page.click(selector)]);
  await page.waitForLoadState('load');
}

function shown(page) {
  return page.evaluate(() => ({
    title: document.title,
    heading: document.querySelector('#detail h1, main.shell h1')?.textContent,
    selected: [...document.querySelectorAll('.rail a.rail-row--selected')].map((a) => a.getAttribute('href')),
    current: [...document.querySelectorAll('.rail a[aria-current="page"]')].map((a) => a.getAttribute('href')),
    active: [...document.querySelectorAll('.topbar a.topbar__link--active, .topbar a.topbar__more-link--active')].map(
      (a) => a.textContent.replace(/\d+$/, ''),
    ),
    session: document.querySelector('meta[name="morvane-session"]')?.getAttribute('data-name') ?? null,
  }));
}

// ---- what fits where ----------------------------------------------------------------

test('on the list page a conversation goes in place from 861 px up, and loads whole below', async () => {
  for (const [width, inPlace] of [
    [861, true],
    [860, false],
  ]) {
    const { context, page, log, panes } = await open('/ui/sessions', width);
    await follow(page, '.rail a[href="/ui/sessions/beta"]', '/ui/sessions/beta');
    if (inPlace) await page.waitForSelector('#detail #conversation');
    assert.equal(await stayed(page), inPlace, `${width} px`);
    assert.deepEqual(panes, ['/ui/sessions/beta'], `${width} px`);
    assert.deepEqual(await shown(page), {
      title: 'Session beta · Tessaline',
      heading: 'Session beta',
      selected: ['/ui/sessions/beta'],
      current: ['/ui/sessions/beta'],
      active: ['Sessions', 'Sessions'],
      session: 'beta',
    }, `${width} px`);
    if (inPlace) {
      assert.deepEqual(await page.evaluate(() => [window.__left, window.__entered]), [
        [{ channel: null }],
        [{ channel: 'ch-beta', cached: false, page: false }],
      ]);
    }
    assert.deepEqual(failures(log), CLEAN);
    await context.close();
  }
});

test('the list page at 860 px still takes an ordinary page in place', async () => {
  const { context, page, panes } = await open('/ui/sessions', 860);
  await page.evaluate(() => window.tessalinePane.go('/ui/flows'));
  await page.waitForSelector('#detail #section-page');
  assert.equal(await stayed(page), true);
  assert.deepEqual(panes, ['/ui/flows']);
  assert.deepEqual((await shown(page)).active, ['Flows', 'Flows']);
  assert.deepEqual(await page.evaluate(() => window.__entered), [{ channel: null, cached: false, page: true }]);
  await context.close();
});

test('a session page takes every pane at any width, and a step back comes back in place', async () => {
  const { context, page, log } = await open('/ui/sessions/alpha', 390);
  await page.evaluate(() => window.tessalinePane.go('/ui/sessions/gamma'));
  await page.waitForFunction(() => document.querySelector('#detail h1')?.textContent === 'Session gamma');
  assert.equal(await stayed(page), true);
  assert.equal(new URL(page.url()).pathname, '/ui/sessions/gamma');
  await page.evaluate(() => window.tessalinePane.go('/ui/settings'));
  await page.waitForSelector('#detail #section-page');
  assert.deepEqual((await shown(page)).active, ['Settings', 'Settings']);
  assert.equal((await shown(page)).session, null);
  // The More menu's summary is not marked for a link of the phone copies.
  assert.equal(await page.locator('.topbar__more > summary.topbar__link--active').count(), 0);
  await page.goBack();
  await page.waitForFunction(() => document.querySelector('#detail h1')?.textContent === 'Session gamma');
  await page.goBack();
  await page.waitForFunction(() => document.querySelector('#detail h1')?.textContent === 'Session alpha');
  assert.equal(await stayed(page), true);
  assert.deepEqual((await shown(page)).selected, ['/ui/sessions/alpha']);
  await page.goForward();
  await page.waitForFunction(() => document.querySelector('#detail h1')?.textContent === 'Session gamma');
  assert.equal(await stayed(page), true);
  // The step back may draw alpha from the history cache while its fresh
  // copy is still loading; the step forward then cancels that load, which is
  // the browser's doing, not a failure of the page.
  const seen = failures(log);
  seen.responses = seen.responses.filter((r) => r.failure !== 'net::ERR_ABORTED');
  assert.deepEqual(seen, CLEAN);
  await context.close();
});

// A pane's addresses are relative to the page it is drawn for: nothing in
// it may be fetched while it is read, when the address is still the page
// being left (an eager picture would ask the old session for the new one's
// picture).
test("a pane being read fetches nothing of its own before it is in place", async () => {
  const { context, page, log } = await open('/ui/sessions/alpha');
  const asked = [];
  page.on('request', (r) => asked.push(new URL(r.url()).pathname + new URL(r.url()).search));
  await page.route('**/ui/sessions/gamma', async (route) => {
    const answer = await route.fetch();
    const body = (await answer.text()).replace('<template data-tessaline-pane', '<template data-tessaline-pane-marked data-tessaline-pane');
    assert.match(body, /<template data-tessaline-pane-marked data-tessaline-pane[^>]*>/);
    await route.fulfill({
      response: answer,
      body: body.replace(/(<template data-tessaline-pane-marked data-tessaline-pane[^>]*>)/, '$1<img src="?picture=1" alt="">'),
    });
  });
  await page.evaluate(() => window.tessalinePane.go('/ui/sessions/gamma'));
  await page.waitForFunction(() => document.querySelector('#detail h1')?.textContent === 'Session gamma');
  await reported(page);
  assert.deepEqual(
    asked.filter((a) => a.endsWith('?picture=1')),
    ['/ui/sessions/gamma?picture=1'],
  );
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('an address whose fragment does not decode still goes in place whole', async () => {
  const { context, page, log } = await open('/ui/sessions/alpha', 1280);
  const before = await page.evaluate(() => window.__entered.length);
  assert.equal(await page.evaluate(() => window.tessalinePane.go('/ui/sessions/gamma#100%')), true);
  await page.waitForFunction((n) => window.__entered.length > n, before);
  assert.equal((await shown(page)).heading, 'Session gamma');
  assert.equal(await stayed(page), true);
  assert.equal(new URL(page.url()).hash, '#100%');
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('a plain page takes an ordinary page unwrapped, and loads a conversation whole', async () => {
  const { context, page, log, panes } = await open('/ui/shell');
  await page.click('.topbar__nav a[href="/ui/agents"]');
  await page.waitForSelector('main.shell > #section-page');
  assert.equal(await stayed(page), true);
  assert.equal(await page.locator('main.shell .detail__page').count(), 0);
  assert.deepEqual((await shown(page)).active, ['Agents', 'Agents']);
  assert.equal(await page.title(), 'Agents · Tessaline');
  assert.equal(await page.evaluate(() => window.tessalinePane.go('/ui/sessions/alpha')), true);
  await page.waitForURL('**/ui/sessions/alpha');
  await page.waitForSelector('#session-rail-panel');
  assert.equal(await stayed(page), false);
  assert.ok(panes.includes('/ui/sessions/alpha'));
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('links it leaves alone, and pages it will not swap', async () => {
  const { context, page, panes } = await open('/ui/sessions/alpha');
  assert.deepEqual(
    await page.evaluate(() => [
      window.tessalinePane.go('https://example.invalid/ui/flows'),
      window.tessalinePane.go('/elsewhere'),
      window.tessalinePane.go('/ui/static/ui.css'),
      window.tessalinePane.go('/ui/api/commands'),
    ]),
    [false, false, false, false],
  );
  // A page that carries the flow editor is left by whole page loads.
  await page.evaluate(() => {
    const s = document.createElement('script');
    s.type = 'text/x-inert';
    s.src = '/ui/static/islands/flow-editor.js';
    document.body.appendChild(s);
  });
  assert.equal(await page.evaluate(() => window.tessalinePane.go('/ui/flows')), false);
  assert.deepEqual(panes, []);
  await context.close();
});

test('a pane answered with 404 is still drawn as a pane', async () => {
  const { context, page, log } = await open('/ui/sessions/alpha');
  await page.evaluate(() => window.tessalinePane.go('/ui/sessions/gone'));
  await page.waitForFunction(() => document.querySelector('#detail h1')?.textContent === 'Session gone');
  assert.equal(await stayed(page), true);
  const seen = failures(log);
  assert.deepEqual(seen.responses.map((r) => [new URL(r.url).pathname, r.status]), [['/ui/sessions/gone', 404]]);
  await context.close();
});

test('a status panel is drawn as text and asks again after 2 s, then 4 s, until the page comes', async () => {
  const { context, page, panes } = await open('/ui/sessions/alpha', 1280, { clock: true });
  const name = `retry-2-${Date.now()}`;
  await page.evaluate((n) => window.tessalinePane.go(`/ui/sessions/${n}`), name);
  await page.waitForSelector('#detail [data-pane-retry]');
  assert.deepEqual(
    await page.evaluate(() => [
      document.querySelector('#detail .err-body').textContent,
      document.querySelectorAll('#detail .err-body *, #detail .st-line *').length,
      document.querySelector('#detail .st-line').textContent,
    ]),
    ['offline; cause: no route', 0, 'The machine is not answering yet.'],
  );
  await page.clock.runFor(1999);
  assert.equal(panes.length, 1);
  await Promise.all([page.waitForResponse((r) => r.url().includes(name)), page.clock.runFor(1)]);
  await page.waitForFunction(() => document.querySelector('#detail [data-pane-retry]'));
  await page.clock.runFor(3999);
  assert.equal(panes.length, 2);
  await Promise.all([page.waitForResponse((r) => r.url().includes(name)), page.clock.runFor(1)]);
  await page.waitForSelector('#detail #conversation');
  assert.equal(panes.length, 3);
  assert.equal(await stayed(page), true);
  await context.close();
});

// ---- the copies ---------------------------------------------------------------------------

const copies = (page) => page.evaluate(() => window.tessalinePane.copies().sort());

test('a conversation left in place is kept and shown at once on the way back, then checked', async () => {
  const { context, page, panes } = await open('/ui/sessions/alpha');
  await page.evaluate(() => window.tessalinePane.go('/ui/sessions/beta'));
  await page.waitForFunction(() => document.querySelector('#detail h1')?.textContent === 'Session beta');
  assert.deepEqual(await copies(page), ['/ui/sessions/alpha']);
  // The fresh pane is held back: what shows meanwhile is the copy.
  let release;
  const gate = new Promise((r) => (release = r));
  await page.route('**/ui/sessions/alpha', async (route) => {
    await gate;
    await route.continue();
  });
  await page.evaluate(() => window.tessalinePane.go('/ui/sessions/alpha'));
  await page.waitForFunction(() => document.querySelector('#detail h1')?.textContent === 'Session alpha');
  assert.equal(new URL(page.url()).pathname, '/ui/sessions/alpha');
  assert.deepEqual(await page.evaluate(() => window.__entered.at(-1)), { channel: 'ch-alpha', cached: true, page: false });
  const fresh = page.waitForResponse((r) => r.url().endsWith('/ui/sessions/alpha'));
  release();
  await fresh;
  assert.deepEqual(panes, ['/ui/sessions/beta', '/ui/sessions/alpha']);
  await page.waitForFunction(() => document.querySelector('#detail h1')?.textContent === 'Session alpha');
  assert.equal(await stayed(page), true);
  assert.deepEqual(await copies(page), ['/ui/sessions/alpha', '/ui/sessions/beta']);
  await context.close();
});

// ---- the files a pane names ------------------------------------------------------------

// A conversation pane naming a sheet, a plain and a deferred script, and a
// script that runs for every pane that names it. The page's htmx drops the
// scripts it swaps in; the pane island runs them instead.
const filesPane = (name) =>
  `<template data-tessaline-pane="1" data-title="Files ${name}" data-pane-shell="session" data-nav="home">` +
  '<meta name="morvane-session" data-channel="ch-files" data-name="files">' +
  '<link rel="stylesheet" href="/ui/static/test-files.css">' +
  `<h1 class="files-probe">Files ${name}</h1><div id="latest"></div>` +
  '<script src="/ui/static/test-files-deferred.js" defer></script>' +
  '<script src="/ui/static/test-files-plain.js"></script>' +
  '<script src="/ui/static/islands/subagents-refresh.js" defer></script>' +
  '</template>';

test("a pane's sheet applies before it shows, its scripts run once in a whole load's order, and its sheet goes with it", async () => {
  const { context, page, log } = await open('/ui/sessions/alpha');
  let releaseSheet;
  const sheetHeld = new Promise((r) => (releaseSheet = r));
  const script = (word) => `(window.__ran = window.__ran || []).push(${JSON.stringify(word)});`;
  await page.route('**/ui/sessions/files-*', (route) =>
    route.fulfill({ contentType: 'text/html', body: filesPane(new URL(route.request().url()).pathname.slice(-1)) }));
  await page.route('**/ui/static/test-files.css', async (route) => {
    await sheetHeld;
    await route.fulfill({ contentType: 'text/css', body: '.files-probe { outline: 3px solid rgb(1, 2, 3); }' });
  });
  await page.route('**/ui/static/test-files-plain.js', (route) =>
    route.fulfill({ contentType: 'text/javascript', body: script('plain') }));
  await page.route('**/ui/static/test-files-deferred.js', (route) =>
    route.fulfill({ contentType: 'text/javascript', body: script('deferred') }));
  await page.route('**/ui/static/islands/subagents-refresh.js*', (route) =>
    route.fulfill({ contentType: 'text/javascript', body: script('each time') }));
  // Whenever the pane is on screen, its sheet already holds: at the moment
  // it enters, it is either styled or still held hidden.
  await page.evaluate(() => {
    document.addEventListener('tessaline:pane-enter', () => {
      const probe = document.querySelector('#detail .files-probe');
      if (!probe) return;
      const style = getComputedStyle(probe);
      (window.__seen = window.__seen || []).push(style.visibility === 'hidden' ? 'held' : style.outlineColor);
    });
  });
  const styledOnScreen = () =>
    page.waitForFunction(() => {
      const probe = document.querySelector('#detail .files-probe');
      return probe && getComputedStyle(probe).visibility === 'visible' && getComputedStyle(probe).outlineColor === 'rgb(1, 2, 3)';
    });

  await page.evaluate(() => window.tessalinePane.go('/ui/sessions/files-a'));
  await page.waitForRequest('**/ui/static/test-files.css');
  // The page stays as it was while the sheet loads.
  assert.equal(await page.textContent('#detail h1'), 'Session alpha');
  releaseSheet();
  await page.waitForFunction(() => (window.__ran || []).length === 3);
  await styledOnScreen();
  assert.equal(await page.textContent('#detail h1'), 'Files a');
  assert.ok(['held', 'rgb(1, 2, 3)'].includes(await page.evaluate(() => window.__seen[0])));
  assert.deepEqual(await page.evaluate(() => window.__ran), ['plain', 'deferred', 'each time']);
  // The scripts live in the head, not in the pane (htmx keeps none there).
  assert.equal(await page.locator('#detail script').count(), 0);

  // A second arrival runs only the script that runs each time, and the
  // sheet both panes name stays linked as it was: the page's sheets do not
  // change from one chat to the next.
  await page.evaluate(() => (document.querySelector('link[href$="/ui/static/test-files.css"]').__first = true));
  await page.evaluate(() => (window.__kept = document.querySelector('#detail h1')));
  await page.evaluate(() => window.tessalinePane.go('/ui/sessions/files-b'));
  await page.waitForFunction(() => (window.__ran || []).length === 4);
  await styledOnScreen();
  assert.equal(await page.textContent('#detail h1'), 'Files b');
  assert.deepEqual(await page.evaluate(() => window.__ran), ['plain', 'deferred', 'each time', 'each time']);
  assert.ok(['held', 'rgb(1, 2, 3)'].includes(await page.evaluate(() => window.__seen[1])));
  assert.deepEqual(
    await page.evaluate(() =>
      Array.from(document.querySelectorAll('link[href$="/ui/static/test-files.css"]'), (link) => link.__first === true)),
    [true],
  );
  // A node a script kept from the pane swapped out keeps no more of it: the
  // pane was taken apart, so the node does not hold the rest in memory.
  assert.deepEqual(
    await page.evaluate(() => ({ shown: window.__kept.isConnected, holds: window.__kept.childNodes.length })),
    { shown: false, holds: 0 },
  );

  // A pane that does not name the sheet is drawn without it, as when loaded
  // whole; coming back puts it on again.
  const outline = () =>
    page.evaluate(() => getComputedStyle(document.querySelector('#detail h1')).outlineColor);
  await page.evaluate(() => window.tessalinePane.go('/ui/sessions/gamma'));
  await page.waitForFunction(() => document.querySelector('#detail h1')?.textContent === 'Session gamma');
  await page.evaluate(() => document.querySelector('#detail h1').classList.add('files-probe'));
  assert.notEqual(await outline(), 'rgb(1, 2, 3)');
  assert.equal(await page.locator('link[href$="/ui/static/test-files.css"]').count(), 0);
  await page.evaluate(() => window.tessalinePane.go('/ui/sessions/files-c'));
  await page.waitForFunction(() => document.querySelector('#detail h1')?.textContent === 'Files c');
  await styledOnScreen();
  assert.equal(await stayed(page), true);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('copies stay within 8, 600,000 characters each and 2,400,000 in all', async () => {
  const { context, page } = await open('/ui/sessions/s0');
  const visit = async (address) => {
    await page.evaluate((a) => window.tessalinePane.go(a), address);
    await page.waitForFunction((a) => location.pathname + location.search === a && document.getElementById('latest'), address);
  };
  for (let i = 1; i <= 10; i++) await visit(`/ui/sessions/s${i}`);
  const kept = await copies(page);
  assert.equal(kept.length, 8);
  assert.deepEqual(kept, [2, 3, 4, 5, 6, 7, 8, 9].map((i) => `/ui/sessions/s${i}`).sort());

  // Too large to keep: no copy, and the others stay.
  await visit('/ui/sessions/big?pad=600000');
  await visit('/ui/sessions/s11');
  assert.equal((await copies(page)).includes('/ui/sessions/big?pad=600000'), false);

  // Four large ones fill the budget: older copies give way.
  for (let i = 1; i <= 5; i++) await visit(`/ui/sessions/large${i}?pad=550000`);
  await visit('/ui/sessions/s12');
  const total = await page.evaluate(() => {
    let sum = 0;
    for (let i = 0; i < sessionStorage.length; i++) {
      const key = sessionStorage.key(i);
      if (key.startsWith('cpane1:')) sum += key.length + sessionStorage.getItem(key).length;
    }
    return sum;
  });
  assert.ok(total <= 2400000, String(total));
  // The newest large copies, as many as fit.
  const large = (await copies(page)).filter((c) => c.includes('large'));
  assert.deepEqual(large, [2, 3, 4, 5].map((i) => `/ui/sessions/large${i}?pad=550000`));
  await context.close();
});

test('copies older than 30 minutes, or of another viewer, are dropped; signing out drops them all', async () => {
  const { context, page } = await open('/ui/sessions/alpha');
  const visit = async (address) => {
    await page.evaluate((a) => window.tessalinePane.go(a), address);
    await page.waitForFunction((a) => location.pathname + location.search === a && document.getElementById('latest'), address);
  };
  await visit('/ui/sessions/beta');
  await visit('/ui/sessions/gamma');
  // Age alpha's copy past 30 minutes.
  await page.evaluate(() => {
    const key = 'cpane1:/ui/sessions/alpha';
    const copy = JSON.parse(sessionStorage.getItem(key));
    copy.at = Date.now() - 30 * 60 * 1000 - 1000;
    sessionStorage.setItem(key, JSON.stringify(copy));
  });
  assert.deepEqual(await copies(page), ['/ui/sessions/beta']);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('cpane1:/ui/sessions/alpha')), null);

  // Another viewer in the same tab: Ada's copies go.
  await page.goto(`${rig.server.origin}/ui/sessions/alpha?who=Bob`);
  await page.waitForFunction(() => typeof window.tessalinePane === 'object');
  await visit('/ui/sessions/beta?who=Bob');
  assert.deepEqual(await copies(page), ['/ui/sessions/alpha?who=Bob']);

  // Signing out leaves nothing behind, not even the page being left.
  await page.goto(`${rig.server.origin}/ui/sessions/alpha`);
  await page.waitForFunction(() => typeof window.tessalinePane === 'object');
  await visit('/ui/sessions/beta');
  assert.equal((await copies(page)).length, 1);
  await Promise.all([page.waitForURL('**/ui/shell'), page.click('.topbar__account button[type="submit"]')]);
  assert.deepEqual(
    await page.evaluate(() => Object.keys(sessionStorage).filter((k) => k.startsWith('cpane1:'))),
    [],
  );
  await context.close();
});

// ---- looking ahead ------------------------------------------------------------------------

test('after 5 s on a conversation, the three newest quiet sessions of the rail are fetched ahead, one at a time', async () => {
  const { context, page, panes } = await open('/ui/sessions/alpha', 1280, { clock: true });
  let ended = 0;
  for (const event of ['requestfinished', 'requestfailed']) {
    page.on(event, (r) => {
      if (r.headers()['x-tessaline-pane'] === '1') ended++;
    });
  }
  await page.clock.runFor(4900);
  await reported(page);
  assert.deepEqual(panes, []);
  // The page's time moves on only once each fetch it made has ended, so
  // that it moves as far whatever the machine's speed.
  for (let i = 0; i < 200 && (await copies(page)).length < 3; i++) {
    await page.clock.runFor(50);
    await reported(page);
    await eventually('the fetches ahead ending', WAIT_LIMIT, () => ended >= panes.length);
  }
  await eventually('three copies kept', WAIT_LIMIT, async () => (await copies(page)).length >= 3);
  assert.equal((await copies(page)).length, 3);
  // Newest first; not the one shown, not delta (in a turn), not epsilon (two
  // days old).
  assert.deepEqual(panes, ['/ui/sessions/beta', '/ui/sessions/zeta', '/ui/sessions/gamma']);
  // What was fetched ahead is shown at once.
  await page.evaluate(() => window.tessalinePane.go('/ui/sessions/zeta'));
  await page.waitForFunction(() => window.__entered.length > 0);
  assert.deepEqual(await page.evaluate(() => window.__entered[0]), { channel: 'ch-zeta', cached: true, page: false });
  await context.close();
});

test('nothing is fetched ahead past 12 in ten minutes, nor in a hidden tab', async () => {
  const spent = await open('/ui/sessions/alpha', 1280, { clock: true });
  await spent.page.evaluate(() => sessionStorage.setItem('tessaline.pane.ahead', JSON.stringify(Array(12).fill(Date.now() - 1000))));
  for (let i = 0; i < 20; i++) await spent.page.clock.runFor(500);
  // Past the 5 s on the page and its idle wait: a fetch ahead would have
  // been made, and so reported before the marker.
  await reported(spent.page);
  assert.deepEqual(spent.panes, []);
  await spent.context.close();

  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript(() => Object.defineProperty(Document.prototype, 'visibilityState', { get: () => 'hidden' }));
  await page.clock.install({ time: Date.now() });
  await page.clock.pauseAt(Date.now() + 1000);
  const panes = [];
  page.on('request', (r) => {
    if (r.headers()['x-tessaline-pane'] === '1') panes.push(r.url());
  });
  await page.goto(`${rig.server.origin}/ui/sessions/alpha`);
  await page.waitForFunction(() => typeof window.tessalinePane === 'object');
  for (let i = 0; i < 20; i++) await page.clock.runFor(500);
  await reported(page);
  assert.deepEqual(panes, []);
  await context.close();
});
