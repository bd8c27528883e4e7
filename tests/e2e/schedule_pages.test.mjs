// The schedule pages of the application against the stand-in world, driven
// by Chromium as a person would drive the window: the studio's schedules of
// every trigger, the form's live cron preview, a create that reloads the
// page once, a toggle that redraws its row, a run now that shows in the
// history with its session link, a delete, and the run history grouped by
// the machine's days; screenshots in the light and the dark scheme.
//
//   node schedule_pages.test.mjs APP WORLD
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { NOT_YET_WRITTEN, WAIT_LIMIT, record } from '../browser/rig.mjs';
import { appAndBrowser } from './app_rig.mjs';

// One signed-in window for both tests: the entry key works once.
const e2e = appAndBrowser('node schedule_pages.test.mjs APP WORLD', { signedIn: true, kept: true });
let rig;
let browser;
let context;
let page;
before(async () => ({ rig, browser, context, page } = await e2e.ready));

const notYetWritten = (url) => [...NOT_YET_WRITTEN].some((name) => new URL(url).pathname.endsWith(`/static/${name}`));
// What the schedule pages load: the pages, their posts and the files they
// name.
const ours = (url) => /\/schedules(\/|$)|\/static\//.test(new URL(url).pathname) && !notYetWritten(url);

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
  // A whole-page picture from the top, with no row under the pointer: taken
  // scrolled, the pinned top bar would be drawn across the page.
  await page.evaluate(() => {
    window.scrollTo(0, 0);
    // The page's own panels scroll apart from the window.
    for (const panel of document.querySelectorAll('*')) if (panel.scrollTop > 0) panel.scrollTop = 0;
  });
  await page.mouse.move(0, 0);
  await page.screenshot({ path: join(dir, `${name}.png`), fullPage: true, animations: 'disabled' });
}

// Says yes in the page's own confirmation dialog.
async function confirm(page) {
  await page.click('#confirm-dialog[open] [data-confirm-ok]');
}

// The table's rows by schedule name: every cell's text.
async function rowsByName(page) {
  const rows = await page.$$eval('#schedule-list table tbody tr', (trs) =>
    trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.innerText.trim())),
  );
  return Object.fromEntries(rows.map((cells) => [cells[0], cells]));
}

test('schedules: the list, the live preview, create, toggle, run now, history and delete', async () => {
  const { base, control } = rig;
  const studio = (await control('/world')).machines.find((m) => m.name === 'studio').id;
  const schedules = `${base}/tessalines/${studio}/schedules`;
  const log = record(page);
  // The page's clock runs on as usual, until the test moves it on itself.
  await page.clock.install();

  // The list: a schedule of every trigger, the invalid cron one marked.
  const listed = await page.goto(schedules);
  assert.equal(listed.status(), 200);
  let rows = await rowsByName(page);
  assert.deepEqual(Object.keys(rows).sort(), [
    'Lunch digest',
    'Nightly dependency check',
    'Release notes draft',
    'Upgrade after dependency check',
    'Weekly usage report',
    'push-review',
  ]);
  assert.match(rows['Nightly dependency check'][1], /^Runs at 02:00 UTC every day\n*0 2 \* \* \*$/);
  assert.match(rows['Lunch digest'][1], /^Cron expression is invalid\./);
  // The data's times stand whole weeks on, so the day is the world's.
  assert.match(rows['Release notes draft'][1], /^Runs once\. \w{3} \d{1,2} \w{3}, 16:00 UTC \(/);
  assert.equal(rows['push-review'][1], 'Runs on event: git push to main');
  assert.equal(rows['Upgrade after dependency check'][1], 'Runs after schedule: Nightly dependency check');
  assert.equal(rows['Weekly usage report'][2], 'disabled');
  assert.match(rows['push-review'][4], /Session unavailable$/);
  assert.match(rows['Upgrade after dependency check'][4], /no session recorded$/);
  assert.match(rows['Nightly dependency check'][4], /nightly-deps$/);
  assert.equal(rows['Weekly usage report'][5], 'none scheduled');
  assert.deepEqual(troubles(log), []);

  // The live preview: typing asks the machine after a pause.
  const preview = page.locator('#cron-preview');
  assert.match(await preview.innerText(), /^Runs at 09:00 UTC on Monday to Friday\n+Next run: \w{3} \d{1,2} \w{3}, 09:00 UTC /);
  await page.fill('#cron_expr', '*/15 * * * *');
  await page.waitForFunction(() => document.querySelector('#cron-preview').innerText.includes('every 15 minutes'));
  await page.fill('#cron_expr', 'every day');
  await page.waitForSelector('#cron-preview [data-toast="error"]');
  assert.match(await preview.innerText(), /expected five fields/);
  await shoot(page, 'schedules-preview-error');

  // Create: the success toast, then one reload that lists the schedule.
  await page.fill('input[name=name]', '  Morning triage  ');
  await page.fill('#cron_expr', '30 7 * * 1-5');
  await page.fill('input[name=project_dir]', '/home/dev/src/webshop');
  await page.fill('textarea[name=prompt]', 'Triage the new issues.');
  await page.selectOption('select[name=session_strategy]', 'resume');
  await page.fill('input[name=channel]', 'nightly-deps');
  const [reloaded] = await Promise.all([
    page.waitForNavigation(),
    page.click('form button[type=submit]'),
  ]);
  assert.equal(reloaded.status(), 200);
  rows = await rowsByName(page);
  assert.ok(rows['  Morning triage  '] || rows['Morning triage'], Object.keys(rows).join(', '));
  assert.deepEqual(troubles(log), []);

  // Toggle: the row is drawn anew in its place.
  const weekly = page.locator('#schedule-list tr', { hasText: 'Weekly usage report' });
  await weekly.getByRole('button', { name: 'Enable' }).click();
  await page.locator('#schedule-list tr', { hasText: 'Weekly usage report' }).getByRole('button', { name: 'Disable' }).waitFor();
  rows = await rowsByName(page);
  assert.equal(rows['Weekly usage report'][2], 'enabled');

  // Run now: a toast in the result box, no reload; the run is in History
  // with the session it used. The machine holds the run under way until
  // the row has shown it so, then lets it end.
  const holdRuns = (body) => control(`/machines/${studio}/schedules/hold`, body);
  await holdRuns({ hold: true });
  // By its name cell: the chained schedule's row names it too.
  const nightly = page
    .locator('#schedule-list tr')
    .filter({ has: page.locator('td:first-child', { hasText: /^Nightly dependency check$/ }) });
  const runsBefore = Number(await nightly.locator('td').nth(3).innerText());
  await nightly.getByRole('button', { name: 'Trigger' }).click();
  // The question names the schedule it runs.
  assert.equal(await page.innerText('#confirm-dialog-title'), 'Run this schedule now?');
  await confirm(page);
  await page.waitForSelector('#schedule-result [data-toast="success"]');
  assert.match(await page.innerText('#schedule-result'), /Schedule triggered — will run on next sweep \(~15s\)/);
  // Once the machine has run it, the row counts the run and shows it as the
  // last one, with no reload: the row is asked for again 2 s of the page's
  // time after the answer, which the test moves on (once the notice's entry,
  // drawn on the browser's own time, is over).
  await page.waitForFunction(() =>
    document
      .querySelector('#schedule-result [data-toast="success"]')
      ?.getAnimations()
      .every((a) => a.playState === 'finished'),
  );
  await page.clock.runFor(2000);
  await page.waitForFunction(
    (before) => {
      const row = [...document.querySelectorAll('#schedule-list tr')].find(
        (tr) => tr.cells[0]?.textContent.trim() === 'Nightly dependency check',
      );
      return Number(row?.cells[3]?.textContent.trim()) === before + 1 && !/No runs yet/.test(row.cells[4].textContent);
    },
    runsBefore,
    { timeout: WAIT_LIMIT },
  );
  // The notice is still there to read once the run has come, and fully
  // drawn (it fades only when the person closes it).
  const notice = await page.evaluate(() => {
    const toast = document.querySelector('#schedule-result [data-toast="success"]');
    return toast ? { shown: toast.checkVisibility({ opacityProperty: true }), opacity: getComputedStyle(toast).opacity } : null;
  });
  assert.deepEqual(notice, { shown: true, opacity: '1' });
  // The row follows the run to its end, with no reload: the outcome and
  // the duration History gives, never "running" left behind.
  const lastRunCell = () =>
    page.evaluate(() => {
      const row = [...document.querySelectorAll('#schedule-list tr')].find(
        (tr) => tr.cells[0]?.textContent.trim() === 'Nightly dependency check',
      );
      return row?.cells[4]?.innerText.replace(/\s+/g, ' ').trim() ?? '';
    });
  assert.match(await lastRunCell(), /\brunning\b/);
  await holdRuns({ hold: true, steps: 1 });
  await holdRuns({ hold: false });
  // The next ask comes 2 s of the page's time after the last.
  await page.clock.runFor(2000);
  await page
    .waitForFunction(
      () => {
        const row = [...document.querySelectorAll('#schedule-list tr')].find(
          (tr) => tr.cells[0]?.textContent.trim() === 'Nightly dependency check',
        );
        const last = row?.cells[4]?.textContent ?? '';
        return /\bcompleted\b/.test(last) && !/duration unavailable/.test(last);
      },
      null,
      { timeout: WAIT_LIMIT },
    )
    .catch(async (e) => assert.fail(`the triggered run's row stays at "${await lastRunCell()}": ${e.message}`));
  const rowSays = await lastRunCell();
  await shoot(page, 'schedules-triggered');
  await nightly.getByRole('link', { name: 'History' }).click();
  await page.waitForSelector('.schedule-run-day');
  assert.match(await page.innerText('h1'), /Run history: Nightly dependency check/);
  // The two runs either side of Berlin's midnight (summer or winter) fall
  // on two days, a Friday and the Saturday after it: the day of the row
  // that cost $0.0310 and of the one that cost $0.0123.
  const dayOf = (cost) =>
    page.$$eval(
      '.schedule-run-day',
      (sections, cost) => sections.filter((s) => s.innerText.includes(cost)).map((s) => s.querySelector('h3').textContent),
      cost,
    );
  const [before, after] = [await dayOf('$0.0310'), await dayOf('$0.0123')];
  assert.equal(before.length, 1, before.join(', '));
  assert.equal(after.length, 1, after.join(', '));
  assert.match(before[0], /^Friday \d+ \w+ \d{4}$/);
  assert.match(after[0], /^Saturday \d+ \w+ \d{4}$/);
  const first = await page.$$eval('.schedule-run-day:first-of-type tbody tr:first-child td', (tds) =>
    tds.map((td) => td.innerText.trim()),
  );
  assert.equal(first[0], 'just now');
  // The machine's sweep took it at once, and the row followed it to its end.
  assert.equal(first[1], 'completed');
  assert.ok(rowSays.includes(`completed · ${first[3]}`), `the row says "${rowSays}", History "${first.join(' | ')}"`);
  assert.equal(first[2], 'nightly-deps');
  assert.equal(
    await page.getAttribute('.schedule-run-day:first-of-type tbody tr:first-child a', 'href'),
    `/tessalines/${studio}/sessions/nightly-deps/chat`,
  );
  assert.deepEqual(troubles(log), []);

  // Delete: the row goes.
  await page.goto(schedules);
  await page.locator('#schedule-list tr', { hasText: 'Lunch digest' }).getByRole('button', { name: 'Delete' }).click();
  await confirm(page);
  await page.locator('#schedule-list tr', { hasText: 'Lunch digest' }).waitFor({ state: 'detached' });
  await page.reload();
  rows = await rowsByName(page);
  assert.equal(rows['Lunch digest'], undefined);
  assert.deepEqual(troubles(log), []);

  // Both schemes: the page and the history.
  await page.setViewportSize({ width: 1280, height: 900 });
  for (const colorScheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme });
    await page.goto(schedules);
    await shoot(page, `schedules-${colorScheme}`);
    await page.goto(`${schedules}/sched-nightly-deps/runs`);
    await shoot(page, `schedule-history-${colorScheme}`);
  }
  assert.deepEqual(troubles(log), []);
});

test('schedules.js asks for one reload per successful create, even when loaded twice', async () => {
  const { base, control } = rig;
  const studio = (await control('/world')).machines.find((m) => m.name === 'studio').id;
  await page.emulateMedia({ colorScheme: 'light' });
  await page.goto(`${base}/tessalines/${studio}/schedules`);
  // The script a second time, as an in-place navigation would load it.
  const src = await page.getAttribute('script[src*="schedules.js"]', 'src');
  await page.addScriptTag({ url: src });
  // The reloads the script asks for are counted, not run.
  await page.evaluate(() => {
    window.__reloads = 0;
    const later = window.setTimeout;
    window.setTimeout = (fn, ms, ...rest) => {
      if (ms === 600) {
        window.__reloads += 1;
        return 0;
      }
      return later(fn, ms, ...rest);
    };
  });
  const reloads = () => page.evaluate(() => window.__reloads);

  // The cron field is filled first and left (which asks for its preview),
  // and the preview awaited, before the click: left by the click itself,
  // the field's preview answers between the button's press and release,
  // the form grows or shrinks under the pointer, and the release lands
  // beside the button, which then never submits.
  const cron = async (expr, shown) => {
    await page.fill('#cron_expr', expr);
    await page.focus('input[name=name]');
    await page.waitForFunction(shown);
  };

  // The button stays where it was whichever form the preview takes (the
  // result box above it grows with its toasts, the preview does not).
  const button = () => page.evaluate(() => document.querySelector('form button[type=submit]').getBoundingClientRect().top + window.scrollY);
  const before = await button();

  // A create the machine refuses asks for none.
  await cron('whenever', () => document.querySelector('#cron-preview [data-toast="error"]'));
  assert.equal(await button(), before);
  await page.fill('input[name=name]', 'bad timing');
  await page.click('form button[type=submit]');
  await page.waitForSelector('#schedule-result [data-toast="error"]');
  assert.equal(await reloads(), 0);

  // Nor does the success toast of a run now in the same box.
  await page.locator('#schedule-list tr', { hasText: 'push-review' }).getByRole('button', { name: 'Trigger' }).click();
  await confirm(page);
  await page.waitForSelector('#schedule-result [data-toast="success"]');
  assert.equal(await reloads(), 0);

  // A create that succeeds asks for one.
  const again = await button();
  await cron('0 6 * * *', () => document.querySelector('#cron-preview').innerText.includes('at 06:00 UTC every day'));
  assert.equal(await button(), again);
  await page.fill('input[name=name]', 'twice loaded');
  await page.click('form button[type=submit]');
  await page.waitForFunction(() => (document.querySelector('#schedule-result')?.innerText || '').includes('twice loaded'));
  assert.equal(await reloads(), 1);
});
