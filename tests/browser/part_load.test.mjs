// Real-browser tests of the chat page's loading island (islands/part-load.js)
// on the browser's own fake clock: the "Still loading" line after 4 s, the
// ask at once or after the 3 s wait, asking again while the pane is busy, and
// the "Open it again" line when no pane island can redraw the pane.
// /ui/part-load draws the placeholder inside a stand-in pane (#detail);
// ?wait=1 marks a machine still reading.
//
//   node part_load.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { record, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(2, 'node part_load.test.mjs SERVER_EXECUTABLE');

// Opens the placeholder with the fake clock installed. `pane` stands in for
// the pane navigation island: "none" leaves it out, "redraws" answers true
// to refresh, "cannot" answers false. `busy` marks #detail busy as soon as it
// is parsed, before the island runs.
async function open({ wait = false, pane = 'redraws', busy = false } = {}) {
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  // A paused clock: no timer fires unless the test runs the clock on.
  // The clock starts an hour before its pause, so a starved machine cannot pass
  // the pause time before the pause is set (no page runs before it).
  await page.clock.install({ time: new Date('2026-03-01T11:00:01Z') });
  await page.clock.pauseAt(new Date('2026-03-01T12:00:01Z'));
  await page.addInitScript(
    ({ pane, busy }) => {
      window.__refreshes = 0;
      if (pane !== 'none') {
        window.tessalinePane = {
          refresh() {
            window.__refreshes += 1;
            return pane === 'redraws';
          },
        };
      }
      if (busy) {
        new MutationObserver((_, observer) => {
          const detail = document.getElementById('detail');
          if (detail) {
            detail.setAttribute('aria-busy', 'true');
            observer.disconnect();
          }
        }).observe(document, { childList: true, subtree: true });
      }
    },
    { pane, busy },
  );
  const log = record(page);
  await page.goto(`${rig.server.origin}/ui/part-load${wait ? '?wait=1' : ''}`);
  await page.waitForLoadState('load');
  return { context, page, log };
}

function state(page) {
  return page.evaluate(() => ({
    refreshes: window.__refreshes,
    still: !document.querySelector('[data-part-still]').hidden,
    reload: !document.querySelector('[data-part-reload]').hidden,
  }));
}

test('without the wait it asks at once and shows the still-loading line after 4 s', async () => {
  const { context, page, log } = await open();
  assert.deepEqual(await state(page), { refreshes: 1, still: false, reload: false });
  await page.clock.runFor(3999);
  assert.equal((await state(page)).still, false);
  await page.clock.runFor(1);
  assert.deepEqual(await state(page), { refreshes: 1, still: true, reload: false });
  assert.deepEqual(log.errors, []);
  await context.close();
});

test('with the wait the line shows at once and it asks after 3 s', async () => {
  const { context, page, log } = await open({ wait: true });
  assert.deepEqual(await state(page), { refreshes: 0, still: true, reload: false });
  await page.clock.runFor(2999);
  assert.equal((await state(page)).refreshes, 0);
  await page.clock.runFor(1);
  assert.equal((await state(page)).refreshes, 1);
  await page.clock.runFor(10000);
  assert.equal((await state(page)).refreshes, 1);
  assert.deepEqual(log.errors, []);
  await context.close();
});

test('while the pane is busy it asks again every 1 s, or every wait', async () => {
  for (const [wait, every] of [
    [false, 1000],
    [true, 3000],
  ]) {
    const { context, page, log } = await open({ wait, busy: true });
    await page.clock.runFor(wait ? 3000 : 0);
    await page.clock.runFor(every * 2);
    assert.equal((await state(page)).refreshes, 0, `busy, wait=${wait}`);
    await page.evaluate(() => document.getElementById('detail').removeAttribute('aria-busy'));
    await page.clock.runFor(every - 1);
    assert.equal((await state(page)).refreshes, 0, `freed, before its turn, wait=${wait}`);
    await page.clock.runFor(1);
    assert.equal((await state(page)).refreshes, 1, `freed, wait=${wait}`);
    assert.deepEqual(log.errors, []);
    await context.close();
  }
});

test('without a pane island, or one that cannot redraw, the reload line shows', async () => {
  for (const pane of ['none', 'cannot']) {
    const { context, page, log } = await open({ pane });
    const now = await state(page);
    assert.equal(now.reload, true, pane);
    assert.equal(now.refreshes, pane === 'none' ? 0 : 1, pane);
    assert.deepEqual(log.errors, []);
    await context.close();
  }
  const { context, page } = await open({ pane: 'none', wait: true });
  assert.equal((await state(page)).reload, false);
  await page.clock.runFor(3000);
  assert.equal((await state(page)).reload, true);
  await context.close();
});

test('a placeholder that has left the page does not ask', async () => {
  const { context, page } = await open({ wait: true });
  await page.evaluate(() => document.querySelector('[data-part-loading]').remove());
  await page.clock.runFor(5000);
  assert.equal(await page.evaluate(() => window.__refreshes), 0);
  await context.close();
});
