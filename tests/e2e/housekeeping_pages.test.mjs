// A machine's housekeeping pages of the application against the stand-in
// world, driven by Chromium: Clean up (filter by age and search, tick two,
// archive with its toast and the rail refreshed, the address following the
// filter, restore from Archived), the agent definitions (create, edit,
// delete), the Tags board, and a machine command followed from the
// palette's rows; screenshots in the light and the dark scheme.
//
//   node housekeeping_pages.test.mjs APP WORLD
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { appAndBrowser } from './app_rig.mjs';

const e2e = appAndBrowser('node housekeeping_pages.test.mjs APP WORLD', { signedIn: true });
let rig;
let browser;
let context;
let page;
before(async () => ({ rig, browser, context, page } = await e2e.ready));

async function shoot(name) {
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.evaluate(() => {
    window.scrollTo(0, 0);
    for (const panel of document.querySelectorAll('*')) if (panel.scrollTop > 0) panel.scrollTop = 0;
  });
  await page.mouse.move(0, 0);
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.screenshot({ path: join(dir, `${name}-${scheme}.png`), fullPage: true, animations: 'disabled' });
  }
  await page.emulateMedia({ colorScheme: 'light' });
}

const rowNames = () => page.$$eval('#cleanup-rows .cleanup-row__name', (spans) => spans.map((s) => s.textContent));

test('clean up: filter, archive two, restore one', async () => {
  const { base, control } = rig;
  const studio = (await control('/world')).machines.find((m) => m.name === 'studio').id;
  const mount = `${base}/tessalines/${studio}`;

  const answer = await page.goto(`${mount}/sessions/_cleanup?view=asleep&age=0`);
  assert.equal(answer.status(), 200);
  let names = await rowNames();
  for (const name of ['scratch-notes', 'flaky-test-hunt', 'pricing-experiment', 'legacy-export', 'checkout-flow']) {
    assert.ok(names.includes(name), `${name} in ${names}`);
  }
  for (const name of ['seat-2', 'review-bot', 'archived-prototype', 'docs-sweep']) assert.ok(!names.includes(name), name);
  await shoot('cleanup-asleep');

  // The search narrows the list and the address follows the filter.
  await page.fill('#cleanup-q', 'pricing');
  await page.waitForFunction(() => document.querySelectorAll('#cleanup-rows li').length === 1);
  await page.waitForFunction(() => location.search.includes('q=pricing'));
  assert.match(new URL(page.url()).search, /^\?view=asleep&age=0&q=pricing$/);
  await page.fill('#cleanup-q', '');
  await page.waitForFunction(() => !location.search.includes('q=pricing'));
  await page.selectOption('select[name=age]', '30');
  await page.waitForFunction(() => location.search.includes('age=30'));

  // Tick two and archive: the toast, the rows gone, the rail asked again.
  await page.selectOption('select[name=age]', '0');
  await page.waitForFunction(() => location.search.includes('age=0'));
  const count = page.locator('[data-cleanup-count]');
  assert.equal(await count.innerText(), 'None selected');
  assert.ok(await page.locator('button[data-cleanup-action]').first().isDisabled());
  await page.check('input[data-cleanup-row][value="legacy-export"]');
  await page.check('input[data-cleanup-row][value="pricing-experiment"]');
  assert.equal(await count.innerText(), '2 selected');
  const railAsked = page.waitForRequest((r) => /\/sessions\/_rows/.test(new URL(r.url()).pathname) || r.headers()['hx-trigger'] === 'rail-groups');
  await page.click('button[data-cleanup-action]:has-text("Archive")');
  await page.waitForSelector('#xkr-toast-viewport [data-toast="success"]');
  assert.match(await page.locator('#xkr-toast-viewport [data-toast="success"] .xkr-toast__title').innerText(), /^Archived 2 sessions\./);
  await railAsked;
  names = await rowNames();
  assert.ok(!names.includes('legacy-export') && !names.includes('pricing-experiment'), `${names}`);
  await shoot('cleanup-archived-toast');

  // Archived: both are there; restore one.
  await page.click('.cleanup__views a:has-text("Archived")');
  await page.waitForSelector('#cleanup-form[data-cleanup-view="archived"]');
  names = await rowNames();
  for (const name of ['legacy-export', 'pricing-experiment', 'archived-prototype']) assert.ok(names.includes(name), name);
  await page.check('input[data-cleanup-row][value="legacy-export"]');
  await page.click('button[data-cleanup-action]:has-text("Restore")');
  await page.waitForSelector('#xkr-toast-viewport [data-toast="success"]');
  await page.waitForFunction(() => ![...document.querySelectorAll('#cleanup-rows .cleanup-row__name')].some((s) => s.textContent === 'legacy-export'));
  await shoot('cleanup-archived-view');
});

test('agents: create, edit and delete', async () => {
  const { base, control } = rig;
  const studio = (await control('/world')).machines.find((m) => m.name === 'studio').id;
  const mount = `${base}/tessalines/${studio}`;
  assert.equal((await page.goto(`${mount}/agents`)).status(), 200);
  assert.ok(await page.locator('#agent-list a:has-text("reviewer")').count());
  await page.fill('input[name=name]', 'triage');
  await page.fill('input[name=description]', 'Sorts new issues.');
  await page.fill('textarea[name=prompt]', 'You sort issues.');
  await Promise.all([page.waitForNavigation(), page.click('button:has-text("Create agent")')]);
  await page.waitForSelector('#agent-list a:has-text("triage")');
  await shoot('agents-list');

  await page.click('#agent-list a:has-text("triage")');
  await page.waitForSelector('text=Agent: triage');
  await page.fill('input[name=description]', 'Sorts and labels new issues.');
  await page.click('button:has-text("Save changes")');
  await page.waitForSelector('#agent-result [data-toast="success"]');
  await shoot('agents-edit');

  await page.goto(`${mount}/agents`);
  const row = page.locator('#agent-list tr', { hasText: 'triage' });
  await row.locator('button:has-text("Delete")').click();
  await page.click('#confirm-dialog[open] [data-confirm-ok]');
  await page.waitForFunction(() => ![...document.querySelectorAll('#agent-list a')].some((a) => a.textContent === 'triage'));
});

test('tags board and a machine command from the palette', async () => {
  const { base, control } = rig;
  const studio = (await control('/world')).machines.find((m) => m.name === 'studio').id;
  const mount = `${base}/tessalines/${studio}`;
  assert.equal((await page.goto(`${mount}/tags`)).status(), 200);
  const tags = await page.$$eval('.kanban__col .kanban__tag', (spans) => spans.map((s) => s.textContent));
  assert.equal(tags.at(-1), '(Untagged)');
  const named = tags.slice(0, -1);
  assert.deepEqual(named, [...named].sort());
  assert.ok(named.includes('docs'));
  await shoot('tags-board');

  const rows = await (await page.request.get(`${mount}/api/commands`)).json();
  const urls = rows.map((r) => r.url);
  assert.ok(urls.includes(`/tessalines/${studio}/sessions/_cleanup`), `${urls}`);
  for (const left of ['Climb out', 'Hidden climb', 'Elsewhere', 'Raw events of docs-sweep']) {
    assert.ok(!rows.some((r) => r.label === left), left);
  }
  await page.keyboard.press('Control+k');
  await page.waitForSelector('#cmd-palette[open]');
  await page.keyboard.type('Clean up');
  await page.waitForSelector('#cmd-results li');
  await Promise.all([page.waitForNavigation(), page.keyboard.press('Enter')]);
  assert.match(new URL(page.url()).pathname, /\/sessions\/_cleanup$/);
});
