// The accounts pages of the application against the stand-in world, driven
// by Chromium: the studio's Accounts page with its cards, folds and token
// use; a refresh of the readings, whose cards poll themselves and stop once
// the machine has settled them; and a session moved to another account from
// the picker fragment, through the warm-cache confirmation. Screenshots of
// the page in the light and the dark scheme.
//
//   node accounts_pages.test.mjs APP WORLD
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { NOT_YET_WRITTEN, pauseSoon, record } from '../browser/rig.mjs';
import { appAndBrowser, eventually, enterSignedIn, WAIT_LIMIT } from './app_rig.mjs';

const e2e = appAndBrowser('node accounts_pages.test.mjs APP WORLD', { kept: true });
let rig;
let browser;
before(async () => ({ rig, browser } = await e2e.ready));

const notYetWritten = (url) => [...NOT_YET_WRITTEN].some((name) => new URL(url).pathname.endsWith(`/static/${name}`));
const ours = (url) => /\/accounts(\/|$)|\/_account$|\/static\//.test(new URL(url).pathname) && !notYetWritten(url);

function troubles(log) {
  return [
    ...log.responses.filter((r) => (r.status >= 400 || r.status === 0) && ours(r.url)).map((r) => `${r.status} ${r.url}`),
    ...log.errors,
    ...log.console
      .filter((m) => m.type === 'error' && (!m.url || ours(m.url)))
      .filter((m) => ![...NOT_YET_WRITTEN].some((name) => m.text.includes(`/static/${name}'`)))
      .map((m) => `${m.text} (${m.url})`),
  ];
}

async function shoot(page, name) {
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}.png`), fullPage: true, animations: 'disabled' });
}

// The ids of the cards that poll themselves.
const polling = (page) =>
  page.$$eval('article.acct-card[hx-get]', (cards) => cards.map((c) => c.id).sort());

test('the Accounts page, a refresh that settles, and a switch through the warm-cache step', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await enterSignedIn(rig, page);
  // The page's clock runs on as usual, until the test moves it on itself.
  await page.clock.install();
  const { base, control } = rig;
  const studio = (await control('/world')).machines.find((m) => m.name === 'studio').id;
  const root = `${base}/tessalines/${studio}`;
  const log = record(page);

  // The page: every Max account and login as a card, the machine's own
  // login, the token-use table.
  const shown = await page.goto(`${root}/accounts`);
  assert.equal(shown.status(), 200);
  assert.equal(await page.title(), 'studio · Accounts · Tessaline');
  const cards = await page.$$eval('article.acct-card', (as) => as.map((a) => a.id));
  assert.deepEqual(cards, [
    'acct-card-work',
    'acct-card-personal',
    'acct-card-night',
    'acct-card-lab',
    'acct-card-spare',
    'acct-card-mac-login',
    'acct-card-codex:work',
    'acct-card-codex:team',
    'acct-card-claude:work',
  ]);
  const readout = await page.innerText('.masthead__readout');
  assert.match(readout, /5 Max accounts/);
  assert.match(readout, /3 logins on other providers/);
  assert.match(readout, /Readings are shared by every tessaline on this machine/);
  assert.equal(await page.innerText('#acct-card-mac-login .card-h strong'), 'Machine login');
  // The reset time on this computer's clock: "HH:MM" today, "Ddd HH:MM"
  // on another day, never "unknown".
  assert.match(
    await page.innerText('#acct-card-lab .acct-status__line'),
    /^Reached its 5-hour limit\. Takes work again at (?:(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun) )?(?:[01]\d|2[0-3]):[0-5]\d\.$/,
  );
  assert.equal(
    await page.innerText('#acct-card-spare .acct-status__line'),
    "The usage service refused the spare login's token.",
  );
  assert.equal(await page.innerText('#acct-card-codex\\:team .acct-usage .acct-unknown__why'), 'Unknown · not signed in');
  assert.equal(await page.$$eval('#acct-usage .usage-table tbody tr:not(.usage-table__group)', (r) => r.length), 5);
  assert.match(await page.innerText('#acct-usage .usage__note'), /From the transcripts of 6 sessions on this tessaline, back to \w{3} \d{1,2} \w{3}\./);
  // The folds start closed. Opening one writes the open folds to the
  // cookie; the desktop removes cookies before the routes, so after a
  // reload every fold starts closed again.
  assert.equal(await page.$$eval('details.acct-fold[open]', (d) => d.length), 0);
  await page.click('#acct-card-work summary.acct-fold__sum');
  // The page writes the cookie on the fold's `toggle` event, which the
  // browser fires in a task after the click: a loaded machine reads the
  // cookies before it runs unless the test waits for the write.
  await page.waitForFunction(() => /(?:^|; )acct_open=[^;]/.test(document.cookie));
  assert.match(await context.cookies().then((cs) => cs.find((c) => c.name === 'acct_open')?.value ?? ''), /^work$/);
  assert.match(await page.innerText('#acct-card-work .acct-fold'), /release-notes\s*Cache warm for \d+ more min/);
  await page.reload();
  assert.equal(await page.$$eval('details.acct-fold[open]', (d) => d.length), 0);
  assert.deepEqual(troubles(log), []);

  // A refresh: the cards poll every 2 s while the machine reads, and stop by
  // themselves once it has settled them (its page reads may come from the
  // web host's cache for a few seconds, so the page is asked until the
  // refresh shows). The machine holds the refresh until the page has shown
  // it, then lets it settle.
  const holdRefreshes = (body) => control('/machines/studio/accounts/hold', body);
  await holdRefreshes({ hold: true });
  await control(`/machines/studio/accounts/refresh`, {});
  await eventually('the refresh showing on the page', WAIT_LIMIT, async () => {
    await page.reload();
    return (await polling(page)).includes('acct-card-work');
  });
  assert.match(await page.innerText('#acct-card-work .acct-age'), /Refreshing/);
  await holdRefreshes({ hold: true, steps: 1 });
  await holdRefreshes({ hold: false });
  await eventually('every card settling', WAIT_LIMIT, async () => (await polling(page)).length === 0);
  assert.doesNotMatch(await page.innerText('#acct-card-work'), /Refreshing/);
  const asked = () => log.responses.filter((r) => /\/accounts\/_card\//.test(r.url)).length;
  const before = asked();
  const cardRequests = [];
  page.on('request', (r) => /\/accounts\/_card\//.test(r.url()) && cardRequests.push(r.url()));
  // More than two of the cards' 2 s periods pass on the page's clock at
  // once. A request a timer sent meanwhile has been reported once a probe
  // the page fetches after them has: the page's requests are reported in
  // the order it starts them.
  await pauseSoon(page);
  await page.clock.runFor(4500);
  const probe = `${base}/tessalines/static/morvane-display.woff2?probe=${Date.now()}`;
  await Promise.all([page.waitForRequest(probe), page.evaluate((p) => fetch(p, { cache: 'no-store' }), probe)]);
  await page.clock.resume();
  assert.deepEqual(cardRequests, [], 'a settled card asked for itself again');
  assert.equal(asked(), before, 'a settled card asked for itself again');
  assert.deepEqual(troubles(log), []);

  // The picker of a session whose cache is warm, as its own fragment: a
  // switch asks for the confirmation, which moves it, and the head chip
  // follows out of band.
  await page.evaluate((address) => {
    const holder = document.createElement('div');
    holder.innerHTML =
      '<a id="head-account" href="#">before</a>' +
      `<div id="account" hx-get="${address}" hx-trigger="load" hx-swap="outerHTML"></div>`;
    document.querySelector('main').prepend(holder);
    window.htmx.process(holder);
  }, `${root}/sessions/release-notes/_account`);
  await page.waitForSelector('section#account form.acct-picker__form');
  assert.match(await page.innerText('.acct-picker__lede'), /Its memory cache is warm on work for \d+ min more\./);
  assert.equal(await page.$eval('section#account input[value="work"]', (i) => i.checked), true);
  assert.equal(await page.innerText('section#account .acct-option__current'), 'In use');
  await page.check('section#account input[value="personal"]');
  await page.click('section#account button[type=submit]');
  await page.waitForSelector('section#account .acct-warn');
  assert.match(
    await page.innerText('.acct-warn__line'),
    /re-read about 9,800 tokens \(slower, uses more of the new account's limit\)\./,
  );
  assert.equal(await page.$eval('section#account input[value="personal"]', (i) => i.checked), true);
  await shoot(page, 'accounts-picker-confirm');
  await page.click('section#account button[name=confirm]');
  await page.waitForSelector('section#account .acct-note--ok');
  assert.equal(await page.textContent('section#account .acct-note--ok'), 'This session now uses personal.');
  assert.equal(await page.$eval('section#account input[value="personal"]', (i) => i.checked), true);
  assert.equal(await page.getAttribute('#head-account', 'class'), 'head-acct');
  assert.match(await page.innerText('#head-account'), /Personal/);
  assert.deepEqual(troubles(log), []);

  // The page in both schemes.
  await page.setViewportSize({ width: 1280, height: 900 });
  for (const colorScheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme });
    await page.goto(`${root}/accounts`);
    await shoot(page, `accounts-${colorScheme}`);
  }
  assert.deepEqual(troubles(log), []);
  await context.close();
});
