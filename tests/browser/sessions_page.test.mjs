// A machine's Sessions page drawn by the page host against the stand-in
// studio machine, in chromium: the overview, and the New session form's project picker (narrowing
// by words, the Enter rules, fold, unfold and clear, set-up after a swap, a
// coarse pointer) and its per-harness controls (a harness switch that keeps
// the model, a pick made while the controls are being fetched again).
// Screenshots in the light and the dark scheme go to
// $TESSALINE_BROWSER_ARTIFACTS.
//
//   node sessions_page.test.mjs PAGES_SERVER KIT_SERVER SIGNIN_SERVER PAGE_HOST_SERVER
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { NOT_YET_WRITTEN, record, scrollToTop, serverAndBrowser } from './rig.mjs';

// The stand-in machine of this file is the studio of the sample data.
process.env.TESSALINE_PAGE_HOST_DATA = 'machine-studio.json';

const rig = serverAndBrowser(5, 'node sessions_page.test.mjs PAGES_SERVER KIT_SERVER SIGNIN_SERVER PAGE_HOST_SERVER');

// The hosted door shows a machine's own address as the machine list, with
// its own sessions pane; the Sessions page itself opens with `open=1` (or
// `new=1` for the form). The door answers the discovery list's fragment
// itself, so the list is checked end to end in the application
// (tests/e2e/sessions_page.test.mjs).
const BASE = '/tessalines/10000000-0000-4000-8000-000000000001';

// Loads that later parts answer: files not written yet, the live streams,
// and the routes that answer 501 until they are built.
function later(response) {
  const m = /\/tessalines\/[0-9a-f-]+\/static\/([^?]+)/.exec(response.url);
  if (m !== null && NOT_YET_WRITTEN.has(m[1])) return true;
  if (/\/(events\/stream|sessions\/_watch)(\?|$)/.test(response.url)) return true;
  return response.status === 501;
}

function problems(log) {
  return {
    responses: log.responses.filter((r) => (r.status >= 400 || r.status === 0) && !later(r)),
    errors: log.errors,
  };
}

async function shoot(page, name) {
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}.png`), animations: 'disabled', fullPage: true });
}

async function open(path, options = {}) {
  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 900 }, ...options });
  const page = await context.newPage();
  const log = record(page);
  const answer = await page.goto(`${rig.server.origin}${BASE}${path}`);
  assert.equal(answer.status(), 200);
  await page.waitForFunction(() => typeof window.htmx === 'object');
  return { context, page, log };
}

async function visibleRows(page) {
  return page.$$eval('.project-pick__row', (rows) =>
    rows.filter((row) => !row.hidden).map((row) => row.getAttribute('data-project-path')),
  );
}

for (const colorScheme of ['light', 'dark']) {
  test(`the overview lists the machine's sessions and the outside ones (${colorScheme})`, async () => {
    const { context, page, log } = await open('/?open=1', { colorScheme });
    assert.equal(await page.textContent('h1.detail__title'), 'Sessions');
    const recent = await page.locator('.overview__recent li').count();
    assert.equal(recent, 10);
    const labels = await page.$$eval('.overview__stat .overview__label', (spans) => spans.map((s) => s.textContent));
    assert.deepEqual(labels.slice(-3), ['busy', 'idle', 'asleep']);

    const find = page.locator('button:has-text("Find sessions")');
    assert.match(await find.getAttribute('hx-get'), /\/sessions\/_discover$/);
    assert.equal(await find.getAttribute('hx-target'), '#discover-panel');
    await shoot(page, `sessions-overview-${colorScheme}`);
    assert.deepEqual(problems(log), { responses: [], errors: [] });
    await context.close();
  });

  test(`the New session form with its picker and controls (${colorScheme})`, async () => {
    const { context, page, log } = await open('/?new=1', { colorScheme });
    await page.waitForSelector('[data-project-pick][data-pick-ready]');
    assert.equal(await page.getAttribute('#project_dir', 'role'), 'combobox');
    assert.match(await page.getAttribute('#project_dir', 'aria-describedby'), /^project_dir-where project_dir-hint$/);
    assert.equal((await visibleRows(page)).length, 6);
    // More than 24 models: the filter box is there.
    assert.equal(await page.locator('[data-model-filter="model"]').count(), 1);
    await shoot(page, `sessions-new-${colorScheme}`);
    assert.deepEqual(problems(log), { responses: [], errors: [] });
    await context.close();
  });
}

test('the picker narrows by every word, and Enter never posts a search word', async () => {
  const { context, page } = await open('/?new=1');
  await page.waitForSelector('[data-project-pick][data-pick-ready]');
  const posts = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && r.url().includes('/sessions/_create')) posts.push(r.url());
  });
  await page.fill('#project_dir', 'web admin');
  assert.deepEqual(await visibleRows(page), ['/home/dev/src/webshop-admin']);
  assert.equal(await page.textContent('[data-pick-status]'), '1 project matches.');
  // Two words in the other order keep the same row.
  await page.fill('#project_dir', 'admin web');
  assert.deepEqual(await visibleRows(page), ['/home/dev/src/webshop-admin']);

  // Enter on a search word with one row chooses it and posts nothing.
  await page.press('#project_dir', 'Enter');
  assert.equal(await page.inputValue('#project_dir'), '/home/dev/src/webshop-admin');
  assert.equal(await page.getAttribute('[data-project-pick]', 'data-pick-folded'), '1');
  assert.equal(await page.textContent('[data-pick-status]'), 'Chosen: webshop-admin.');
  assert.equal(await page.isVisible('.project-pick__clear'), true);
  // Several rows: the mark goes to the first.
  await page.fill('#project_dir', 'web');
  const shown = await visibleRows(page);
  assert.ok(shown.length > 1, String(shown));
  await page.press('#project_dir', 'Enter');
  assert.equal(await page.getAttribute('#project_dir', 'aria-activedescendant'), 'project_dir-list-0');
  assert.equal(await page.inputValue('#project_dir'), 'web');
  // Nothing matches: the sentence says how to go on.
  await page.fill('#project_dir', 'nothing-like-this');
  await page.press('#project_dir', 'Enter');
  assert.equal(await page.isVisible('.project-pick__none'), true);
  assert.match(await page.textContent('.project-pick__none'), /^No project in the list matches “nothing-like-this”/);
  assert.deepEqual(posts, []);

  // Keyboard: down to the second row, Enter chooses it; the list folds to
  // it, a click on the box unfolds every row, clear empties the box.
  await page.fill('#project_dir', '');
  await page.press('#project_dir', 'ArrowDown');
  await page.press('#project_dir', 'ArrowDown');
  await page.press('#project_dir', 'Enter');
  assert.equal(await page.inputValue('#project_dir'), '/home/dev/src/infra');
  assert.deepEqual(await visibleRows(page), ['/home/dev/src/infra']);
  await page.click('#project_dir');
  assert.equal((await visibleRows(page)).length, 6);
  await page.click('.project-pick__clear');
  assert.equal(await page.inputValue('#project_dir'), '');
  assert.equal(await page.isVisible('.project-pick__clear'), false);

  // A value starting with "/" is a folder: Enter submits the form.
  await page.fill('#channel', 'from-a-path');
  await page.fill('#project_dir', '/srv/elsewhere');
  const posted = page.waitForRequest((r) => r.method() === 'POST' && r.url().includes('/sessions/_create'));
  await page.press('#project_dir', 'Enter');
  assert.match((await posted).postData(), /project_dir=%2Fsrv%2Felsewhere/);
  await context.close();
});

test('a picker that arrives by an htmx swap is set up too', async () => {
  const { context, page } = await open('/?new=1');
  await page.waitForSelector('[data-project-pick][data-pick-ready]');
  await page.evaluate(() => {
    const loader = document.createElement('div');
    loader.setAttribute('hx-get', window.location.href);
    loader.setAttribute('hx-select', '[data-project-pick]');
    loader.setAttribute('hx-trigger', 'load');
    loader.setAttribute('hx-swap', 'innerHTML');
    document.querySelector('#create-result').appendChild(loader);
    window.htmx.process(loader);
  });
  await page.waitForSelector('#create-result [data-project-pick][data-pick-ready]');
  const second = page.locator('#create-result input[name="project_dir"]');
  await second.fill('infra');
  const rows = await page.$$eval('#create-result .project-pick__row', (all) =>
    all.filter((row) => !row.hidden).map((row) => row.getAttribute('data-project-path')),
  );
  assert.deepEqual(rows, ['/home/dev/src/infra']);
  await context.close();
});

test('a tap on a row with a coarse pointer closes the on-screen keyboard', async () => {
  const { context, page } = await open('/?new=1', { hasTouch: true, isMobile: true, viewport: { width: 390, height: 844 } });
  await page.waitForSelector('[data-project-pick][data-pick-ready]');
  assert.equal(await page.evaluate(() => window.matchMedia('(pointer: coarse)').matches), true);
  await page.focus('#project_dir');
  await page.tap('.project-pick__row[data-project-path="/home/dev/src/infra"]');
  assert.equal(await page.inputValue('#project_dir'), '/home/dev/src/infra');
  assert.notEqual(await page.evaluate(() => document.activeElement?.id), 'project_dir');
  await shoot(page, 'sessions-new-phone');
  await context.close();
});

test('switching to Codex and back keeps the model; a late pick is put back', async () => {
  const { context, page } = await open('/?new=1');
  await page.waitForSelector('#harness-controls select[name="model"]');
  await page.selectOption('#model', 'claude-opus-4');
  await page.selectOption('#harness', 'codex');
  await page.waitForFunction(() => !document.querySelector('#harness-controls select[name="permission_mode"]'));
  assert.equal(await page.inputValue('#model'), 'claude-opus-4');
  assert.ok((await page.locator('#harness-controls input[name="account"]').count()) >= 2);
  await page.selectOption('#harness', 'claude-code');
  await page.waitForSelector('#harness-controls select[name="permission_mode"]');
  assert.equal(await page.inputValue('#model'), 'claude-opus-4');
  // The machine's saved default mode is chosen and named.
  assert.equal(await page.inputValue('#permission_mode'), 'acceptEdits');

  // Hold the next controls answer; meanwhile pick another model and effort.
  let release;
  const held = new Promise((done) => (release = done));
  await page.route('**/sessions/_create_controls*', async (route) => {
    await held;
    await route.continue();
  });
  const asked = page.waitForRequest((r) => r.url().includes('/sessions/_create_controls'));
  await page.selectOption('#harness', 'kimi');
  await asked;
  await page.selectOption('#model', 'gpt-5');
  await page.selectOption('#effort', 'high');
  release();
  await page.waitForFunction(() => !document.querySelector('#harness-controls select[name="effort"]'));
  // The model is offered again: put back. The effort is not: named.
  assert.equal(await page.inputValue('#model'), 'gpt-5');
  assert.match(await page.textContent('#harness-controls .create-session__reset'), /effort “high”\.$/);
  await context.close();
});

test('creating a session lands on the new session; a taken name answers a toast in the toast area', async () => {
  const { context, page, log } = await open('/?new=1');
  await page.waitForSelector('[data-project-pick][data-pick-ready]');
  const submit = page.locator('form[hx-post$="/sessions/_create"] button[type="submit"]');

  // A name the machine already has: a 400 toast, shown in the toast area.
  await page.fill('#channel', 'refactor-billing');
  await page.fill('#project_dir', '/home/dev/src/webshop');
  const refused = page.waitForResponse((r) => r.url().endsWith('/sessions/_create'));
  await submit.click();
  assert.equal((await refused).status(), 400);
  await page.waitForSelector('#xkr-toast-viewport [data-toast="error"]');
  assert.match(
    await page.textContent('#xkr-toast-viewport [data-toast="error"]'),
    /A session named “refactor-billing” already exists\. Open it from the rail, or pick another name\./,
  );
  assert.equal(await page.locator('#create-result [data-toast]').count(), 0);
  await shoot(page, 'sessions-create-taken');

  // A new name: the success toast, then the page the machine named.
  await page.fill('#channel', '  made in the browser ');
  const created = page.waitForResponse((r) => r.url().endsWith('/sessions/_create'));
  const landed = page.waitForURL(/\/sessions\/made%20in%20the%20browser(\/|$)/);
  await submit.click();
  const answer = await created;
  assert.equal(answer.status(), 200);
  assert.match(answer.headers()['hx-redirect'], /\/sessions\/made%20in%20the%20browser$/);
  await landed;
  // The landed page settled: its head names the new session, and its recap
  // slot has the machine's answer, which for a session with no turns is no
  // recap at all (nothing drawn, no failure line), with its icons at their
  // own size.
  const recapAnswered = page.waitForResponse((r) => new URL(r.url()).pathname.endsWith('/recap'));
  await page.evaluate(() =>
    document.addEventListener('htmx:afterSettle', (e) => {
      if (e.target instanceof Element && e.target.id === 'recap-slot') window.__recapSettled = true;
    }),
  );
  await page.waitForFunction(
    () => document.querySelector('#session-name h1')?.textContent.trim() === 'made in the browser',
  );
  assert.equal((await recapAnswered).status(), 200);
  await page.waitForFunction(() => window.__recapSettled === true);
  const drawn = await page.evaluate(() => {
    const main = document.querySelector('main.detail');
    return {
      recap: document.querySelector('#recap-slot').textContent.trim(),
      bigIcons: [...main.querySelectorAll('svg')]
        .map((svg) => ({ svg, r: svg.getBoundingClientRect() }))
        .filter(({ r }) => r.width > 32 || r.height > 32)
        .map(({ svg, r }) => `${svg.closest('[class]')?.getAttribute('class')} ${Math.round(r.width)}x${Math.round(r.height)}`),
      wide: main.scrollWidth > main.clientWidth,
    };
  });
  assert.equal(drawn.recap, '');
  assert.deepEqual(drawn.bigIcons, [], 'no icon larger than 32 px');
  assert.equal(drawn.wide, false, 'nothing is wider than the page');
  await scrollToTop(page);
  await shoot(page, 'sessions-create-landed');
  const bad = problems(log).responses.filter((r) => !r.url.endsWith('/sessions/_create'));
  assert.deepEqual(bad, []);
  await context.close();
});
