// The Subscriptions and Global settings pages of the application against
// the stand-in world, driven by Chromium as a person would drive the
// window: a made-up setup output pasted and sealed in the browser, opened
// by the world's machine (the row shows the fingerprint of the very token
// pasted), removals with htmx (a toast) and without script (a refusal that
// shows its note), and a default and a feature switch saved and seen again
// after a reload; screenshots in the light and the dark scheme.
//
//   node subscription_settings.test.mjs APP WORLD
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { NOT_YET_WRITTEN, launchPageBrowser, record } from '../browser/rig.mjs';
import { enterSignedIn, startApp } from './app_rig.mjs';

const [app, world] = process.argv.slice(2);
if (!app || !world) {
  console.error('usage: node subscription_settings.test.mjs APP WORLD');
  process.exit(2);
}

let rig;
let browser;
// One signed-in window for every test: the entry key works once.
let context;
let page;

before(async () => {
  rig = await startApp(app, world, { kept: true });
  browser = await launchPageBrowser();
  context = await browser.newContext();
  page = await context.newPage();
  await enterSignedIn(rig, page);
});

after(async () => {
  await context?.close();
  await browser?.close();
  if (process.exitCode) console.error(rig?.logs());
  await rig?.stop();
});

const notYetWritten = (url) => [...NOT_YET_WRITTEN].some((name) => new URL(url).pathname.endsWith(`/static/${name}`));
const ours = (url) => /\/(subscriptions|settings)(\/|$)|\/static\//.test(new URL(url).pathname) && !notYetWritten(url);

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

async function shoot(name) {
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.mouse.move(0, 0);
  await page.screenshot({ path: join(dir, `${name}.png`), fullPage: true, animations: 'disabled' });
}

async function studioPages() {
  const studio = (await rig.control('/world')).machines.find((m) => m.name === 'studio').id;
  return `${rig.base}/tessalines/${studio}`;
}

// The list's rows: name, facts and state words.
function rows() {
  return page.$$eval('#subs-list .subs-row', (lis) =>
    lis.map((li) => ({
      name: li.querySelector('.subs-row__name').textContent,
      facts: li.querySelector('.subs-row__facts').textContent,
      state: li.querySelector('.subs-state__words').textContent,
    })),
  );
}

// A made-up token and what a setup command might print around it, wrapped
// by a narrow terminal.
const TOKEN = 'mvn-sub-tok1-' + 'Zq4xW8vN2mK7pL1sR5tY9uB3cD6fG0hJ-_aE2iO4'.repeat(2);
const PRINTED = [
  'Signing in to the provider...',
  '',
  'Your long-lived token:',
  '',
  TOKEN.slice(0, 40),
  TOKEN.slice(40),
  '',
  'Keep it safe: it will not be shown again.',
  '',
].join('\n');

test('subscriptions: sealed in the browser, opened by the machine, removed on both roads', async () => {
  const mount = await studioPages();
  const log = record(page);

  const drawn = await page.goto(`${mount}/subscriptions`);
  assert.equal(drawn.status(), 200);
  // The machine's key matches the platform's pin: the add form is drawn.
  assert.equal(await page.locator('#subscription-add').count(), 1);
  assert.deepEqual((await rows()).map((r) => [r.name, r.state]), [['Team Max', 'Ready']]);
  for (const colorScheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme });
    await shoot(`subscriptions-${colorScheme}`);
  }
  await page.emulateMedia({ colorScheme: 'light' });

  // Add: the page seals the token, empties the box, posts and reloads.
  await page.fill('#sub-label', 'Night Max');
  await page.fill('#sub-pasted', PRINTED);
  const added = page.waitForResponse((r) => r.url().endsWith('/subscriptions/_add'));
  const reloaded = page.waitForNavigation({ url: `${mount}/subscriptions` });
  await page.click('#subscription-add button[type="submit"]');
  const answer = await added;
  assert.equal(answer.status(), 200);
  const posted = JSON.parse(answer.request().postData());
  assert.deepEqual(Object.keys(posted), ['label', 'sealed_b64', 'pin', 'added_by']);
  assert.ok(!answer.request().postData().includes(TOKEN.slice(13, 30)), 'the token never travels in clear');
  await reloaded;
  const fingerprint = 'sha256:' + createHash('sha256').update(TOKEN).digest('hex').slice(0, 16);
  const night = (await rows()).find((r) => r.name === 'Night Max');
  assert.ok(night, 'the new row is listed');
  assert.equal(night.state, 'Ready');
  // The machine opened the credential: it keeps the pasted token's print.
  assert.ok(night.facts.includes(`key ${fingerprint}`), night.facts);
  assert.ok(night.facts.startsWith('Added by '), night.facts);
  await shoot('subscriptions-added');

  // Remove with htmx: the page's confirmation, then the list and a toast.
  const removed = page.waitForResponse((r) => /\/subscriptions\/_remove\//.test(r.url()));
  await page.click('.subs-row:has-text("Night Max") .subs-remove');
  await page.click('#confirm-dialog[open] [data-confirm-ok]');
  assert.equal((await removed).status(), 200);
  await page.locator('[data-toast="success"]:has-text("Subscription removed.")').waitFor();
  assert.deepEqual((await rows()).map((r) => r.name), ['Team Max']);
  await shoot('subscriptions-removed');

  // Without script, a refused removal shows its sentence: the row is
  // removed elsewhere first, then this page's stale form is posted plainly.
  const team = page.locator('.subs-row:has-text("Team Max") form');
  const action = await team.getAttribute('action');
  const gone = await page.evaluate(
    (to) => fetch(to, { method: 'POST', headers: { 'HX-Request': 'true' } }).then((r) => r.status),
    action,
  );
  assert.equal(gone, 200);
  const landed = page.waitForNavigation({ url: /\/subscriptions\?refused=[0-9a-f]{32}$/ });
  await team.evaluate((form) => HTMLFormElement.prototype.submit.call(form));
  await landed;
  await page.locator('#subs-refused').waitFor();
  assert.equal(await page.locator('#subs-refused').innerText(), 'This subscription no longer exists on the machine.');
  for (const colorScheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme });
    await shoot(`subscriptions-refused-${colorScheme}`);
  }
  await page.emulateMedia({ colorScheme: 'light' });
  assert.deepEqual(troubles(log).filter((t) => !t.includes('/_remove/')), []);
});

test('settings: a default and a feature switch saved, seen after a reload', async () => {
  const mount = await studioPages();
  const log = record(page);
  const drawn = await page.goto(`${mount}/settings`);
  assert.equal(drawn.status(), 200);

  await page.selectOption('select[name="idle_timeout_secs"]', '14400');
  const saved = page.waitForResponse((r) => r.url().endsWith('/settings/_save'));
  await page.click('button:has-text("Save defaults")');
  assert.equal((await saved).status(), 200);
  await page.locator('#settings-result [data-toast="success"]:has-text("Global defaults saved")').waitFor();

  await page.check('input[name="audio"][value="off"]');
  const features = page.waitForResponse((r) => r.url().endsWith('/settings/features/_save'));
  await page.click('button:has-text("Save features")');
  assert.equal((await features).status(), 200);
  await page.locator('#features-result [data-toast="success"]:has-text("Feature settings saved.")').waitFor();

  await page.reload();
  assert.equal(await page.locator('select[name="idle_timeout_secs"]').inputValue(), '14400');
  assert.ok(await page.locator('input[name="audio"][value="off"]').isChecked());
  assert.ok(await page.locator('input[name="widgets"][value="on"]').isChecked());
  for (const colorScheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme });
    await shoot(`settings-${colorScheme}`);
  }
  await page.emulateMedia({ colorScheme: 'light' });
  assert.deepEqual(troubles(log), []);
});

test('subscriptions: reached again through the top bar, the add form still seals and posts', async () => {
  const mount = await studioPages();
  const log = record(page);
  const drawn = await page.goto(`${mount}/subscriptions`);
  assert.equal(drawn.status(), 200);
  // The top-bar links swap panes in this document; the mark shows that no
  // whole page was loaded on the way, so the page script ran only once.
  await page.evaluate(() => {
    window.__samePage = true;
  });
  await page.click('.topbar__nav a.topbar__link:text-is("Settings")');
  await page.waitForURL(`${mount}/settings`);
  await page.locator('button:has-text("Save defaults")').waitFor();
  await page.click('.topbar__nav a.topbar__link:text-is("Subscriptions")');
  await page.waitForURL(`${mount}/subscriptions`);
  await page.locator('#subscription-add').waitFor();
  assert.equal(await page.evaluate(() => window.__samePage), true, 'the top bar swapped panes');

  await page.fill('#sub-label', 'Back Max');
  await page.fill('#sub-pasted', PRINTED);
  const added = page.waitForResponse((r) => r.url().endsWith('/subscriptions/_add'));
  const reloaded = page.waitForNavigation({ url: `${mount}/subscriptions` });
  await page.click('#subscription-add button[type="submit"]');
  const answer = await added;
  assert.equal(answer.status(), 200);
  assert.deepEqual(Object.keys(JSON.parse(answer.request().postData())), ['label', 'sealed_b64', 'pin', 'added_by']);
  await reloaded;
  const back = (await rows()).find((r) => r.name === 'Back Max');
  assert.ok(back, 'the new row is listed');
  assert.equal(back.state, 'Ready');
  assert.deepEqual(troubles(log), []);
});
