// The rail kept current in chromium, on the paused page clock: the test
// server's /ui/p pages stand beside the real rows exchange over a list the
// test changes (/ui/p/_machine) and a scripted watch stream. rail-poll.js
// asks for differences naming the pieces it holds, gets 304 for an idle
// rail, merges a changed one without closing what the person opened, falls
// back to one whole rail when a difference cannot be drawn, holds timer
// polls while the person reads Needs you, follows the stream's prints with
// its own back-off, and writes the rows' clock words; cache-beep.js warns
// once per scan, only when the person chose it (tone checked on a stubbed
// audio context).
//
//   node rail/rail_poll.test.mjs SERVER_EXECUTABLE
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { CLEAN, WAIT_LIMIT, eventually, failures, pauseSoon, record, serverAndBrowser } from '../rig.mjs';

const rig = serverAndBrowser(2, 'node rail/rail_poll.test.mjs SERVER_EXECUTABLE');

async function machine(query) {
  const answer = await fetch(`${rig.server.origin}/ui/p/_machine?${query}`, { method: 'POST' });
  return answer.json();
}

beforeEach(async () => {
  await machine('changed=0&calm=0&shift=0&drop=1&rebase=1');
});

// Records each watch stream the page opens: the events it was handed and
// whether the page closed it. The counters move before the page's own
// listeners in the same task, so a wait on them is a wait for the page to
// have handled the event too.
const WATCH_LOG = () => {
  const Real = window.EventSource;
  window.watchLog = [];
  window.EventSource = class extends Real {
    constructor(url, options) {
      super(url, options);
      const entry = { url: String(url), events: {}, closed: false };
      if (entry.url.includes('/sessions/_watch')) window.watchLog.push(entry);
      this.entry = entry;
      for (const name of ['watching', 'alive', 'rail_changed']) {
        this.addEventListener(name, () => {
          entry.events[name] = (entry.events[name] || 0) + 1;
        });
      }
    }
    close() {
      this.entry.closed = true;
      super.close();
    }
  };
};

async function open(path, { init = [] } = {}) {
  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  await page.addInitScript(WATCH_LOG);
  for (const script of init) await page.addInitScript(script);
  await page.clock.install();
  const log = record(page);
  const rows = [];
  const asked = [];
  const answers = [];
  page.on('request', (r) => {
    if (r.url().includes('/sessions/_rows')) {
      rows.push({ url: r.url(), headers: r.headers() });
      // A request still open when the page closes never answers.
      replies.set(page, [...(replies.get(page) ?? []), r.response().catch(() => null)]);
    }
    if (r.url().includes('/cache-window')) asked.push(r.url());
  });
  page.on('response', (r) => {
    if (r.url().includes('/sessions/_rows')) answers.push(r.status());
  });
  await page.goto(`${rig.server.origin}${path}`);
  await page.waitForLoadState('load');
  // From here on the page's time moves only when the test runs it.
  await pauseSoon(page);
  return { context, page, log, rows, answers, asked };
}

// The answers (promises) of each page's rows requests so far.
const replies = new WeakMap();

// Runs the page clock on, a `step` at a time, until `count` rows answers have
// arrived: after each step every request the page made is reported and each
// rows request's answer awaited, so the page's time moves by whole steps
// whatever the machine's speed. With `step` 0 the page's clock stays where it
// is and the test waits for answers to requests the page makes on its own
// (a watch event's refresh).
async function answered(page, answers, count, step = 1000) {
  if (step === 0) {
    while (answers.length < count) await page.waitForEvent('response', (r) => r.url().includes('/sessions/_rows'));
    return;
  }
  for (let i = 0; i < 120 && answers.length < count; i++) {
    await page.clock.runFor(step);
    await settled(page);
    await Promise.all(replies.get(page) ?? []);
  }
  assert.ok(answers.length >= count, `only ${answers.length} answers`);
}

// Every request the page made before this call has been reported once it
// returns: the page's own fetch of a marker address is reported after them.
let barriers = 0;
async function settled(page) {
  const marker = `/ui/p/_machine?barrier=${++barriers}`;
  await Promise.all([
    page.waitForRequest((r) => r.url().endsWith(marker)),
    page.evaluate((m) => fetch(m, { method: 'POST' }).then(() => undefined), marker),
  ]);
}

// The number of watch streams the page has made so far.
function streams(page) {
  return page.evaluate(() => window.watchLog.length);
}

// Waits until the server has seen `count` watch streams open.
async function serverOpened(count) {
  await eventually(`${count} watch streams open`, WAIT_LIMIT, async () => (await machine('')).opens >= count);
  assert.equal((await machine('')).opens, count);
}

// Waits until the page's newest watch stream has handled `count` events of `name`.
function handled(page, name, count = 1) {
  return page.waitForFunction(
    ([n, c]) => {
      const log = window.watchLog;
      return log.length > 0 && (log[log.length - 1].events[n] || 0) >= c;
    },
    [name, count],
  );
}

// Waits until the page has closed its newest watch stream.
function closed(page) {
  return page.waitForFunction(() => {
    const log = window.watchLog;
    return log.length > 0 && log[log.length - 1].closed;
  });
}

function groupOf(page, name) {
  return page.evaluate(
    (n) => {
      const row = [...document.querySelectorAll('#rail-groups a.rail-row')].find(
        (a) => a.querySelector('.rail-row__name')?.textContent === n,
      );
      return row ? row.closest('details.rail-group')?.getAttribute('data-group') : null;
    },
    name,
  );
}

test('an idle rail is answered 304 and a changed session is merged in place', async () => {
  const { context, page, log, rows, answers } = await open('/ui/p/sessions/docs');
  await page.evaluate(() => {
    window.freshCount = 0;
    document.addEventListener('tessaline:rail-fresh', () => window.freshCount++);
    document.querySelector('details.rail-group[data-group="asleep"]').open = true;
    // An unchanged row stays the very element the page holds.
    window.keptRow = document.querySelector('#rail-groups a.rail-row[href$="/sessions/watcher"]');
  });
  const before = await page.evaluate(() => document.querySelectorAll('#rail-groups a.rail-row').length);
  await answered(page, answers, 2);
  // Differences naming the held pieces; the second with the first's tag.
  assert.equal(rows[0].headers['x-rail-delta'], '1');
  assert.match(rows[0].headers['x-rail-have'], /^[0-9a-f]{12}( [0-9a-f]{12})+$/);
  assert.equal(rows[0].headers['if-none-match'], undefined);
  assert.match(rows[1].headers['if-none-match'], /^"[0-9a-f]{64}"$/);
  assert.deepEqual(answers.slice(0, 2), [200, 304]);
  assert.ok((await page.evaluate(() => window.freshCount)) >= 2);
  assert.equal(await groupOf(page, 'refactor'), 'inturn');
  await machine('changed=1');
  await answered(page, answers, 3);
  assert.equal(answers[2], 200);
  assert.notEqual(await groupOf(page, 'refactor'), 'inturn');
  const after = await page.evaluate(() => ({
    rows: document.querySelectorAll('#rail-groups a.rail-row').length,
    asleepOpen: document.querySelector('details.rail-group[data-group="asleep"]').open,
    keeps: document.querySelectorAll('.rail template[data-rail-keep]').length,
    same: document.querySelector('#rail-groups a.rail-row[href$="/sessions/watcher"]') === window.keptRow,
  }));
  assert.deepEqual(after, { rows: before, asleepOpen: true, keeps: 0, same: true });
  // Every poll asked for a difference: nothing fell back to a whole rail.
  assert.ok(rows.every((r) => r.headers['x-rail-delta'] === '1'));
  assert.deepEqual(failures(log), CLEAN);
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (dir) {
    mkdirSync(dir, { recursive: true });
    await page.screenshot({ path: join(dir, 'rail-poll-merged.png'), animations: 'disabled' });
  }
  await context.close();
});

test('a difference that cannot be drawn falls back to one whole rail', async () => {
  const { context, page, log, rows, answers } = await open('/ui/p/sessions/docs');
  let spoiled = false;
  await page.route('**/ui/p/sessions/_rows*', async (route) => {
    const response = await route.fetch();
    let body = await response.text();
    if (!spoiled && route.request().headers()['x-rail-delta'] === '1') {
      spoiled = true;
      body = body.replace(/data-rail-keep="[0-9a-f]{12}"/, 'data-rail-keep="ffffffffffff"');
    }
    await route.fulfill({ response, body });
  });
  await answered(page, answers, 2);
  assert.ok(spoiled);
  assert.equal(rows[0].headers['x-rail-delta'], '1');
  assert.equal(rows[1].headers['x-rail-delta'], undefined);
  assert.equal(rows[1].headers['if-none-match'], undefined);
  await page.waitForFunction(() => document.querySelectorAll('#rail-groups a.rail-row').length > 5);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.rail template[data-rail-keep]').length), 0);
  // The next poll asks for a difference again.
  await answered(page, answers, 3);
  assert.equal(rows[2].headers['x-rail-delta'], '1');
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

// The rail rows marked as the current session (runs in the page).
function currentRows() {
  return [...document.querySelectorAll('.rail a.rail-row')]
    .filter((a) => a.classList.contains('rail-row--selected') || a.getAttribute('aria-current') === 'page')
    .map((a) => a.querySelector('.rail-row__name')?.textContent);
}

test('rows asked for the session left are dropped after a move in place, and asked again for the one on screen', async () => {
  const done = () => {
    window.railDone = 0;
    document.addEventListener('htmx:afterRequest', (e) => {
      if (e.detail?.target?.id === 'rail-groups') window.railDone++;
    });
  };
  const { context, page, log, rows, answers } = await open('/ui/p/sessions/refactor', { init: [done] });
  // The poll's answer is held while the person moves to another session.
  let release;
  const held = new Promise((go) => (release = go));
  await page.route('**/ui/p/sessions/_rows*', async (route) => {
    await held;
    await route.continue();
  }, { times: 1 });
  await page.evaluate(() => window.htmx.trigger(document.getElementById('rail-groups'), 'refreshRail'));
  await eventually('the poll sent', WAIT_LIMIT, () => rows.length === 1);
  await page.evaluate(() => window.tessalinePane.go('/ui/p/sessions/watcher'));
  await eventually('watcher on screen', WAIT_LIMIT, () =>
    page.evaluate(() => document.querySelector('#detail h1')?.textContent === 'watcher'),
  );
  assert.deepEqual(await page.evaluate(currentRows), ['watcher']);
  // The machine's list changes in the session left, so that its rows, as
  // they were asked, draw it again (marked as the current one).
  await machine('changed=1');
  release();
  // The page's clock stands still: nothing else is asked or drawn before
  // the marks are read.
  await eventually('the held answer handled', WAIT_LIMIT, () => page.evaluate(() => window.railDone === 1));
  assert.deepEqual(await page.evaluate(currentRows), ['watcher'], 'the rows asked for refactor are not drawn');
  assert.equal(await groupOf(page, 'refactor'), 'inturn');
  // Asked again at once, for the session on screen.
  await answered(page, answers, 2, 10);
  assert.match(rows[0].url, /sel=refactor/);
  assert.match(rows[1].url, /sel=watcher/);
  assert.deepEqual(await page.evaluate(currentRows), ['watcher']);
  assert.notEqual(await groupOf(page, 'refactor'), 'inturn');
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('a merge leaves alone the titles the page writes on its clock words', async () => {
  const { context, page, log } = await open('/ui/p/sessions/docs');
  const merged = await page.evaluate(() => {
    const g = document.getElementById('rail-groups');
    const clocks = () => [...g.querySelectorAll('.rail-row__time, .rail-row__cooling')];
    // The rail as the server draws it: no titles of the page's own.
    const html = g.innerHTML.replace(/ title="[^"]*"/g, '');
    const watcher = new MutationObserver(() => {});
    watcher.observe(g, { subtree: true, attributes: true, attributeFilter: ['title'] });
    const drawn = window.tessalineRail.drawDifference(html);
    const touched = watcher
      .takeRecords()
      .filter((m) => m.target.matches('.rail-row__time, .rail-row__cooling')).length;
    watcher.disconnect();
    return { drawn, clocks: clocks().length, titled: clocks().filter((c) => c.title).length, touched };
  });
  assert.equal(merged.drawn, true);
  assert.ok(merged.clocks > 3);
  assert.ok(merged.titled > 3);
  assert.equal(merged.touched, 0);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('a pointer resting on Needs you holds timer polls; leaving asks at once', async () => {
  const { context, page, log, rows, answers } = await open('/ui/p/sessions/docs');
  await page.hover('#rail-needs-you a.rail-row');
  await page.clock.runFor(31000);
  await settled(page);
  assert.equal(rows.length, 0);
  await page.mouse.move(5, 5);
  await page.clock.runFor(10);
  await answered(page, answers, 1, 10);
  assert.equal(rows.length, 1);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

const PRINT_SHOWN = '%7B%22print%22%3A%220123456789abcdef%22%7D';
const PRINT_CHANGED = '%7B%22print%22%3A%22fedcba9876543210%22%7D';

// Opens the page and its watch stream, and tells it the machine watches.
async function watched(path) {
  const before = (await machine('')).opens;
  const opened = await open(path);
  await opened.page.waitForFunction(() => window.watchLog.length === 1);
  await serverOpened(before + 1);
  await machine('event=watching&data=%7B%7D');
  await opened.page.waitForFunction(() => window.tessalineRail.watching());
  return opened;
}

test('the watch stream asks for a new print within the change gap and thins timer polls', async () => {
  const { context, page, log, rows, answers } = await watched('/ui/p/sessions/docs');
  // The print the rail shows asks nothing.
  await machine(`event=rail_changed&data=${PRINT_SHOWN}`);
  await handled(page, 'rail_changed', 1);
  await page.clock.runFor(3000);
  await settled(page);
  assert.equal(rows.length, 0);
  // A new one asks at once, the last ask being long past.
  await machine(`changed=1&event=rail_changed&data=${PRINT_CHANGED}`);
  await handled(page, 'rail_changed', 2);
  await page.clock.runFor(10);
  await answered(page, answers, 1, 0);
  assert.equal(rows.length, 1);
  // Another change right after: the next ask waits out 2 s from the last.
  await machine(`changed=0&event=rail_changed&data=${PRINT_SHOWN}`);
  await handled(page, 'rail_changed', 3);
  await page.clock.runFor(1980);
  await settled(page);
  assert.equal(rows.length, 1);
  await page.clock.runFor(20);
  await answered(page, answers, 2, 0);
  assert.equal(rows.length, 2);
  // While the stream holds, timer ticks are thinned to one a minute.
  await page.clock.runFor(30000);
  await settled(page);
  assert.equal(rows.length, 2);
  assert.deepEqual(failures(log).errors, []);
  await context.close();
});

// A session page's own stream, as htmx's extension opens it on the stream
// root (the live road, from a machine to the page, is the desktop walk's).
function ownStream() {
  let root = document.getElementById('sse-root');
  if (!root) {
    root = document.createElement('div');
    root.id = 'sse-root';
    document.body.appendChild(root);
  }
  window.ownStream = new EventTarget();
  root.dispatchEvent(new CustomEvent('htmx:sseOpen', { bubbles: true, detail: { source: window.ownStream } }));
}
// Each event draws what it tells anew (a pill or dot of another status),
// unless `drawing` names what it draws.
const ownEvents = (page, names, drawing = null) =>
  page.evaluate(
    ({ list, drawing }) => {
      for (const name of list) {
        window.ownDrawn = (window.ownDrawn ?? 0) + 1;
        window.ownStream.dispatchEvent(new MessageEvent(name, { data: drawing ?? `<span>${name} ${window.ownDrawn}</span>` }));
      }
    },
    { list: names, drawing },
  );

test("the page's own events ask for the rail at once, once, and the watch's news of it asks nothing more", async () => {
  const { context, page, log, rows, answers } = await watched('/ui/p/sessions/docs');
  await page.evaluate(ownStream);
  // The session changed: the events of one change ask once, at once.
  await machine('changed=1');
  await ownEvents(page, ['status_update', 'status_dot_update', 'permissions_update']);
  await page.clock.runFor(40);
  await answered(page, answers, 1, 0);
  await page.clock.runFor(100);
  await settled(page);
  assert.equal(rows.length, 1);
  // The watch's news of the same print finds it on screen.
  await machine(`event=rail_changed&data=${PRINT_CHANGED}`);
  await handled(page, 'rail_changed', 1);
  await page.clock.runFor(3000);
  await settled(page);
  assert.equal(rows.length, 1);
  // A list that moves on just after the page's own event is asked for at
  // once, not 2 s after the last ask.
  await ownEvents(page, ['status_update']);
  await page.clock.runFor(40);
  await answered(page, answers, 2, 0);
  await machine(`changed=0&event=rail_changed&data=${PRINT_SHOWN}`);
  await handled(page, 'rail_changed', 2);
  await page.clock.runFor(10);
  await answered(page, answers, 3, 0);
  // Then the gap holds again: the watch's next news waits out 2 s.
  await page.clock.runFor(3000);
  await machine(`changed=1&event=rail_changed&data=${PRINT_CHANGED}`);
  await handled(page, 'rail_changed', 3);
  await page.clock.runFor(10);
  await answered(page, answers, 4, 0);
  await machine(`changed=0&event=rail_changed&data=${PRINT_SHOWN}`);
  await handled(page, 'rail_changed', 4);
  await page.clock.runFor(1900);
  await settled(page);
  assert.equal(rows.length, 4);
  assert.deepEqual(failures(log).errors, []);
  await context.close();
});

test('a status the stream draws again as it drew it asks nothing; a new one asks at once', async () => {
  const { context, page, log, rows, answers } = await watched('/ui/p/sessions/docs');
  await page.evaluate(ownStream);
  const BUSY = '<span class="status-pill status-pill--busy">busy</span>';
  const IDLE = '<span class="status-pill status-pill--idle">idle</span>';
  await machine('changed=1');
  await ownEvents(page, ['status_update', 'status_dot_update'], BUSY);
  await page.clock.runFor(40);
  await answered(page, answers, 1, 0);
  // A turn's rows each bring the status as it stands.
  for (let i = 0; i < 3; ++i) {
    await ownEvents(page, ['status_update', 'status_dot_update'], BUSY);
    await page.clock.runFor(100);
  }
  await settled(page);
  assert.equal(rows.length, 1);
  // A tool's request still asks, whatever the status says.
  await page.evaluate(() => window.ownStream.dispatchEvent(new MessageEvent('stream', { data: '<li data-permission-ask="t1">' })));
  await page.clock.runFor(40);
  await answered(page, answers, 2, 0);
  // The turn ends: the status moves, and asks once.
  await page.clock.runFor(3000);
  await ownEvents(page, ['status_update', 'status_dot_update'], IDLE);
  await page.clock.runFor(40);
  await answered(page, answers, 3, 0);
  await page.clock.runFor(100);
  await settled(page);
  assert.equal(rows.length, 3);
  // A stream opened again tells its first status anew.
  await page.evaluate(ownStream);
  await page.clock.runFor(3000);
  await ownEvents(page, ['status_update'], IDLE);
  await page.clock.runFor(40);
  await answered(page, answers, 4, 0);
  assert.equal(rows.length, 4);
  assert.deepEqual(failures(log).errors, []);
  await context.close();
});

test('a lost watch stream is opened again after 5 s, doubling to 300 s', async () => {
  const { context, page, log } = await watched('/ui/p/sessions/docs');
  for (const wait of [5000, 10000, 20000, 40000, 80000, 160000, 300000, 300000]) {
    const made = await streams(page);
    const opens = (await machine('')).opens;
    await machine('drop=1');
    await closed(page);
    await page.clock.runFor(wait - 100);
    assert.equal(await streams(page), made, `opened before ${wait} ms`);
    await page.clock.runFor(100);
    assert.equal(await streams(page), made + 1, `not opened after ${wait} ms`);
    await serverOpened(opens + 1);
  }
  assert.deepEqual(failures(log).errors, []);
  await context.close();
});

test('a watch stream silent for 45 s is given up and opened again', async () => {
  const { context, page, log } = await watched('/ui/p/sessions/docs');
  await page.clock.runFor(44000);
  assert.equal(await page.evaluate(() => window.watchLog[0].closed), false);
  // The silence check runs every 15 s: within 60 s of the last word.
  await page.clock.runFor(16000);
  await closed(page);
  await page.clock.runFor(5000);
  assert.equal(await streams(page), 2);
  assert.deepEqual(failures(log).errors, []);
  await context.close();
});

test('the clock writes ages and cooling minutes against the machine clock', async () => {
  const { context, page } = await open('/ui/p/sessions/docs');
  const words = await page.evaluate(() => {
    const groups = document.getElementById('rail-groups');
    const now = Math.floor(window.tessalineRail.now());
    const row = document.createElement('a');
    row.className = 'rail-row';
    row.innerHTML =
      '<span class="rail-row__time" data-rail-at="' +
      (now - 50) +
      '"></span><span class="rail-row__time" data-rail-at="' +
      (now - 61) +
      '"></span><span class="rail-row__time" data-rail-recent="1" data-rail-wait="1"></span>';
    const cooling = document.createElement('a');
    cooling.className = 'rail-row';
    cooling.setAttribute('data-cool-at', String(now + 61));
    cooling.innerHTML = '<span class="rail-row__cooling"><span class="xkr-visually-hidden"></span></span>';
    groups.append(row, cooling);
    window.tessalineRail.paint();
    const t = [...row.children].map((s) => [s.textContent, s.getAttribute('title')]);
    return { t, cool: cooling.querySelector('.rail-row__cooling').getAttribute('title') };
  });
  assert.equal(words.t[0][0], 'now');
  assert.equal(words.t[1][0], '1m');
  assert.match(words.t[1][1], /^Last event 1 min ago, at \d\d:\d\d$/);
  assert.deepEqual(words.t[2], ['now', 'Waiting for you since just now']);
  assert.equal(words.cool, 'Its memory cache goes cold in about 2 min. Send it a message to keep it warm.');
  await context.close();
});

// ---- the cache warning ------------------------------------------------------------

const AUDIO_STUB = () => {
  window.beeps = [];
  class Param {
    constructor(log) {
      this.log = log;
    }
    setValueAtTime(v, t) {
      this.log.push(['set', v, t]);
    }
    linearRampToValueAtTime(v, t) {
      this.log.push(['ramp', v, t]);
    }
  }
  window.AudioContext = class {
    constructor() {
      this.state = 'running';
      this.currentTime = 0;
      this.destination = {};
    }
    addEventListener() {}
    resume() {
      return Promise.resolve();
    }
    createOscillator() {
      const beep = { frequency: [], gain: null, type: null };
      window.beeps.push(beep);
      return {
        set type(t) {
          beep.type = t;
        },
        frequency: new Param(beep.frequency),
        connect() {},
        start(t) {
          beep.start = t;
        },
        stop(t) {
          beep.stop = t;
        },
      };
    }
    createGain() {
      const beep = window.beeps[window.beeps.length - 1];
      beep.gain = [];
      return { gain: new Param(beep.gain), connect() {} };
    }
  };
};

test('warnings off: no question, no sound, nothing stored', async () => {
  const { context, page, log, asked } = await open('/ui/p/sessions/docs?alert=off', { init: [AUDIO_STUB] });
  await page.click('#page-title');
  await page.clock.runFor(31000);
  await settled(page);
  assert.deepEqual(asked, []);
  assert.deepEqual(
    await page.evaluate(() => [
      sessionStorage.getItem('tessaline-cache-beep'),
      document.documentElement.getAttribute('data-cache-beep'),
      window.beeps.length,
    ]),
    [null, null, 0],
  );
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('one beep for a due session, asked of the server when the rail is stale, none again within 10 s', async () => {
  const { context, page, log, asked } = await open('/ui/p/sessions/docs?alert=on', { init: [AUDIO_STUB] });
  // The audio is made 3 s after the first gesture, at an idle moment. The
  // pointer then rests on Needs you, which holds the rail's polls: the rail
  // goes stale, so a due session is asked of the server.
  await page.click('#page-title');
  await page.hover('#rail-needs-you a.rail-row');
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-cache-beep')), 'needs-click');
  await page.clock.runFor(3100);
  await page.clock.runFor(5100);
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-cache-beep'));
  // The rail has not been fresh: the first scan asked the server, and the
  // next one with sound beeps on its answer.
  await page.evaluate(() => window.tessalineCacheBeep.scan());
  await page.waitForFunction(() => window.beeps.length >= 1);
  assert.deepEqual(
    asked.map((u) => new URL(u).pathname),
    ['/ui/p/sessions/docs/cache-window'],
  );
  const beep = await page.evaluate(() => window.beeps[0]);
  assert.equal(beep.type, 'sine');
  assert.deepEqual(beep.frequency, [['set', 880, 0]]);
  assert.deepEqual(beep.gain, [
    ['set', 0, 0],
    ['ramp', 0.04, 0.03],
    ['set', 0.04, 0.09],
    ['ramp', 0, 0.12],
  ]);
  assert.equal(beep.stop, 0.12);
  // Recorded: later scans stay silent.
  await page.clock.runFor(30000);
  await settled(page);
  assert.equal(await page.evaluate(() => window.beeps.length), 1);
  const held = await page.evaluate(() => JSON.parse(sessionStorage.getItem('tessaline-cache-beep')));
  assert.equal(Object.keys(held.beeped).length, 1);
  assert.match(Object.keys(held.beeped)[0], /\/ui\/p\/sessions\/docs:\d+$/);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

// The stubbed context with the engine's own states: suspend and resume move
// its state and tell its listeners, each change logged.
const RESTING_AUDIO = () => {
  const Stub = window.AudioContext;
  window.audioStates = [];
  window.AudioContext = class extends Stub {
    constructor() {
      super();
      this.listeners = [];
      window.audioStates.push(this.state);
    }
    addEventListener(name, listener) {
      if (name === 'statechange') this.listeners.push(listener);
    }
    move(state) {
      this.state = state;
      window.audioStates.push(state);
      for (const listener of this.listeners) listener();
    }
    suspend() {
      return Promise.resolve().then(() => this.move('suspended'));
    }
    resume() {
      return Promise.resolve().then(() => this.move('running'));
    }
  };
};

test('the audio context rests between beeps: suspended once it has run, woken for a beep, then again', async () => {
  const { context, page, log } = await open('/ui/p/sessions/docs?alert=on', { init: [AUDIO_STUB, RESTING_AUDIO] });
  await page.click('#page-title');
  await page.hover('#rail-needs-you a.rail-row');
  await page.clock.runFor(3100);
  await page.clock.runFor(5100);
  // Made running by the gesture, then suspended: sound still counts as
  // working, so the page asks for no click.
  await page.waitForFunction(() => window.audioStates.at(-1) === 'suspended');
  assert.deepEqual(await page.evaluate(() => window.audioStates), ['running', 'suspended']);
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-cache-beep')), null);
  // Another click does not wake it.
  await page.click('#page-title');
  await settled(page);
  assert.deepEqual(await page.evaluate(() => window.audioStates), ['running', 'suspended']);
  // A due session (asked of the server, the rail being held stale) wakes it
  // for the beep, which starts once it runs; it rests again after.
  await page.evaluate(() => window.tessalineCacheBeep.scan());
  await page.waitForFunction(() => window.beeps.length >= 1);
  assert.deepEqual(await page.evaluate(() => window.audioStates), ['running', 'suspended', 'running']);
  const beep = await page.evaluate(() => window.beeps[0]);
  assert.equal(beep.type, 'sine');
  assert.equal(beep.stop, 0.12);
  await page.clock.runFor(700);
  await page.waitForFunction(() => window.audioStates.length === 4);
  assert.deepEqual(await page.evaluate(() => window.audioStates), ['running', 'suspended', 'running', 'suspended']);
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-cache-beep')), null);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

// Every interval the page sets and has not cleared, with its period.
const INTERVALS = () => {
  const set = window.setInterval;
  const clear = window.clearInterval;
  window.liveIntervals = new Map();
  window.setInterval = function (fn, ms, ...rest) {
    const id = set.call(window, fn, ms, ...rest);
    window.liveIntervals.set(id, ms);
    return id;
  };
  window.clearInterval = function (id) {
    window.liveIntervals.delete(id);
    return clear.call(window, id);
  };
};

const BEAT = 'a busy dot pulses by a page timer, no animation runs, and the timer stops once nothing is busy';
for (const colorScheme of ['light', 'dark']) test(`${BEAT} (${colorScheme})`, async () => {
  // The page's own clock: the beat's timer is the thing looked at.
  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 900 }, colorScheme });
  const page = await context.newPage();
  await page.addInitScript(INTERVALS);
  const log = record(page);
  await page.goto(`${rig.server.origin}/ui/p/sessions/docs`);
  await page.waitForLoadState('load');
  const dot = '#rail-groups details.rail-group[data-group="inturn"] .rail-dot--inturn';
  assert.ok((await page.locator(dot).count()) >= 1);
  // Nothing animates: an animation has the engine draw every frame.
  assert.deepEqual(await page.evaluate(() => document.getAnimations().map((a) => a.animationName ?? a.id)), []);
  const beats = () => page.evaluate(() => [...window.liveIntervals.values()].filter((ms) => ms === 800).length);
  assert.equal(await beats(), 1);
  // Dimmed and lit again, all busy dots together.
  const opacity = (dim) =>
    page.waitForFunction(
      ([selector, d]) =>
        [...document.querySelectorAll(selector)].every(
          (e) => e.classList.contains('rail-dot--dim') === d && getComputedStyle(e).opacity === (d ? '0.45' : '1'),
        ),
      [dot, dim],
    );
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  const shoot = async (name) => {
    if (!dir) return;
    mkdirSync(dir, { recursive: true });
    const group = page.locator('#rail-groups details.rail-group[data-group="inturn"]');
    await group.screenshot({ path: join(dir, `rail-busy-${name}-${colorScheme}.png`) });
  };
  await opacity(true);
  await shoot('dimmed');
  await opacity(false);
  await shoot('lit');
  // The busy session is done: no dot is dimmed and the timer is gone.
  await machine('calm=1');
  await page.evaluate(() => document.getElementById('rail-groups').dispatchEvent(new CustomEvent('refreshRail')));
  await page.waitForFunction(() => !document.querySelector('.rail-dot--inturn'));
  await page.waitForFunction(() => ![...window.liveIntervals.values()].includes(800));
  assert.equal(await page.locator('.rail-dot--dim').count(), 0);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});
