// A session page follows its session live, in chromium, on the page host
// rig against the stand-in machine behind the hosted door: the page's own
// stream module opens the session event stream through htmx's extension
// (its factory is the one the extension uses), a prompt's reply streams in
// pieces while the status pill goes busy and back, the cost pill moves, and
// a connection cut in the middle of the turn resumes from the last event id
// with no row lost and none twice.
//
//   node session_stream.test.mjs PAGES_SERVER KIT_SERVER SIGNIN_SERVER PAGE_HOST_SERVER
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { WAIT_LIMIT, failures, pauseSoon, record, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(5, 'node session_stream.test.mjs PAGES_SERVER KIT_SERVER SIGNIN_SERVER PAGE_HOST_SERVER');

const MACHINE = '10000000-0000-4000-8000-000000000001';
const SESSION_PAGE = `/tessalines/${MACHINE}/sessions/api-client/chat`;
const PROMPT = 'Please walk me through the tests you changed';
const REPLY_END = 'the goal above tracks what is left.';

async function shot(page, name) {
  const folder = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: join(folder, `session_stream-${name}.png`) });
}

async function prompt(text) {
  const url = `${rig.server.origin}/_rig/prompt?channel=api-client&text=${encodeURIComponent(text)}`;
  const answer = await fetch(url, { method: 'POST' });
  assert.equal(answer.status, 204);
}

test('the extension opens the session stream through the page module', async () => {
  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const answer = await page.goto(`${rig.server.origin}${SESSION_PAGE}`);
  assert.equal(answer.status(), 200);
  await page.waitForSelector('#sse-root[data-sse-state="live"]', { state: 'attached' });
  const facts = await page.evaluate(() => {
    const life = window.tessalineSseLifecycle;
    const source = life.source();
    return {
      same: window.htmx.createEventSource === life.factory,
      open: source !== null && source.readyState === EventSource.OPEN,
      url: source && source.url,
      connect: document.getElementById('sse-root').getAttribute('sse-connect'),
    };
  });
  assert.ok(facts.same, 'htmx kept the page module as its event-source factory');
  assert.ok(facts.open);
  assert.ok(facts.url.endsWith(facts.connect), `${facts.url} ${facts.connect}`);
  // The address the module opens: the base with one cursor, never two.
  const next = await page.evaluate(() => window.tessalineSseLifecycle.address());
  assert.equal((next.match(/[?&](after|since)=/g) || []).length, 1, next);
  await context.close();
});

test('a reply streams in pieces, the pills follow, and a cut mid-turn resumes without a gap or a repeat', async () => {
  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${rig.server.origin}${SESSION_PAGE}`);
  await page.waitForSelector('#sse-root[data-sse-state="live"]', { state: 'attached' });
  const costBefore = (await page.locator('#cost-pill').first().textContent()).trim();
  const pieces = [];
  await page.exposeFunction('notePiece', (p) => pieces.push(p));
  await page.evaluate(() => {
    window.piecesSeen = 0;
    document.addEventListener('tessaline:piece', (e) => {
      window.piecesSeen += 1;
      window.notePiece(e.detail);
    });
  });

  await prompt(PROMPT);
  await page.waitForFunction(() => /busy|in turn|starting/i.test(document.getElementById('status-pill')?.textContent ?? ''));
  await page.waitForFunction(() => document.querySelector('.xkr-streaming') !== null);
  // Two pieces before the cut: the reply writes one every 700 ms, and how
  // many reach the page before the cut must not hang on the machine's speed.
  await page.waitForFunction(() => window.piecesSeen >= 2);
  await shot(page, 'streaming');
  const positionBefore = await page.evaluate(() => document.getElementById('sse-root').getAttribute('data-sse-position'));
  assert.match(positionBefore ?? '', /^\d+$/);

  // The connection drops in the middle of the turn; the module reopens it
  // from the last event id.
  await page.evaluate(() => window.tessalineSseLifecycle.cut());
  await page.waitForSelector('#sse-root[data-sse-state="live"]', { state: 'attached' });
  const reopened = await page.evaluate(() => window.tessalineSseLifecycle.source().url);
  assert.match(reopened, /[?&]after=\d+/);
  assert.doesNotMatch(reopened, /[?&]since=/);
  // A resumed stream is not told the page's turn count.
  assert.doesNotMatch(reopened, /[?&]turns(_from)?=/);

  await page.waitForFunction(
    (end) => (document.getElementById('chat-turns')?.textContent ?? '').includes(end) &&
      document.querySelector('.xkr-streaming') === null,
    REPLY_END,
    { timeout: WAIT_LIMIT },
  );
  await page.waitForFunction(() => !/busy|in turn|starting/i.test(document.getElementById('status-pill')?.textContent ?? ''));
  await page.waitForFunction((before) => document.querySelector('#cost-pill').textContent.trim() !== before, costBefore);
  await shot(page, 'replied');

  assert.ok(pieces.length >= 2, `pieces: ${pieces.length}`);
  const rows = await page.evaluate(
    ({ prompt, end }) => {
      const text = document.getElementById('chat-turns').textContent;
      return { prompts: text.split(prompt).length - 1, replies: text.split(end).length - 1 };
    },
    { prompt: PROMPT, end: REPLY_END },
  );
  assert.equal(rows.prompts, 1, 'the prompt shows once');
  assert.equal(rows.replies, 1, 'the reply shows once');
  // The goal the reply set reached the page's goal strip.
  await page.waitForFunction(() => /error path/.test(document.body.textContent));
  assert.deepEqual(errors, []);
  await context.close();
});

// While a late head loads, its pills are not on the page yet; the stream's
// pill events that arrive then are dropped, not thrown by htmx's swap.
test('a pill event whose target is not drawn yet is dropped without a script error', async () => {
  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${rig.server.origin}${SESSION_PAGE}`);
  await page.waitForSelector('#sse-root[data-sse-state="live"]', { state: 'attached' });
  await page.evaluate(() => {
    window.droppedPills = [];
    window.statuses = [];
    document.addEventListener('htmx:sseBeforeMessage', (e) => {
      if (e.defaultPrevented) window.droppedPills.push(e.detail.type);
      if (e.detail.type === 'status_update') window.statuses.push(String(e.detail.data));
    });
    for (const id of ['status-pill', 'cost-pill', 'ctx-meter', 'head-status-dot']) document.getElementById(id)?.remove();
  });
  await prompt('Is the build green?');
  await page.waitForFunction(() => window.droppedPills.includes('status_update'), null, { timeout: WAIT_LIMIT });
  assert.deepEqual(errors, []);
  // The turn is let end before the page goes: a turn still running on the
  // machine would keep the next test's hidden tab streaming.
  await page.waitForFunction(() => window.statuses.some((pill) => pill.includes('Status: idle')), null, { timeout: WAIT_LIMIT });
  await context.close();
});

// Whether a status event is kept (its swap left out) by what the pill holds
// at that moment: the same markup is kept whether the pill is settled or
// still carries htmx's classes of a swap settling; another status is drawn.
const PILL_CASES = [
  ['the same pill, settled', (pill) => pill, () => {}, true],
  ['the same pill, still settling', (pill) => pill, (el) => el.classList.add('htmx-settling'), true],
  ['the same pill, a part just added', (pill) => pill, (el) => el.firstElementChild?.classList.add('htmx-added'), true],
  ['another status', (pill) => pill.replace(/busy|idle/g, 'asleep'), () => {}, false],
];
test('a status event is kept exactly when it draws what the pill holds, settling classes aside', async () => {
  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${rig.server.origin}${SESSION_PAGE}`);
  await page.waitForSelector('#sse-root[data-sse-state="live"]', { state: 'attached' });
  for (const [what, data, dress, kept] of PILL_CASES) {
    const got = await page.evaluate(
      ({ data, dress }) => {
        const target = document.getElementById('status-pill');
        const drawn = target.innerHTML;
        const listener = document.querySelector('[sse-swap="status_update"]');
        const message = { type: 'status_update', data: new Function('pill', `return (${data})(pill)`)(drawn) };
        new Function('el', `(${dress})(el)`)(target.firstElementChild);
        const event = new CustomEvent('htmx:sseBeforeMessage', { bubbles: true, cancelable: true, detail: message });
        listener.dispatchEvent(event);
        for (const el of [target, ...target.querySelectorAll('*')]) el.classList.remove('htmx-settling', 'htmx-added');
        return { kept: event.defaultPrevented, untouched: target.innerHTML === drawn };
      },
      { data: data.toString(), dress: dress.toString() },
    );
    assert.deepEqual(got, { kept, untouched: true }, what);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

// The stream sends the status pill with the rows of a turn, mostly as it
// stands; a pill that says again what it shows is kept, not swapped, while
// every event is still told to what listens for it and each change of the
// status is drawn.
test('a status the pill already shows is kept, not swapped again; each change is drawn', async () => {
  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${rig.server.origin}${SESSION_PAGE}`);
  await page.waitForSelector('#sse-root[data-sse-state="live"]', { state: 'attached' });
  await page.evaluate(() => {
    const pill = () => document.querySelector('#status-pill .status-pill');
    window.pillTold = [];
    window.pillNodes = [pill()];
    window.pillSwaps = 0;
    document.addEventListener('htmx:sseMessage', (e) => {
      if (e.detail.type !== 'status_update') return;
      window.pillTold.push(String(e.detail.data));
      if (pill() !== window.pillNodes.at(-1)) window.pillNodes.push(pill());
    });
    document.addEventListener('htmx:afterSwap', (e) => {
      if (e.target.id === 'status-pill') window.pillSwaps += 1;
    });
  });
  await prompt('Is the build green?');
  await page.waitForFunction(
    () => window.pillTold.some((p) => p.includes('Status: busy')) && window.pillTold.at(-1)?.includes('Status: idle'),
    null,
    { timeout: WAIT_LIMIT },
  );
  const seen = await page.evaluate(() => ({
    told: window.pillTold,
    nodes: window.pillNodes.length,
    swaps: window.pillSwaps,
    shown: document.getElementById('status-pill').textContent.trim(),
  }));
  // The turn repeats its status: without repeats there is nothing to keep.
  const repeats = seen.told.filter((p, i) => i > 0 && p === seen.told[i - 1]).length;
  assert.ok(repeats > 0, `no repeated status in ${seen.told.length} events`);
  // One swap, and one new pill, for each change only (the first event is
  // a change from the pill the page was drawn with, or the same pill).
  const changes = seen.told.filter((p, i) => i > 0 && p !== seen.told[i - 1]).length;
  assert.ok(seen.swaps === changes || seen.swaps === changes + 1, `${seen.swaps} swaps for ${changes} changes`);
  assert.equal(seen.nodes, seen.swaps + 1);
  assert.match(seen.shown, /idle/);
  const box = await page.locator('#status-pill .status-pill').boundingBox();
  assert.ok(box && box.width > 0 && box.height > 0);
  assert.deepEqual(errors, []);
  await context.close();
});

// Opens the session page on the paused page clock with the stream answered
// by `answer` (a route handler) or by the server, and waits for `state`.
async function onPausedClock({ answer = null, state }) {
  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // The streams are answered only once the clock stands still, so that every
  // wait the page starts is measured on the paused clock.
  let release;
  const paused = new Promise((resolve) => {
    release = resolve;
  });
  if (answer) {
    await page.route('**/events/stream*', async (route) => {
      await paused;
      await answer(route);
    });
    // The web host's pages open the stream as a WebSocket: the same answer
    // goes out as its text, and the socket ends as the stream's body does.
    await page.routeWebSocket(/\/events\/stream(\?|$)/, async (socket) => {
      await paused;
      await answer({
        fulfill: ({ body }) => {
          socket.send(body);
          socket.close();
        },
      });
    });
  }
  await page.clock.install();
  await page.goto(`${rig.server.origin}${SESSION_PAGE}`);
  await pauseSoon(page);
  release();
  await page.waitForSelector(`#sse-root[data-sse-state="${state}"]`, { state: 'attached' });
  const gen = () => page.evaluate(() => Number(document.getElementById('sse-root').getAttribute('data-sse-gen')));
  return { context, page, errors, gen };
}

test('a plain refusal is tried again after 1, 2, 4, 8 and 16 s, then the stream stays off', async () => {
  const refusal = 'event: stream_refused\ndata: {"code":"refused","human":"The machine refused the stream."}\n\n';
  const { context, page, errors, gen } = await onPausedClock({
    answer: (route) => route.fulfill({ status: 200, contentType: 'text/event-stream', body: refusal }),
    state: 'retrying',
  });
  const first = await gen();
  for (const [i, wait] of [1000, 2000, 4000, 8000, 16000].entries()) {
    await page.clock.runFor(wait - 1);
    assert.equal(await gen(), first + i, `opened before ${wait} ms`);
    await page.clock.runFor(1);
    assert.equal(await gen(), first + i + 1, `not opened after ${wait} ms`);
    await page.waitForSelector(`#sse-root[data-sse-state="${i < 4 ? 'retrying' : 'off'}"]`, { state: 'attached' });
  }
  // Off for good: no more tries, and the page says why.
  await page.clock.runFor(120000);
  assert.equal(await gen(), first + 5);
  assert.match(await page.locator('body').textContent(), /The machine refused the stream\./);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a hidden tab keeps its stream 20 s, and longer while a turn runs', async () => {
  const { context, page, errors, gen } = await onPausedClock({ state: 'live' });
  const hide = (hidden) =>
    page.evaluate((h) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
  const state = () => page.evaluate(() => window.tessalineSseLifecycle.state());

  const first = await gen();
  await hide(true);
  await page.clock.runFor(19999);
  assert.equal(await state(), 'live');
  await page.clock.runFor(1);
  assert.equal(await state(), 'paused');
  // Shown again: the stream reopens at once.
  await hide(false);
  await page.waitForSelector('#sse-root[data-sse-state="live"]', { state: 'attached' });
  assert.equal(await gen(), first + 1);

  // While a turn runs the grace starts over until the turn ends.
  await page.evaluate(() => {
    const pending = document.createElement('div');
    pending.className = 'chat-pending';
    pending.id = 'test-pending';
    document.body.append(pending);
  });
  await hide(true);
  await page.clock.runFor(60000);
  assert.equal(await state(), 'live');
  await page.evaluate(() => document.getElementById('test-pending').remove());
  await page.clock.runFor(20000);
  assert.equal(await state(), 'paused');
  assert.deepEqual(errors, []);
  await context.close();
});

// The rail beside the chat follows the machine: its watch stream's print
// change makes the poll client ask for the difference at once (timer polls
// are a minute apart while the watch holds), the turn's session is redrawn
// in place, and asking again about an unchanged rail is answered 304.
test('the rail follows a turn through the watch stream, and an idle rail is answered 304', async () => {
  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const log = record(page);
  const rows = [];
  page.on('response', (r) => {
    if (new URL(r.url()).pathname.endsWith('/sessions/_rows')) rows.push(r.status());
  });
  await page.goto(`${rig.server.origin}${SESSION_PAGE}`);
  await page.waitForFunction(() => window.tessalineRail && window.tessalineRail.watching(), null, { timeout: WAIT_LIMIT });
  // No turn runs when the test starts: the rail's next ask must come from
  // the watch stream's print change, since timer polls are a minute apart
  // while the watch holds.
  await page.waitForFunction(() => !/busy|in turn|starting/i.test(document.getElementById('status-pill')?.textContent ?? ''), null, {
    timeout: WAIT_LIMIT,
  });
  const asked = rows.length;
  const redrawn = page.waitForResponse(
    (r) => new URL(r.url()).pathname.endsWith('/sessions/_rows') && r.status() === 200,
    { timeout: WAIT_LIMIT },
  );
  await prompt('Which tests cover the retry path?');
  await redrawn;
  assert.ok(rows.length > asked, 'the redraw came from a rows answer');
  assert.ok(rows.slice(asked).every((s) => s === 200 || s === 304), `rows answers ${rows.slice(asked)}`);
  // The turn's session is in the rail the answer drew.
  await page.waitForFunction(() =>
    [...document.querySelectorAll('#rail-groups a.rail-row .rail-row__name')].some((n) => n.textContent === 'api-client'),
  );
  await shot(page, 'rail-followed');

  // Once the turn is over and the rail drawn, asking twice more about an
  // unchanged rail: the second answer is 304.
  await page.waitForFunction(() => !/busy|in turn|starting/i.test(document.getElementById('status-pill')?.textContent ?? ''), null, {
    timeout: WAIT_LIMIT,
  });
  for (const expected of [null, 304]) {
    const answered = page.waitForResponse((r) => new URL(r.url()).pathname.endsWith('/sessions/_rows'));
    await page.evaluate(() => window.htmx.trigger(document.getElementById('rail-groups'), 'refreshRail'));
    const status = (await answered).status();
    if (expected) assert.equal(status, expected);
  }
  assert.deepEqual(failures(log).errors, []);
  await context.close();
});
