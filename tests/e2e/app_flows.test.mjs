// The application's headless form against the stand-in world, driven by
// Chromium as a person would drive the window: enter with the one-time
// address, sign in with the device code (approved on the world's platform),
// open a session's chat view on each machine, follow the links to the
// platform's own pages (shown to open, not followed), see which machines are
// reachable once one machine's daemon goes away, and sign out with the
// sign-out page's form (its GET changes nothing). A quit request then ends
// the application with 0.
//
//   node app_flows.test.mjs APP WORLD
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { record } from '../browser/rig.mjs';
import { appAndBrowser, chatPath, signIn } from './app_rig.mjs';

const e2e = appAndBrowser('node app_flows.test.mjs APP WORLD');
let rig;
let browser;
before(async () => ({ rig, browser } = await e2e.ready));

// One session of each of the world's machines (tests/world/data).
const CHATS = [
  { machine: 'studio', channel: 'fix-login-redirect', said: 'The login page sends people back to /home' },
  { machine: 'laptop', channel: 'api-client', said: 'Generate a typed client for the orders API' },
];

test('sign in with the device code, open chat views, see which machines are reachable, sign out', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const log = record(page);

  // Signed out, the window's entry leads to the sign-in form; the device
  // code, approved on the world's platform, signs the window in.
  await signIn(rig, page);
  const { base, control, application } = rig;

  // Each machine's session opens its chat view, reached on this computer.
  const machines = (await control('/world')).machines;
  const id = (name) => machines.find((m) => m.name === name).id;
  for (const chat of CHATS) {
    const answer = await page.goto(`${base}${chatPath(id(chat.machine), chat.channel)}`);
    assert.equal(answer.status(), 200, chat.machine);
    // Beside the session rail the title leads with the count of sessions
    // that need the person, when there are any.
    assert.match(await page.title(), new RegExp(`^(\\(\\d+\\) )?${chat.channel} · ${chat.machine} · chat · Tessaline$`));
    assert.match(await page.innerText('body'), new RegExp(chat.said));
  }
  assert.deepEqual(log.errors, []);

  // The links to the platform's own pages ("Connect a machine", the bar's
  // Desktop, Classic UI) neither loop back to the machine list nor leave
  // the app's tab for the platform: the headless form, already in the
  // person's browser, shows the address to open in a tab of its own, and
  // Back returns to the page the link was on.
  for (const { from, link, path } of [
    { from: '/tessalines/', link: 'a:has-text("Connect a machine")', path: '/tessaline/?list=1' },
    { from: '/tessalines/', link: '.vy-bar-link:has-text("Desktop")', path: '/' },
    { from: chatPath(id('studio'), 'fix-login-redirect'), link: 'a.topbar__alt:has-text("Classic UI")', path: '/tessaline/' },
  ]) {
    await page.goto(`${base}${from}`);
    await Promise.all([page.waitForURL((url) => url.pathname !== from), page.click(link)]);
    assert.equal(new URL(page.url()).origin, base, link);
    assert.equal((await page.textContent('h1')).trim(), 'This page opens on Morvane', link);
    const address = page.locator('a.st-link');
    assert.ok((await address.getAttribute('href')).endsWith(`/northwind${path}`), `${link}: ${await address.getAttribute('href')}`);
    assert.equal(await address.textContent(), await address.getAttribute('href'));
    assert.equal(await address.getAttribute('target'), '_blank');
    assert.ok(await address.isVisible());
    await Promise.all([page.waitForURL(`${base}${from}`), page.click('a:has-text("Back")')]);
  }
  // The window's own navigation sends no Referer (here: an address loaded
  // with none): Back still returns to the page the tab showed last, a chat
  // swapped in place among them, never to the machines.
  {
    const chat = `/tessalines/${id('studio')}/sessions/fix-login-redirect`;
    await page.goto(`${base}/tessalines/${id('studio')}/`);
    await Promise.all([
      page.waitForURL((url) => url.pathname.startsWith(chat)),
      page.click('a.rail-row:has(.rail-row__name:text-is("fix-login-redirect"))'),
    ]);
    await page.locator('#composer-input').waitFor();
    const left = await page.evaluate(() => location.pathname + location.search + location.hash);
    await page.goto(`${base}/tessaline/`);
    assert.equal((await page.textContent('h1')).trim(), 'This page opens on Morvane');
    await page.waitForFunction((path) => document.querySelector('a[data-back-left]')?.getAttribute('href') === path, left);
    await Promise.all([page.waitForURL((url) => url.pathname + url.search + url.hash === left), page.click('a:has-text("Back")')]);
  }

  // The laptop's daemon goes away: its chat view says it is not reachable and
  // lists the member's machines, while the studio's chat still opens.
  await control('/machines/laptop/fault', { fault: 'gone' });
  const away = await page.goto(`${base}${chatPath(id('laptop'), 'api-client')}`);
  assert.equal(away.status(), 503);
  assert.equal(await page.title(), 'laptop · Sessions · Tessaline');
  const text = await page.innerText('body');
  assert.match(text, /laptop\s+·\s+not reachable/);
  assert.match(text, /Your laptop isn’t reachable right now\./);
  // The page's machine entries: every machine of the member, each opening its
  // sessions.
  const entries = await page.$$eval('a.st-item:has(.st-item-name)', (links) =>
    links.map((a) => ({ name: a.querySelector('.st-item-name').textContent, href: a.getAttribute('href') })),
  );
  assert.deepEqual(
    entries.sort((a, b) => a.name.localeCompare(b.name)),
    ['laptop', 'studio'].map((name) => ({ name, href: `/tessalines/${id(name)}/sessions` })),
  );
  const still = await page.goto(`${base}${chatPath(id('studio'), 'fix-login-redirect')}`);
  assert.equal(still.status(), 200);

  // The sign-out page's GET only asks; its form's POST signs out.
  await page.goto(`${base}/auth/logout`);
  assert.equal((await page.textContent('h1')).trim(), 'Sign out of Tessaline');
  const asked = await page.request.get(`${base}${chatPath(id('studio'), 'fix-login-redirect')}`, { maxRedirects: 0 });
  assert.equal(asked.status(), 200, 'a GET of the sign-out page signed out');
  await page.click('form[action="/auth/logout"] button');
  await page.waitForURL(`${base}/_desktop/sign-in`);
  await page.waitForSelector('#org');
  await page.goto(`${base}${chatPath(id('studio'), 'fix-login-redirect')}`);
  assert.equal(new URL(page.url()).pathname, '/_desktop/sign-in');
  assert.deepEqual(log.errors, []);
  await context.close();

  // A quit request ends the application with 0.
  application.child.kill('SIGTERM');
  const ended = await application.exited;
  assert.deepEqual(ended, { code: 0, signal: null });
});
