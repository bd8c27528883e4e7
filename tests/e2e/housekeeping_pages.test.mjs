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

const e2e = appAndBrowser('node housekeeping_pages.test.mjs APP WORLD', { signedIn: true, kept: true });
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
const railNames = () => page.$$eval('#rail-groups .rail-row__name', (spans) => spans.map((s) => s.textContent.trim()));
// Each listed row's name and last activity (milliseconds), read from the
// row's "Last activity: …" title.
const rowTimes = () =>
  page.$$eval('#cleanup-rows .cleanup-row', (rows) =>
    rows.map((row) => ({
      name: row.querySelector('.cleanup-row__name').textContent,
      at: Date.parse(row.querySelector('.cleanup-row__when').title.replace(/^Last activity: /, '')),
    })),
  );
const DAY_MS = 86400 * 1000;
const plural = (n, one, many) => (n === 1 ? one : many);

// Picks `age` in the filter and waits for the list and the address to follow.
async function pickAge(age) {
  const answered = page.waitForResponse((r) => new URL(r.url()).pathname.endsWith('/sessions/_cleanup/list'));
  await page.selectOption('select[name=age]', String(age));
  await answered;
  await page.waitForFunction((a) => new URLSearchParams(location.search).get('age') === a, String(age));
  // The page's script marks the buttons once the new rows have settled, a
  // moment after the answer came.
  await page.waitForFunction(() => !document.querySelector('.htmx-request, .htmx-swapping, .htmx-settling'));
}

// The Asleep view at each age lists exactly the rows idle at least that many
// days (from the whole list at age 0), longest idle first, and counts the
// rest in the hidden note with its "Show them" link to age 0. The world's
// ages set the three apart: a session idle for hours only at no age, one
// idle for days at 1 and 7 but not 30.
async function checkAges(all) {
  const shown = {};
  for (const age of [1, 7, 30]) {
    await pickAge(age);
    const now = Date.now();
    const kept = all.filter((r) => now - r.at >= age * DAY_MS).map((r) => r.name);
    const left = all.length - kept.length;
    assert.deepEqual(await rowNames(), kept, `age ${age}`);
    shown[age] = kept;
    const days = age === 1 ? '1 day' : `${age} days`;
    const summary = await page.locator('.cleanup__summary').innerText();
    if (kept.length === 0) assert.equal(summary, `No sessions have been asleep for more than ${days}.`);
    else if (kept.length === 1) assert.equal(summary, `1 session has been asleep for more than ${days}.`);
    else assert.equal(summary, `${kept.length} sessions have been asleep for more than ${days}.`);
    const hidden = page.locator('.cleanup__hidden');
    if (left === 0) {
      assert.equal(await hidden.count(), 0, `age ${age}`);
    } else {
      const count = left === 1 ? '1 more session' : `${left} more sessions`;
      assert.equal(
        await hidden.innerText(),
        `${count} ${plural(left, 'has', 'have')} been asleep for less than ${days}. Show them`,
      );
      assert.match(await hidden.locator('a').getAttribute('href'), /\/sessions\/_cleanup\?view=asleep&age=0$/);
    }
  }
  for (const age of [1, 7, 30]) assert.ok(!shown[age].includes('scratch-notes'), `scratch-notes at age ${age}`);
  assert.ok(shown[1].includes('flaky-test-hunt') && shown[7].includes('flaky-test-hunt'), `${shown[1]} / ${shown[7]}`);
  assert.ok(!shown[30].includes('flaky-test-hunt'), `${shown[30]}`);
  assert.ok(shown[1].length > shown[30].length, `${shown[1]} / ${shown[30]}`);
}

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
  // Longest idle first.
  const times = (await rowTimes()).map((r) => r.at);
  assert.deepEqual(times, [...times].sort((x, y) => x - y));
  // The world's sessions stand idle for minutes, hours, days and months
  // before its present, whatever the date.
  const ages = Object.fromEntries(
    await page.$$eval('#cleanup-rows .cleanup-row', (rows) =>
      rows.map((row) => [
        row.querySelector('.cleanup-row__name').textContent,
        row.querySelector('.cleanup-row__when').textContent.trim(),
      ]),
    ),
  );
  assert.equal(ages['scratch-notes'], 'Less than an hour ago');
  assert.equal(ages['checkout-flow'], '15 hours ago');
  assert.equal(ages['flaky-test-hunt'], '8 days ago');
  assert.equal(ages['pricing-experiment'], '2 months ago');
  assert.equal(ages['legacy-export'], '7 months ago');
  await shoot('cleanup-asleep');

  // With nothing ticked the actions are disabled, and still read: in each
  // scheme every disabled action's text stands out from its own ground as
  // drawn (both through the button's opacity over the bar) by at least the
  // contrast body text needs.
  // The colours are read as they settle in each scheme, not half way there.
  const still = await page.addStyleTag({ content: '* { transition: none !important; }' });
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    const drawn = await page.$$eval('.cleanup__actions button', (buttons) => {
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 1;
      const ctx = canvas.getContext('2d', { willReadFrequently: true });
      const rgba = (colour) => {
        ctx.clearRect(0, 0, 1, 1);
        ctx.fillStyle = colour;
        ctx.fillRect(0, 0, 1, 1);
        const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
        return [r, g, b, a / 255];
      };
      const over = (top, under, alpha = top[3]) => [0, 1, 2].map((i) => top[i] * alpha + under[i] * (1 - alpha));
      const luminance = (c) =>
        c
          .map((v) => v / 255)
          .map((v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
          .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
      const bar = rgba(getComputedStyle(document.querySelector('.cleanup__bar')).backgroundColor);
      return buttons.map((b) => {
        const style = getComputedStyle(b);
        const opacity = Number(style.opacity);
        const ground = over(rgba(style.backgroundColor), bar);
        const text = over(rgba(style.color), ground);
        const [hi, lo] = [luminance(over([...ground, 1], bar, opacity)), luminance(over([...text, 1], bar, opacity))].sort(
          (x, y) => y - x,
        );
        return { name: b.textContent.trim(), disabled: b.disabled, contrast: (hi + 0.05) / (lo + 0.05) };
      });
    });
    const disabled = drawn.filter((b) => b.disabled);
    assert.ok(disabled.some((b) => b.name === 'Delete'), JSON.stringify(drawn));
    for (const b of disabled) assert.ok(b.contrast >= 4.5, `${scheme}: ${JSON.stringify(b)}`);
  }
  await page.emulateMedia({ colorScheme: 'light' });
  await still.evaluate((tag) => tag.remove());

  // A narrow window gives the page the whole width and hides the rail
  // beside it; a wider one keeps the rail.
  assert.ok(await page.locator('.app__body > .rail').isVisible());
  await page.setViewportSize({ width: 700, height: 900 });
  await page.waitForFunction(() => getComputedStyle(document.querySelector('.app__body > .rail')).display === 'none');
  assert.equal(Math.round((await page.locator('#detail').boundingBox()).width), 700);
  await shoot('cleanup-narrow');
  await page.setViewportSize({ width: 800, height: 900 });
  assert.ok(await page.locator('.app__body > .rail').isVisible());
  await page.setViewportSize({ width: 1280, height: 720 });

  // The search narrows the list and the address follows the filter.
  await page.fill('#cleanup-q', 'pricing');
  await page.waitForFunction(() => document.querySelectorAll('#cleanup-rows li').length === 1);
  await page.waitForFunction(() => location.search.includes('q=pricing'));
  assert.match(new URL(page.url()).search, /^\?view=asleep&age=0&q=pricing$/);
  assert.deepEqual(await rowNames(), ['pricing-experiment']);
  await page.fill('#cleanup-q', '');
  await page.waitForFunction(() => !location.search.includes('q=pricing'));
  await pickAge(30);
  assert.match(new URL(page.url()).search, /^\?view=asleep&age=30$/);

  // Tick two and archive: the toast, the rows gone, the rail refreshed at
  // once by its event (not its poll), without the two.
  await pickAge(0);
  // legacy-export's last activity as the list tells it, before it is
  // archived and restored.
  const asleepSince = (await rowTimes()).find((r) => r.name === 'legacy-export');
  const asleepWhen = await page.locator('#cleanup-rows .cleanup-row', { hasText: 'legacy-export' }).locator('.cleanup-row__when').innerText();
  const count = page.locator('[data-cleanup-count]');
  assert.equal(await count.innerText(), 'None selected');
  assert.ok(await page.locator('button[data-cleanup-action]').first().isDisabled());
  await page.check('input[data-cleanup-row][value="legacy-export"]');
  await page.check('input[data-cleanup-row][value="pricing-experiment"]');
  assert.equal(await count.innerText(), '2 selected');
  names = await railNames();
  assert.ok(names.includes('legacy-export') && names.includes('pricing-experiment'), `rail: ${names}`);
  // Count the rail's refresh events, and its row reads that such an event
  // (not a poll tick) asked for.
  await page.evaluate(() => {
    window.railRefreshes = 0;
    window.railAskedByEvent = 0;
    document.getElementById('rail-groups').addEventListener('refreshRail', () => (window.railRefreshes += 1));
    document.addEventListener('htmx:beforeRequest', (event) => {
      const detail = event.detail || {};
      const cause = detail.requestConfig && detail.requestConfig.triggeringEvent;
      if (detail.elt && detail.elt.id === 'rail-groups' && cause && cause.type === 'refreshRail') {
        window.railAskedByEvent += 1;
      }
    });
  });
  const archived = page.waitForResponse((r) => new URL(r.url()).pathname.endsWith('/sessions/_cleanup/archive'));
  await page.click('button[data-cleanup-action]:has-text("Archive")');
  assert.equal((await archived).status(), 200);
  await page.waitForFunction(() => window.railAskedByEvent === 1);
  assert.equal(await page.evaluate(() => window.railRefreshes), 1);
  await page.waitForFunction(() => {
    const rail = [...document.querySelectorAll('#rail-groups .rail-row__name')].map((s) => s.textContent.trim());
    return rail.length > 0 && !rail.includes('legacy-export') && !rail.includes('pricing-experiment');
  });
  await page.waitForSelector('#xkr-toast-viewport [data-toast="success"]');
  assert.match(await page.locator('#xkr-toast-viewport [data-toast="success"] .xkr-toast__title').innerText(), /^Archived 2 sessions\./);
  names = await rowNames();
  assert.ok(!names.includes('legacy-export') && !names.includes('pricing-experiment'), `${names}`);
  // The address still follows the filter.
  assert.match(new URL(page.url()).search, /^\?view=asleep&age=0$/);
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

  // Back in Asleep: archiving and restoring are no activity of the
  // session's, so it is asleep since its last activity, as before.
  await Promise.all([page.waitForURL(/view=asleep/), page.click('.cleanup__views a:has-text("Asleep")')]);
  await pickAge(0);
  const all = await rowTimes();
  const restored = all.find((r) => r.name === 'legacy-export');
  assert.ok(restored && asleepSince, 'legacy-export listed asleep before and after');
  assert.equal(restored.at, asleepSince.at, 'legacy-export keeps its last activity');
  assert.equal(
    await page.locator('#cleanup-rows .cleanup-row', { hasText: 'legacy-export' }).locator('.cleanup-row__when').innerText(),
    asleepWhen,
  );
  assert.notEqual(asleepWhen, 'Less than an hour ago');
  await checkAges(all);
  // "Show them" lists every sleeping session again.
  await Promise.all([page.waitForURL(/age=0$/), page.click('.cleanup__hidden a')]);
  assert.deepEqual(await rowNames(), all.map((r) => r.name));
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
