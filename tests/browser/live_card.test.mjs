// A tool request asked while the chat page is open shows its card without a
// reload, in chromium, on the test server's chat page of the relay
// machine's "demo" session. The page opens with no request (the head's
// cards are taken out of its answer) and the machine holds the Bash request
// only once the test has it asked: the cards' address answers nothing
// before and the Bash card after. Two causes bring the card, each on a page
// of its own: the session stream's rows of the request, sent as the web
// host sends a daemon's turn (the prompt and the busy status, the tool
// call, then the request's hidden row and nothing more), and the rail's
// first refresh, which moves the open session's row out of its group into
// Needs you. Each asks for the cards once; a first refresh that draws the
// row the page opened with, and a second one that draws the waiting row
// again, ask nothing. A stream that says it sends the cards itself brings
// them drawn, and the page asks for none. With the card out of view, the
// bar by the message box follows the pushed cards and answers with the
// card's own posts, its Allow once drawn in the primary colour in both
// schemes. Screenshots of the head with the card, and of the bar, are
// written to $TESSALINE_BROWSER_ARTIFACTS (live-card-{stream,rail}.png,
// live-card-{bar,card}-{light,dark}.png).
//
//   node live_card.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { colourShare } from './pixels.mjs';
import { CLEAN, WAIT_LIMIT, failures, record, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(2, 'node live_card.test.mjs SERVER_EXECUTABLE');
const CHAT = '/ui/m/sessions/demo/chat';
const CARDS = '/ui/m/sessions/demo/permissions';
const ROWS = '/ui/m/sessions/_rows';
const COPY = '/ui/m/sessions/demo/copy';

// The web host's stream of a turn that stops at a tool request, as the
// stand-in machine writes its events: the prompt's row with the busy status
// and dot, the tool call's row, the request's hidden row. No status follows
// the request: the session stays busy while it waits.
const PROMPT = 'Run the tests, but check with me first';
const TURN_TO_REQUEST = `event: stream
data: <li data-kind="user" data-event-date="2026-12-16" data-event-date-label="Wednesday 16 December 2026" data-event-zone="+00:00, UTC+00:00" class="event event--user_prompt" data-turn="4" data-live="1"><div class="event__turn-rule" aria-hidden="true"><span class="event__turn-rule-label" title="2026-12-16T10:30:10Z">10:30 · turn 4</span><span class="event__turn-rule-line"></span></div><span class="xkr-visually-hidden">You said:</span><pre class="event__body event__body--user">${PROMPT}</pre></li>

event: status_update
data: <span class="status-pill status-pill--busy" title="Status: busy"><span class="status-pill__dot">●</span><span class="status-pill__label">busy</span></span>

event: status_dot_update
id: 458752
data: <span class="head-status-dot__mark" aria-hidden="true" title="Status: busy"><span class="xkr-status-dot xkr-status-dot--accent" aria-hidden="true"></span></span><span class="head-status-dot__sr">Status: busy</span>

`;
const TOOL_REQUEST = `event: stream
id: 524288
data: <li data-kind="assistant" data-event-date="2026-12-16" data-event-date-label="Wednesday 16 December 2026" data-event-zone="+00:00, UTC+00:00" class="event event--tool_use" data-turn="4" data-live="1"><time class="event__ts" datetime="2026-12-16T10:30:11Z" title="2026-12-16T10:30:11Z">10:30</time><span class="event__label">tool_use</span><details class="event__tool"><summary class="event__tool-row" data-tool-call="toolu-bash" data-tool-name="Bash" data-tool-args="npm test"><span class="event__tool-role">call</span><span class="event__tool-name">Bash</span><span class="event__tool-args">npm test</span></summary><div class="event__full-text"><pre class="event__tool-input">{<br>  &quot;command&quot;: &quot;npm test&quot;,<br>  &quot;description&quot;: &quot;Run the tests&quot;,<br>  &quot;timeout&quot;: 60000<br>}</pre></div></details></li>

event: stream
id: 589824
data: <li data-kind="permission_request" data-event-date="2026-12-16" data-event-date-label="Wednesday 16 December 2026" data-event-zone="+00:00, UTC+00:00" data-tool-run-meta="1" class="event event--permission_request" data-permission-ask="p-bash" data-meta="1" hidden data-live="1"></li>

`;

// The rows exchange's difference answer once the session waits for the
// person: its Idle group is gone (the session was its only row), the
// Asleep group is kept as the page holds it, and the top bar's figures and
// the Needs you group come out of band, the open session's row in it.
const WAITING_ROWS =
  '<template data-rail-keep="ed1414742070"></template>' +
  '<span id="topbar-stats" class="topbar__stats" hx-swap-oob="true"><a class="topbar__crumb" href="/ui/m/sessions/demo">1 needs you</a></span>' +
  '<span id="topbar-nav-count" class="topbar__nav-count" hx-swap-oob="true">2</span>' +
  '<div id="rail-needs-you" hx-swap-oob="true"><details class="rail-group" open data-group="needs-you" data-rail-v="5e1f00c1a9d2">' +
  '<summary class="rail-group__header"><span class="rail-group__label">Needs you</span><span class="rail-group__count">1</span></summary>' +
  '<div class="rail-group__rows"><a class="rail-row rail-row--selected rail-row--attention" href="/ui/m/sessions/demo" aria-current="page" data-attention="approval" data-attention-at="2026-12-16T10:30:11+00:00" data-rail-v="7a0c3e55d614">' +
  '<span class="rail-row__line rail-row__line--primary"><span class="rail-dot rail-dot--inturn rail-dot--attention" aria-hidden="true"></span><span class="xkr-visually-hidden">Busy. </span><span class="rail-row__name">demo</span>' +
  '<span class="rail-row__time" title="Waiting for you since 2026-12-16T10:30:11+00:00" data-rail-at="1797417011" data-rail-wait="1">now</span></span>' +
  '<span class="rail-row__line rail-row__line--secondary"><span class="rail-row__reason" title="It is waiting for you to allow or deny a tool.">Wants approval<span class="xkr-visually-hidden">. It is waiting for you to allow or deny a tool.</span></span>' +
  '<span class="rail-row__ask" title="Bash: npm test">Bash: npm test</span></span></a></div></details></div>' +
  '<span id="session-rail-count" hx-swap-oob="true"> \u00b7 1 needs you</span>';

// The waiting rail again, every piece kept.
const SAME_WAITING_ROWS =
  '<template data-rail-keep="ed1414742070"></template>' +
  '<span id="topbar-stats" class="topbar__stats" hx-swap-oob="true"><a class="topbar__crumb" href="/ui/m/sessions/demo">1 needs you</a></span>' +
  '<span id="topbar-nav-count" class="topbar__nav-count" hx-swap-oob="true">2</span>' +
  '<div id="rail-needs-you" hx-swap-oob="true"><template data-rail-keep="5e1f00c1a9d2"></template></div>' +
  '<span id="session-rail-count" hx-swap-oob="true"> \u00b7 1 needs you</span>';

// The rail the page opened with, every piece kept: the session in its
// Idle group, nobody in Needs you.
const SAME_IDLE_ROWS =
  '<template data-rail-keep="9b5a202b8b43"></template><template data-rail-keep="ed1414742070"></template>' +
  '<span id="topbar-stats" class="topbar__stats" hx-swap-oob="true"><span class="topbar__idle"><span class="topbar__crumb">1 idle</span></span></span>' +
  '<span id="topbar-nav-count" class="topbar__nav-count" hx-swap-oob="true">2</span>' +
  '<div id="rail-needs-you" hx-swap-oob="true"></div>' +
  '<span id="session-rail-count" hx-swap-oob="true"></span>';

// An event-stream text as an event source reads it: its events' names, ids
// and data.
function events(text) {
  return text
    .split('\n\n')
    .filter((block) => block.trim() !== '')
    .map((block) => {
      const event = { name: 'message', id: '', data: [] };
      for (const line of block.split('\n')) {
        const colon = line.indexOf(':');
        const field = line.slice(0, colon);
        const value = line.slice(colon + 1).replace(/^ /, '');
        if (field === 'event') event.name = value;
        else if (field === 'id') event.id = value;
        else if (field === 'data') event.data.push(value);
      }
      return { name: event.name, id: event.id, data: event.data.join('\n') };
    });
}

// The page's own session stream hands the events over, one task each, as
// the browser hands an event source's events to its listeners.
async function send(page, text) {
  await page.evaluate(async (list) => {
    const source = window.tessalineSseLifecycle.source();
    let id = '';
    for (const e of list) {
      if (e.id) id = e.id;
      source.dispatchEvent(new MessageEvent(e.name, { data: e.data, lastEventId: id, origin: location.origin }));
      await new Promise((done) => setTimeout(done, 0));
    }
  }, events(text));
}

// The demo chat page with no request open, its asks for the cards counted.
// `machine.asked` says whether the machine holds the Bash request; each ask
// keeps what the machine held when it came.
async function open({ viewport = { width: 1400, height: 900 }, colorScheme = 'light' } = {}) {
  const context = await rig.browser.newContext({ viewport, colorScheme, reducedMotion: 'reduce' });
  const page = await context.newPage();
  const log = record(page);
  const machine = { asked: false, asks: [], rows: null, rowAsks: 0, headCards: '' };
  await page.route(
    (url) => url.pathname === CHAT && url.searchParams.get('part') === 'head',
    async (route) => {
      const answer = await route.fetch();
      const head = await answer.text();
      const panel = /(<div id="pending-permissions"[^>]*>)([\s\S]*?)(<\/div><\/section>)/;
      assert.match(head, panel);
      // The cards the head was drawn with, kept for a stream to push.
      machine.headCards = head.match(panel)[2];
      await route.fulfill({ response: answer, body: head.replace(panel, '$1$3') });
    },
  );
  await page.route(
    (url) => url.pathname === CARDS,
    async (route) => {
      machine.asks.push(machine.asked);
      if (!machine.asked) return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: '' });
      // The machine's own answer, less the request it has not been asked yet.
      const answer = await route.fetch();
      const cards = (await answer.text()).split(/(?=<article class="xkr-card permission-card">)/);
      const bash = cards.filter((card) => card.includes(`${CARDS}/p-bash"`));
      assert.equal(bash.length, 1);
      return route.fulfill({ response: answer, body: bash.join('') });
    },
  );
  // The new turn's prompt, as the machine copies it once it holds the turn
  // (the page looks the live bubble's words up by its turn).
  await page.route(
    (url) => url.pathname === COPY && url.searchParams.get('turn') === '4' && url.searchParams.get('part') === 'prompt',
    (route) =>
      new URL(route.request().url()).searchParams.get('as') === 'html'
        ? route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: `<p>${PROMPT}</p>&#10;` })
        : route.fulfill({ status: 200, contentType: 'text/plain; charset=utf-8', body: PROMPT }),
  );
  // The rail's refreshes: the stand-in's "nothing changed" until the test
  // gives the rows the exchange answers.
  await page.route(
    (url) => url.pathname === ROWS,
    async (route) => {
      if (machine.rows === null) return route.fulfill({ status: 204, body: '' });
      machine.rowAsks += 1;
      return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: machine.rows });
    },
  );
  const answer = await page.goto(`${rig.server.origin}${CHAT}`);
  assert.equal(answer.status(), 200);
  await page.waitForSelector('#pending-permissions', { state: 'attached' });
  await page.waitForFunction(() => window.tessalineSseLifecycle && window.tessalineSseLifecycle.source());
  await quiet(page);
  return { context, page, log, machine };
}

// Waits until the cards' panel has no ask under way (htmx queues an ask
// that comes while one is out, and sends it as that one ends).
async function quiet(page) {
  await page.waitForFunction(() => !document.getElementById('pending-permissions').classList.contains('htmx-request'));
}

// The cards on the page, and whether the first is drawn where the person
// sees it: laid out with a size, neither hidden nor transparent, and once
// scrolled to (the chat keeps the conversation's end in view, the head
// above it), inside the window and not covered where it is hit.
const cards = (page) =>
  page.evaluate(() => {
    const all = [...document.querySelectorAll('#pending-permissions .permission-card')];
    const first = all[0];
    if (!first) return { titles: [], shown: false };
    first.scrollIntoView({ block: 'center' });
    const box = first.getBoundingClientRect();
    const style = getComputedStyle(first);
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return {
      titles: all.map((card) => card.querySelector('h3').textContent),
      shown:
        box.width > 0 &&
        box.height > 0 &&
        box.top >= 0 &&
        box.bottom <= window.innerHeight &&
        style.visibility === 'visible' &&
        first.checkVisibility({ opacityProperty: true, visibilityProperty: true }) &&
        first.contains(hit),
    };
  });

async function shot(page, name) {
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `live-card-${name}.png`), animations: 'disabled' });
}

test("the stream's row of a tool request asks for the cards once, and the card shows", async () => {
  const { context, page, log, machine } = await open();
  assert.deepEqual(await cards(page), { titles: [], shown: false });
  assert.deepEqual(machine.asks, [], 'the page asks nothing as it opens');
  const before = machine.asks.length;

  // The turn starts: the busy status asks, and the machine has no request.
  await send(page, TURN_TO_REQUEST);
  await page.waitForFunction(() => document.querySelector('#status-pill .status-pill__label')?.textContent === 'busy');
  await quiet(page);
  assert.ok(machine.asks.length > before, 'the busy status asked for the cards');
  assert.ok(!machine.asks.includes(true));
  assert.deepEqual(await cards(page), { titles: [], shown: false });
  const started = machine.asks.length;

  // The tool call, then the request: the card comes with the request's row.
  machine.asked = true;
  await send(page, TOOL_REQUEST);
  await page.waitForSelector('#sse-root [data-permission-ask="p-bash"]', { state: 'attached' });
  // The page asks as it takes the row, so an ask has begun by now.
  await quiet(page);
  assert.deepEqual(machine.asks.slice(started), [true], 'one ask, after the request');
  await page.waitForSelector('#pending-permissions .permission-card', { timeout: WAIT_LIMIT });
  assert.deepEqual(await cards(page), { titles: ['Bash needs permission'], shown: true });
  assert.equal(await page.locator('#pending-permissions .permission-card button', { hasText: 'Allow once' }).isVisible(), true);
  await shot(page, 'stream');
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

// The rail's first refresh after the page opened, and what it asks: the
// open session's row moved into Needs you asks for the cards once (and a
// second refresh that draws the same again asks nothing); the row the page
// opened with, drawn again, asks nothing.
const RAIL_CASES = [
  { what: 'moves the open session into Needs you', rows: WAITING_ROWS, asked: true, group: 'needs-you', asks: [true], again: SAME_WAITING_ROWS },
  { what: 'draws the row the page opened with again', rows: SAME_IDLE_ROWS, asked: false, group: 'idle', asks: [] },
];
for (const c of RAIL_CASES) {
  test(`the rail's first refresh that ${c.what} ${c.asks.length > 0 ? 'asks for the cards once' : 'asks nothing'}`, async () => {
    const { context, page, log, machine } = await open();
    assert.deepEqual(await cards(page), { titles: [], shown: false });
    assert.deepEqual(machine.asks, [], 'the page asks nothing as it opens');
    const refreshed = async (rows) => {
      machine.rows = rows;
      const before = machine.rowAsks;
      await page.evaluate(() => {
        window.__railDrawn = 0;
        const groups = document.getElementById('rail-groups');
        groups.addEventListener('htmx:afterSettle', () => (window.__railDrawn += 1), { once: true });
        window.htmx.trigger(groups, 'refreshRail');
      });
      await page.waitForFunction(() => window.__railDrawn === 1);
      assert.ok(machine.rowAsks > before, c.what);
      // The page asks as it takes the rail, so an ask has begun by now.
      await quiet(page);
    };
    const selectedGroup = () =>
      page.evaluate(() => document.querySelector('.rail .rail-row--selected')?.closest('.rail-group')?.getAttribute('data-group'));

    // The machine was asked (or not) while the stream said nothing of it:
    // the rail's refresh is the first to tell.
    machine.asked = c.asked;
    await refreshed(c.rows);
    assert.equal(await selectedGroup(), c.group, c.what);
    assert.deepEqual(machine.asks, c.asks, c.what);
    if (c.asks.length > 0) {
      await page.waitForSelector('#pending-permissions .permission-card', { timeout: WAIT_LIMIT });
      assert.deepEqual(await cards(page), { titles: ['Bash needs permission'], shown: true }, c.what);
      await shot(page, 'rail');
    } else {
      assert.deepEqual(await cards(page), { titles: [], shown: false }, c.what);
    }
    if (c.again) {
      await refreshed(c.again);
      assert.equal(await selectedGroup(), c.group, c.what);
      assert.deepEqual(machine.asks, c.asks, `${c.what}, then the same again`);
      assert.deepEqual(await cards(page), { titles: ['Bash needs permission'], shown: true }, c.what);
    }
    assert.deepEqual(failures(log), CLEAN, c.what);
    await context.close();
  });
}

// A stream that sends the cards itself: it says so as it opens, then
// brings the drawn cards after the request's row and after its decision.
// The page asks for the cards nothing at all, and the card comes and goes.
const PUSHING = `event: hello
data: connected:demo

event: permissions_pushed
data: 1

`;
const pushed = (cards) => `event: permissions_update
id: 589825
data: ${cards}

`;

test('cards the stream pushes are drawn from it, and the page asks for none', async () => {
  const { context, page, log, machine } = await open();
  // The machine's card of the Bash request, as the head drew it.
  const bash = machine.headCards
    .split(/(?=<article class="xkr-card permission-card">)/)
    .filter((card) => card.includes(`${CARDS}/p-bash"`));
  assert.equal(bash.length, 1);
  const card = bash[0].replace(/\n/g, '&#10;');
  assert.deepEqual(machine.asks, [], 'the page asks nothing as it opens');

  machine.asked = true;
  await send(page, PUSHING);
  await send(page, TURN_TO_REQUEST);
  await page.waitForFunction(() => document.querySelector('#status-pill .status-pill__label')?.textContent === 'busy');
  await send(page, TOOL_REQUEST + pushed(card));
  await page.waitForSelector('#pending-permissions .permission-card', { timeout: WAIT_LIMIT });
  assert.deepEqual(await cards(page), { titles: ['Bash needs permission'], shown: true });
  assert.equal(await page.locator('#pending-permissions .permission-card button', { hasText: 'Allow once' }).isVisible(), true);
  // The card's own form is live: htmx took the pushed markup.
  assert.equal(
    await page.evaluate(() => !!document.querySelector('#pending-permissions form')['htmx-internal-data']),
    true,
  );

  // The decision: the stream brings the empty list, and the card goes.
  await send(page, pushed(''));
  await page.waitForFunction(() => !document.querySelector('#pending-permissions .permission-card'));
  await quiet(page);
  assert.deepEqual(machine.asks, [], 'no ask for the cards after any event');
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

// The bar by the message box (runs in the page): what it names, and
// whether each of its parts is drawn inside the window where the person
// sees it, laid out, neither hidden nor transparent, and the one hit at
// its centre. `shown` is false when no bar is drawn.
function bar() {
  const el = document.querySelector('.permission-bar');
  if (!el || el.hidden || el.getClientRects().length === 0) return { shown: false };
  const inView = (part) => {
    if (!part) return false;
    const box = part.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return (
      box.width > 0 &&
      box.height > 0 &&
      box.top >= 0 &&
      box.left >= 0 &&
      box.bottom <= window.innerHeight &&
      box.right <= window.innerWidth &&
      getComputedStyle(part).visibility === 'visible' &&
      part.checkVisibility({ opacityProperty: true, visibilityProperty: true }) &&
      part.contains(hit)
    );
  };
  const button = (words) => [...el.querySelectorAll('button')].find((b) => b.textContent.trim() === words);
  const text = (sel) => el.querySelector(sel)?.textContent ?? '';
  return {
    shown: true,
    names: `${text('.permission-bar__title')} ${text('.permission-bar__ask')}${text('.permission-bar__more')}`,
    note: el.querySelector('.permission-bar__note:not([hidden])')?.textContent ?? '',
    what: inView(el.querySelector('.permission-bar__what')),
    allow: inView(button('Allow once')) && !button('Allow once').disabled,
    deny: inView(button('Deny')) && !button('Deny').disabled,
  };
}

// Whether the first card's title and answers are wholly inside the window
// and the ones hit there (nothing stands over them).
const cardInView = (page) =>
  page.evaluate(() => {
    const card = document.querySelector('#pending-permissions .permission-card');
    if (!card) return false;
    return [card.querySelector('h3'), card.querySelector('.permission-card__actions')].every((part) => {
      const box = part.getBoundingClientRect();
      const hit = (y) => part.contains(document.elementFromPoint(box.left + 4, y));
      return box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight && hit(box.top + 2) && hit(box.bottom - 2);
    });
  });

// The bar follows the cards the stream pushes (it comes with a card out of
// view, names the first and counts the rest, changes with them and goes
// with the last) and asks for nothing; its Allow once and Deny are the
// card's own posts, and a failure the answer's note tells shows in the bar.
// In both schemes its Allow once, and the card's, is drawn in the page's
// primary colour.
const PUSHED_BARS = [
  { cards: ['p-bash'], names: 'Bash needs permission npm test' },
  { cards: ['p-bash', 'p-edit'], names: 'Bash needs permission npm test \u00b7 1 more request' },
  { cards: ['p-edit'], names: 'Edit needs permission src/app.ts' },
];
for (const colorScheme of ['light', 'dark']) {
  test(`the bar by the message box follows the pushed cards and answers with the card (${colorScheme})`, async () => {
    const { context, page, log, machine } = await open({ viewport: { width: 1000, height: 560 }, colorScheme });
    const byId = Object.fromEntries(
      machine.headCards
        .split(/(?=<article class="xkr-card permission-card">)/)
        .map((card) => [/\/permissions\/(p-[a-z]+)"/.exec(card)?.[1], card.replace(/\n/g, '&#10;')]),
    );
    const posts = [];
    let answer = '<p>Allowed once.</p>';
    await page.route(
      (url) => url.pathname.startsWith(`${CARDS}/`),
      (route) => {
        posts.push({ path: new URL(route.request().url()).pathname, body: route.request().postData() });
        return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: answer });
      },
    );
    await send(page, PUSHING);
    await send(page, TURN_TO_REQUEST);
    await page.waitForFunction(() => document.querySelector('#status-pill .status-pill__label')?.textContent === 'busy');
    assert.deepEqual(await page.evaluate(bar), { shown: false }, 'no bar without a card');

    for (const [i, c] of PUSHED_BARS.entries()) {
      await send(page, (i === 0 ? TOOL_REQUEST : '') + pushed(c.cards.map((id) => byId[id]).join('')));
      await page
        .waitForFunction(`(${bar})().names === ${JSON.stringify(c.names)}`, null, { timeout: WAIT_LIMIT })
        .catch(async () => assert.fail(`${c.cards}: the bar ${JSON.stringify(await page.evaluate(bar))}`));
      assert.equal(await cardInView(page), false, `${c.cards}: the card is out of view`);
      assert.deepEqual(await page.evaluate(bar), { shown: true, names: c.names, note: '', what: true, allow: true, deny: true }, `${c.cards}`);
    }
    const allow = page.locator('.permission-bar button', { hasText: 'Allow once' });
    const share = await colourShare(page, allow, 'var(--primary)');
    assert.ok(share > 0.3, `the bar's Allow once is ${Math.round(share * 100)}% primary`);
    await shot(page, `bar-${colorScheme}`);
    assert.deepEqual(machine.asks, [], 'the bar asks for no cards');

    // Deny from the bar, refused by the machine: the card's own post, its
    // note told in the bar, the answers back.
    answer = '<p role="alert">The machine refused the answer.</p><details><summary>Details</summary><pre>{}</pre></details>';
    await page.locator('.permission-bar button', { hasText: 'Deny' }).click();
    await page.waitForFunction(() => document.querySelector('.permission-bar__note:not([hidden])'));
    assert.deepEqual(posts, [{ path: `${CARDS}/p-edit`, body: 'message=&behavior=deny' }]);
    assert.deepEqual(await page.evaluate(bar), {
      shown: true,
      names: PUSHED_BARS.at(-1).names,
      note: 'The machine refused the answer.',
      what: true,
      allow: true,
      deny: true,
    });

    // Show details brings the card into view, and the bar gives way to it.
    await page.locator('.permission-bar button', { hasText: 'Show details' }).click();
    await page.waitForFunction(() => document.querySelector('.permission-bar')?.hidden === true);
    assert.equal(await cardInView(page), true);
    const card = page.locator('#pending-permissions .permission-card').first();
    assert.ok((await colourShare(page, card.locator('button', { hasText: 'Allow once' }), 'var(--primary)')) > 0.3, "the card's Allow once is primary");
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Allow once', "the card's Allow once has the focus");
    await shot(page, `card-${colorScheme}`);

    // Back at the end the bar shows again; Allow once is the card's post.
    await page.evaluate(() => document.getElementById('composer-input').scrollIntoView({ block: 'end' }));
    await page.waitForFunction(() => document.querySelector('.permission-bar')?.hidden === false);
    answer = '<p>Allowed once.</p>';
    const allowed = page.waitForResponse((r) => r.request().method() === 'POST');
    await allow.click();
    await allowed;
    await page.waitForFunction(() => !document.querySelector('.permission-bar__note:not([hidden]), .permission-bar button:disabled'));
    assert.deepEqual(posts.at(-1), { path: `${CARDS}/p-edit`, body: 'behavior=allow' });
    assert.equal(posts.length, 2);

    // The decision: the stream brings the empty list, and the bar goes.
    await send(page, pushed(''));
    await page.waitForFunction(() => !document.querySelector('.permission-bar'));
    assert.deepEqual(machine.asks, [], 'no ask for the cards along the way');
    assert.deepEqual(failures(log), CLEAN);
    await context.close();
  });
}

// Where the reader is (runs in the page): how far the chat's scroller is
// from its end, whether the message box lies inside the window and is hit
// at its centre, and where the words the reader marked (`__read`) stand.
function readerPlace() {
  const pane = document.querySelector('.session-pane');
  let sc = pane.parentElement;
  while (sc && !/auto|scroll/.test(getComputedStyle(sc).overflowY)) sc = sc.parentElement;
  sc ??= document.scrollingElement;
  const input = document.getElementById('composer-input');
  const box = input.getBoundingClientRect();
  const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  return {
    fromEnd: Math.round(sc.scrollHeight - sc.scrollTop - sc.clientHeight),
    box: box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight && input.contains(hit),
    read: window.__read ? Math.round(window.__read.getBoundingClientRect().top) : null,
  };
}

const twoFrames = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

// Scrolls the chat up by the wheel over it, as a person scrolls, until the
// view stands `atLeast` px from the end; the words at the middle of the
// window are then the ones read (`__read`), and where they stand is
// returned.
async function wheelUpAndRead(page, by, atLeast) {
  await page.mouse.move(500, 280);
  await page.mouse.wheel(0, -by);
  await page.waitForFunction(`(${readerPlace})().fromEnd >= ${atLeast}`);
  await twoFrames(page);
  return page.evaluate(() => {
    window.__read = document.elementFromPoint(500, 280);
    return Math.round(window.__read.getBoundingClientRect().top);
  });
}

// A person reading a chat longer than the window while a turn runs to a
// request: the turn lands below, the request's card in the head above and
// its bar by the box, a second request, then the decision takes both away.
// One who reads the end keeps the end, and the message box, in view at
// every step without scrolling; one who scrolled up is not pulled down, the
// words they read staying where they were.
const LANDINGS = [
  { what: 'the turn', text: TURN_TO_REQUEST, done: () => document.querySelector('#status-pill .status-pill__label')?.textContent === 'busy' },
  { what: 'the request', text: TOOL_REQUEST, cards: ['p-bash'], done: () => document.querySelectorAll('#pending-permissions .permission-card').length === 1 },
  { what: 'a second request', cards: ['p-bash', 'p-edit'], done: () => document.querySelectorAll('#pending-permissions .permission-card').length === 2 },
  { what: 'the decision', cards: [], done: () => !document.querySelector('#pending-permissions .permission-card, .permission-bar') },
];
for (const reader of ['at the end', 'scrolled up']) {
  test(`a reader ${reader} of a long chat ${reader === 'at the end' ? 'keeps the end and the box in view' : 'stays where they read'} as a turn and its requests land`, async () => {
    const { context, page, log, machine } = await open({ viewport: { width: 1000, height: 560 } });
    const byId = Object.fromEntries(
      machine.headCards
        .split(/(?=<article class="xkr-card permission-card">)/)
        .map((card) => [/\/permissions\/(p-[a-z]+)"/.exec(card)?.[1], card.replace(/\n/g, '&#10;')]),
    );
    const frames = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await send(page, PUSHING);
    await frames();
    const opened = await page.evaluate(readerPlace);
    assert.deepEqual(opened, { fromEnd: 0, box: true, read: null }, 'the chat opens at its end');
    // The turns are drawn as layers of their own, the newest too: the end
    // is followed over those.
    assert.deepEqual(
      await page.evaluate(() => [...document.querySelectorAll('#chat-turns > .turn-card')].map((c) => getComputedStyle(c).isolation)),
      ['isolate', 'isolate', 'isolate'],
    );
    const read = reader === 'scrolled up' ? await wheelUpAndRead(page, 240, 200) : null;
    const before = await page.evaluate(readerPlace);
    for (const l of LANDINGS) {
      await send(page, (l.text ?? '') + (l.cards ? pushed(l.cards.map((id) => byId[id]).join('')) : ''));
      await page.waitForFunction(l.done);
      await frames();
      const now = await page.evaluate(readerPlace);
      if (reader === 'at the end') {
        assert.deepEqual(now, { fromEnd: 0, box: true, read: null }, `after ${l.what}`);
      } else {
        assert.ok(now.fromEnd >= before.fromEnd - 2, `after ${l.what}, pulled towards the end: ${JSON.stringify(now)} from ${JSON.stringify(before)}`);
        assert.ok(Math.abs(now.read - read) <= 1, `after ${l.what}, the words read moved from ${read} to ${now.read}`);
      }
      if (l.what === 'a second request') await shot(page, `reader-${reader.replaceAll(' ', '-')}-asked`);
    }
    await shot(page, `reader-${reader.replaceAll(' ', '-')}`);
    assert.deepEqual(failures(log), CLEAN);
    await context.close();
  });
}

// A turn's end and a request that come close together. The turn's live
// rows (two notes in its fold and the message below) give way to its
// settled stack, much shorter, and the request's card grows the head and
// its bar stands by the box. Between two of the stream's events the page
// may be laid out (any script that reads a size does it, and so do a
// person's tools): the browser then pulls the view up to the shorter end
// at once, and tells of that scroll only at the next frame, by when the
// card may have grown the column again. Each timing sends its events as
// the host does, in one task or with frames between (`frame` before an
// event), the layout read after each.
const assistant = (words) =>
  `event: stream
data: <li data-kind="assistant" class="event event--assistant" data-turn="4" data-live="1"><div class="event__body"><div class="event__markdown">${words
    .map((w) => `<div class="event__text-block"><p>${w}</p></div>`)
    .join('')}</div></div></li>

`;
const SAID = Array.from(
  { length: 4 },
  (_, i) => `Step ${i + 1}: the function is called from two places, both pass the same arguments, and nothing else reads its return value.`,
);
const TURN_END = `event: stream
data: <li data-kind="result" class="event event--result" data-turn="4" data-live="1"><div class="event__body">done</div></li>

event: status_update
data: <span class="status-pill status-pill--running" title="Status: running"><span class="status-pill__dot">●</span><span class="status-pill__label">running</span></span>

`;

// The turn under way, its rows in, and the reader at the chat's end.
async function liveTurnAtEnd(page) {
  await send(page, PUSHING);
  await send(page, TURN_TO_REQUEST + assistant(SAID) + assistant(SAID));
  await page.waitForFunction(() => document.querySelector('#status-pill .status-pill__label')?.textContent === 'busy');
  await twoFrames(page);
  assert.deepEqual(await page.evaluate(readerPlace), { fromEnd: 0, box: true, read: null }, 'the live turn at the end');
}

// Sends `parts` as the stream's events: each event in a task of its own
// run straight after the one before (its rows taken by the chat at once),
// the layout read after it; a part `frame` lets the page draw a frame
// first.
async function sendTogether(page, parts) {
  const list = parts.flatMap((p) => (p === 'frame' ? [{ frame: true }] : events(p)));
  await page.evaluate(async (list) => {
    const source = window.tessalineSseLifecycle.source();
    const detail = document.getElementById('detail');
    let id = '';
    for (const e of list) {
      if (e.frame) {
        await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
        continue;
      }
      if (e.id) id = e.id;
      source.dispatchEvent(new MessageEvent(e.name, { data: e.data, lastEventId: id, origin: location.origin }));
      for (let i = 0; i < 4; i++) await Promise.resolve();
      void detail.scrollHeight;
    }
  }, list);
}

const TOGETHER = [
  { what: "the turn's last rows, its end and the request in one frame", parts: (card) => [assistant(SAID), TURN_END, pushed(card)] },
  { what: 'its end and the request in one frame, the rows a frame before', parts: (card) => [assistant(SAID), 'frame', TURN_END, pushed(card)] },
  { what: 'the request before the end, in one frame', parts: (card) => [assistant(SAID), pushed(card), TURN_END] },
  { what: 'each a frame apart', parts: (card) => [assistant(SAID), 'frame', TURN_END, 'frame', pushed(card)] },
];
for (const reader of ['at the end', 'scrolled up']) {
  for (const t of TOGETHER) {
    test(`a reader ${reader} of a long chat, ${t.what}: ${reader === 'at the end' ? 'the end, the box and the request in view' : 'the words read stay'}`, async () => {
      const { context, page, log, machine } = await open({ viewport: { width: 1000, height: 560 } });
      const bash = machine.headCards
        .split(/(?=<article class="xkr-card permission-card">)/)
        .find((card) => card.includes(`${CARDS}/p-bash"`))
        .replace(/\n/g, '&#10;');
      await liveTurnAtEnd(page);
      // Up further than the turn's end takes away, so that nothing below
      // the words read can pull them.
      const read = reader === 'scrolled up' ? await wheelUpAndRead(page, 1000, 900) : null;
      const before = await page.evaluate(readerPlace);
      await sendTogether(page, t.parts(bash));
      await page.waitForFunction(() => document.querySelector('#turn-4 .chat-stack') && document.querySelector('#pending-permissions .permission-card'));
      await twoFrames(page);
      await twoFrames(page);
      const now = await page.evaluate(readerPlace);
      if (reader === 'at the end') {
        await shot(page, `together-${TOGETHER.indexOf(t) + 1}`);
        assert.deepEqual(now, { fromEnd: 0, box: true, read: null }, 'the end and the box');
        assert.deepEqual(await page.evaluate(bar), { shown: true, names: 'Bash needs permission npm test', note: '', what: true, allow: true, deny: true }, 'the request by the box');
        assert.equal(await cardInView(page), false, "the head's card is above the view: the chat is long");
      } else {
        assert.ok(Math.abs(now.read - read) <= 1, `the words read moved from ${read} to ${now.read}`);
        assert.ok(now.fromEnd > 0 && !now.box, `pulled to the end: ${JSON.stringify(now)} from ${JSON.stringify(before)}`);
      }
      assert.deepEqual(failures(log), CLEAN);
      await context.close();
    });
  }
}

// The reader's wheel up while a reply runs: every task lands a row and the
// layout is read after it, so that the wheel's scroll comes while the
// column was laid out anew. The reader leaves the end, and the rows that
// land below do not pull them back.
test('a reader who scrolls up by the wheel while rows land leaves the end', async () => {
  const { context, page, log } = await open({ viewport: { width: 1000, height: 560 } });
  await liveTurnAtEnd(page);
  const row = events(assistant(['One more line of the reply.']))[0];
  await page.evaluate((row) => {
    const source = window.tessalineSseLifecycle.source();
    const detail = document.getElementById('detail');
    window.__landed = 0;
    const next = () => {
      if (window.__stop) return;
      source.dispatchEvent(new MessageEvent(row.name, { data: row.data, origin: location.origin }));
      window.__landed += 1;
      queueMicrotask(() => void detail.scrollHeight);
      setTimeout(next, 0);
    };
    next();
  }, row);
  const read = await wheelUpAndRead(page, 300, 250);
  // More rows below, then the landing stops.
  const landed = await page.evaluate(() => window.__landed);
  await page.waitForFunction((n) => window.__landed >= n + 20, landed);
  await page.evaluate(() => (window.__stop = true));
  await twoFrames(page);
  const now = await page.evaluate(readerPlace);
  assert.ok(Math.abs(now.read - read) <= 1, `the words read moved from ${read} to ${now.read}`);
  assert.ok(now.fromEnd >= 250 && !now.box, `pulled to the end: ${JSON.stringify(now)}`);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});
