// Real-browser tests of the subagent section's refresh island
// (islands/subagents-refresh.js) on the browser's own fake clock: one fetch
// at once and one trailing fetch 4 s after it for a burst of live events,
// polling every 5 s while the content asks for it, the info place that
// ignores live events, a failed fetch that keeps the content and polls
// again, an open line kept open, two copies of the island sharing one state
// with a hidden container, and a hostile channel that stays one segment.
// The activity answers are played by the test (page.route), which counts
// every fetch.
//
//   node subagents_refresh.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { record, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(2, 'node subagents_refresh.test.mjs SERVER_EXECUTABLE');

const LINE = (text) => `<details class="sa-line"><summary>${text}</summary><p class="sa-new">${text}</p></details>`;
const POLL = '<span data-sa-poll hidden></span>';

// Opens /ui/subagents with `query` on a paused fake clock. `answer(n)` gives
// the n-th fetch's answer ({ status, body }); every fetch is recorded.
async function open(query, answer = () => ({ status: 200, body: LINE('new') })) {
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  // The clock starts an hour before its pause, so a starved machine cannot pass
  // the pause time before the pause is set (no page runs before it).
  await page.clock.install({ time: new Date('2026-03-01T11:00:01Z') });
  await page.clock.pauseAt(new Date('2026-03-01T12:00:01Z'));
  const fetches = [];
  await page.route(/\/activity\?at=/, async (route) => {
    const request = route.request();
    fetches.push({ url: request.url(), hx: request.headers()['hx-request'] });
    const { status, body } = answer(fetches.length);
    await route.fulfill({ status, contentType: 'text/html', body });
  });
  const log = record(page);
  await page.goto(`${rig.server.origin}/ui/subagents${query}`);
  await page.waitForLoadState('load');
  return { context, page, log, fetches };
}

// Waits until no fetch is under way: each check is a round trip to the
// page, no timer is involved.
async function settle(page) {
  for (let i = 0; i < 1000; i += 1) {
    if (await page.evaluate(() => !window.__saRefresh.busy)) return;
  }
  throw new Error('a fetch never finished');
}

function liveEvent(page) {
  return page.evaluate(() => document.body.dispatchEvent(new CustomEvent('htmx:sseMessage', { bubbles: true })));
}

test('a burst of ten live events gives one fetch at once and one 4 s after it', async () => {
  const { context, page, log, fetches } = await open('');
  await liveEvent(page);
  await settle(page);
  assert.equal(fetches.length, 1);
  assert.equal(fetches[0].hx, 'true');
  assert.equal(new URL(fetches[0].url).pathname + new URL(fetches[0].url).search, '/ui/sessions/c1/activity?at=gutter');
  for (let i = 0; i < 9; i += 1) {
    await page.clock.runFor(100);
    await liveEvent(page);
  }
  await settle(page);
  assert.equal(fetches.length, 1, 'nothing inside the gap');
  await page.clock.runFor(3099);
  assert.equal(fetches.length, 1, 'not before 4 s');
  await page.clock.runFor(1);
  await settle(page);
  assert.equal(fetches.length, 2, 'the trailing fetch at 4 s');
  await page.clock.runFor(20000);
  await settle(page);
  assert.equal(fetches.length, 2, 'no poll without data-sa-poll');
  assert.equal(await page.locator('#session-activity .sa-new').count(), 1);
  assert.deepEqual(log.errors, []);
  await context.close();
});

test('it polls every 5 s while the content asks for it, and the info place ignores live events', async () => {
  const { context, page, log, fetches } = await open('?place=info&poll=1', (n) => ({
    status: 200,
    body: LINE(`answer ${n}`) + (n < 2 ? POLL : ''),
  }));
  await liveEvent(page);
  await page.clock.runFor(4999);
  await settle(page);
  assert.equal(fetches.length, 0, 'no fetch for a live event, none before 5 s');
  await page.clock.runFor(1);
  await settle(page);
  assert.equal(fetches.length, 1);
  assert.match(fetches[0].url, /\/ui\/sessions\/c1\/activity\?at=info$/);
  await page.clock.runFor(5000);
  await settle(page);
  assert.equal(fetches.length, 2, 'polled again: the first answer still asked for it');
  await page.clock.runFor(30000);
  await settle(page);
  assert.equal(fetches.length, 2, 'the second answer stopped the polling');
  assert.equal(await page.locator('#session-activity .sa-new').textContent(), 'answer 2');
  assert.deepEqual(log.errors, []);
  await context.close();
});

test('a failed fetch keeps the content and polls again', async () => {
  const { context, page, fetches } = await open('?poll=1', () => ({ status: 500, body: 'no' }));
  await page.clock.runFor(5000);
  await settle(page);
  assert.equal(fetches.length, 1);
  assert.equal(await page.locator('#session-activity .sa-old').textContent(), 'first drawing');
  await page.clock.runFor(5000);
  await settle(page);
  assert.equal(fetches.length, 2, 're-armed after the failure');
  assert.equal(await page.locator('#session-activity .sa-old').count(), 1);
  await context.close();
});

test('an open line stays open across a refresh, a closed one stays closed', async () => {
  for (const open_ of [true, false]) {
    const { context, page, fetches } = await open('?place=line');
    if (open_) await page.locator('#session-activity-line summary').click();
    await liveEvent(page);
    await settle(page);
    assert.equal(fetches.length, 1);
    assert.match(fetches[0].url, /activity\?at=line$/);
    const now = await page.evaluate(() => document.querySelector('#session-activity-line .sa-line').open);
    assert.equal(now, open_);
    assert.equal(await page.locator('#session-activity-line .sa-new').count(), 1);
    await context.close();
  }
});

test('two copies share one state, and a container whose media query fails is passed over', async () => {
  const { context, page, fetches } = await open('?both=1');
  assert.equal(await page.locator('script[src*="subagents-refresh.js"]').count(), 2);
  for (let i = 0; i < 10; i += 1) {
    await liveEvent(page);
    await page.clock.runFor(50);
  }
  await settle(page);
  await page.clock.runFor(10000);
  await settle(page);
  assert.equal(fetches.length, 2, 'one at once, one trailing');
  assert.ok(fetches.every((f) => f.url.endsWith('/activity?at=line')));
  assert.equal(await page.locator('#session-activity .sa-old').count(), 1, 'the hidden gutter is untouched');
  await context.close();
});

test('a hostile channel stays one segment of the activity address', async () => {
  const channel = '../x/y?z=1#f %';
  const { context, page, fetches } = await open(`?channel=${encodeURIComponent(channel)}`);
  await liveEvent(page);
  await settle(page);
  assert.equal(fetches.length, 1);
  const url = new URL(fetches[0].url);
  assert.equal(url.pathname, '/ui/sessions/..%2Fx%2Fy%3Fz%3D1%23f%20%25/activity');
  assert.equal(url.search, '?at=gutter');
  assert.equal(decodeURIComponent(url.pathname.split('/')[3]), channel);
  await context.close();
});
