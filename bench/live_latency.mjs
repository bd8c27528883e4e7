// Live latency end to end: the time from a machine's session event to its
// row on every open view of the session, in the application's headless form
// against the stand-in world. The world's agent writes a message at once
// (the control endpoint's `emit`, which answers the world's wall time as it
// sent the event); each view times the event's arrival on the same machine's
// clock:
// - a page: the session's chat page in headless Chromium, where a
//   MutationObserver takes `performance.timeOrigin + performance.now()` as
//   the row carrying the message is in the document and visible (a
//   bounding box of non-zero size, computed visibility `visible`); a
//   listener the page's event streams get before the page's own notes when
//   the event reached the page, which splits the page's time in two;
// - a stream: a plain HTTP reader of the page's own event stream (the
//   `sse-connect` address the chat page names), timing the end of the event
//   that carries the message; the readers are spread over STREAM_WORKERS
//   worker threads (bench/live_latency_streams.mjs), so that a reader's
//   time is not the time the readers before it took in one loop.
//
//   node bench/live_latency.mjs [BUILD_DIR]   # default: build
//
// Builds nothing: it needs BUILD_DIR/src/app/tessaline_desktop and
// BUILD_DIR/tests/world/morvane-tessaline (a Release build for figures).
// Three views, in alternating rounds (each round takes them in another
// order, every view fresh): one page alone, one stream alone, and VIEWS
// views at once (PAGES pages and the rest streams). Events go one at a
// time: the next once every view has the last, after GAP_MS. Every view
// must see every event of its round once and in order, or the run fails.
// Prints p50, p99 and the maximum per kind of view, and for the many views
// the time until the last of them had each event; then the application's
// CPU time per timed event of each view (from /proc, the gaps between
// events included), which a loaded machine moves far less than the times.
//
// Settings (environment): ROUNDS (4), SAMPLES (events timed per view and
// round, 60), WARMUP (events before them, not timed, 5), VIEWS (100), PAGES
// (3), PAGES_PER_CONTEXT (3), STREAM_WORKERS (4), GAP_MS (20), SESSION
// (studio/docs-sweep), LIMIT_MS (the longest wait for one event, 15000),
// FOLLOW_SPACING_MS (the pause between two followed clicks, 3000), APP_WRAP
// (a program the application is started through, its path the first
// argument: a profiler's wrapper, as `valgrind --tool=callgrind`),
// TIMED_MARK (a shell command run as each round's timed events begin and
// again as they end, with HOST_PID the application's process id, VIEW the
// round's view and MARK "begin" or "end": a profiler's zero and dump, so
// that what it counts is the timed events alone). A
// session page's streams are WebSockets, so it holds none of the six HTTP/1.1
// connections a browser context opens to one host:
// PAGES=10 PAGES_PER_CONTEXT=10 measures ten pages in one context.
//
// The queued-send follow: on QUEUED_SESSION's chat page (studio/port-to-rust)
// in Chromium, while a turn runs, a message is sent and timed from the
// press of Send to its held card, with its Cancel, drawn on the page; the
// card is then withdrawn (its Cancel address posted) and gone before the
// next. QUEUED samples (30; 0 leaves it out).
//
// Then the follows a person watches, each from a click in a page to what
// the pages show (FOLLOWS samples of each, 10; 0 leaves them out): Sleep and
// Wake on a chat page until its head's pill and its rail's row both say so;
// an approved tool request until the card is gone and the rail no longer
// lists the session under Needs you; the Sessions overview in a second
// page until its figures follow a Sleep or Wake clicked in the first, and
// in a third tab the Clean up page until its list ("N more sessions…")
// and its rail's row follow it. And one page against itself: how far the
// session's own rail row and the top bar's count trail its head, from the
// head's card to the rail's Needs you after a request, and from the card
// gone to the session out of Needs you after an answer. The time is taken
// in the page that shows it, on the same wall clock.
import { execSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { Worker } from 'node:worker_threads';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchPageBrowser } from '../tests/browser/rig.mjs';
import { signedInOn, stoppedAfter, wholeSetting } from './live_rig.mjs';
import { chatPath, startApp } from '../tests/e2e/app_rig.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const build = resolve(process.argv[2] ?? join(root, 'build'));
const setting = (name, fallback) => wholeSetting(name, fallback, 0);
const ROUNDS = setting('ROUNDS', 4);
const SAMPLES = setting('SAMPLES', 60);
const WARMUP = setting('WARMUP', 5);
const VIEWS = setting('VIEWS', 100);
const PAGES = Math.min(setting('PAGES', 3), VIEWS);
const PAGES_PER_CONTEXT = Math.max(1, setting('PAGES_PER_CONTEXT', 3));
const GAP_MS = setting('GAP_MS', 20);
const STREAM_WORKERS = Math.max(1, setting('STREAM_WORKERS', 4));
const LIMIT_MS = setting('LIMIT_MS', 15000);
const FOLLOWS = setting('FOLLOWS', 10);
// The pause after each Sleep or Wake has been followed everywhere, before
// the next click (ms): every build is timed with its clicks as far apart,
// whatever its own follows took (a page asks for its rail no sooner than
// 2 s after its last ask, so clicks closer than that time that gap).
const FOLLOW_SPACING_MS = setting('FOLLOW_SPACING_MS', 3000);
const [MACHINE, CHANNEL] = (process.env.SESSION ?? 'studio/docs-sweep').split('/');
const QUEUED = setting('QUEUED', 30);
const [QUEUED_MACHINE, QUEUED_CHANNEL] = (process.env.QUEUED_SESSION ?? 'studio/port-to-rust').split('/');
// Every message of this run carries a mark of its own: the run, the round,
// the view and the event's number.
const RUN = randomBytes(4).toString('hex');

// The time on this computer's wall clock in milliseconds, to the
// microsecond, as the pages take it.
const now = () => performance.timeOrigin + performance.now();

// The CPU time (user and system, ms) a process has used so far, from
// /proc/PID/stat; undefined where there is no such file.
function cpuMs(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    // utime and stime, fields 14 and 15 of the line, in clock ticks.
    return ((Number(fields[11]) + Number(fields[12])) * 1000) / CLOCK_TICKS;
  } catch {
    return undefined;
  }
}
const CLOCK_TICKS = 100;

// What runs in each page before its own scripts: every event stream the
// page opens notes when each `stream` event (a row) reached the page, by the
// marks in it, before the page's own listeners run; so a page's time splits
// into the event reaching the page and the page putting its row up. The web
// host's pages read their streams as WebSockets carrying the event-stream
// text, so a message's marks count as well.
function streamWatch() {
  const arrived = new Map(); // mark -> time
  window.latencyArrived = arrived;
  const noteMarks = (data) => {
    const at = performance.timeOrigin + performance.now();
    for (const [mark] of String(data).matchAll(/latency-mark-[0-9a-z-]+/g)) {
      if (!arrived.has(mark)) arrived.set(mark, at);
    }
  };
  const OriginalSocket = window.WebSocket;
  window.WebSocket = class extends OriginalSocket {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (event) => {
        if (typeof event.data === 'string' && event.data.includes('event: stream')) noteMarks(event.data);
      });
    }
  };
  const Original = window.EventSource;
  window.EventSource = class extends Original {
    constructor(...args) {
      super(...args);
      this.addEventListener('stream', (event) => noteMarks(event.data));
    }
  };
}

// What runs in each page: a MutationObserver that notes when each expected
// mark is first in a visible element, and hands the time to whoever waits
// for it.
function pageWatch() {
  const expected = new Set();
  const candidates = new Map(); // mark -> elements holding its text
  const seen = new Map(); // mark -> time
  const order = [];
  const waiting = new Map(); // mark -> resolve
  const visible = (element) => {
    if (!element.isConnected) return false;
    const box = element.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && getComputedStyle(element).visibility === 'visible';
  };
  const note = (node) => {
    const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
    for (let text = node.nodeType === Node.TEXT_NODE ? node : walker.nextNode(); text; text = walker.nextNode()) {
      for (const mark of expected) {
        // The message is the mark and a word after it, so that mark 1
        // is never found in mark 10.
        if (text.data.includes(`${mark} `) && text.parentElement) candidates.get(mark).add(text.parentElement);
      }
    }
  };
  new MutationObserver((records) => {
    const at = performance.timeOrigin + performance.now();
    if (expected.size === 0) return;
    for (const record of records) {
      if (record.type === 'characterData') note(record.target);
      for (const node of record.addedNodes) note(node);
    }
    for (const mark of [...expected]) {
      const shown = [...candidates.get(mark)].some(visible);
      if (!shown) continue;
      expected.delete(mark);
      candidates.delete(mark);
      seen.set(mark, at);
      order.push(mark);
      waiting.get(mark)?.(at);
      waiting.delete(mark);
    }
  }).observe(document.documentElement, { childList: true, subtree: true, attributes: true, characterData: true });
  window.latencyWatch = {
    expect(mark) {
      expected.add(mark);
      candidates.set(mark, new Set());
    },
    // When the mark's row was up, and when its event reached the page
    // (undefined when no stream of the page carried it as a row).
    async when(mark) {
      const up = seen.has(mark) ? seen.get(mark) : await new Promise((done) => waiting.set(mark, done));
      return [up, window.latencyArrived?.get(mark)];
    },
    order: () => order,
    // How far the page's clock stands from its wall clock (ms).
    skew: () => performance.timeOrigin + performance.now() - Date.now(),
  };
}

// The stream readers of a round, `count` of them spread over `workers`
// worker threads (bench/live_latency_streams.mjs): `when(mark)` resolves
// with every reader's time for the mark, `report()` with what each reader
// saw.
function openStreams(url, cookie, round, count, workers) {
  const pattern = `latency-mark-${RUN}-${round}-\\d+`;
  const shares = Array.from({ length: Math.min(workers, count) }, (_, i) =>
    Math.floor(count / workers) + (i < count % workers ? 1 : 0),
  ).filter((n) => n > 0);
  const group = { threads: [], failed: undefined };
  const lives = [];
  for (const share of shares) {
    const thread = new Worker(new URL('./live_latency_streams.mjs', import.meta.url), {
      workerData: { url, cookie, count: share, pattern },
    });
    const held = { thread, times: new Map(), waiting: new Map(), reported: undefined };
    lives.push(
      new Promise((resolveLive, rejectLive) => {
        thread.on('message', (m) => {
          if (m.type === 'live') resolveLive();
          else if (m.type === 'error') {
            group.failed = m.wait !== undefined ? new RateLimited(m.wait) : new Error(m.message);
            rejectLive(group.failed);
          }
          else if (m.type === 'mark') {
            held.times.set(m.mark, m.times);
            held.waiting.get(m.mark)?.(m.times);
            held.waiting.delete(m.mark);
          } else if (m.type === 'report') held.reported?.(m.streams);
        });
        thread.on('error', rejectLive);
      }),
    );
    group.threads.push(held);
  }
  group.live = Promise.all(lives);
  group.when = async (mark) => {
    const each = await Promise.all(
      group.threads.map((held) =>
        held.times.has(mark) ? held.times.get(mark) : new Promise((done) => held.waiting.set(mark, done)),
      ),
    );
    return each.flat();
  };
  group.report = async () =>
    (
      await Promise.all(
        group.threads.map((held) => {
          const answered = new Promise((done) => (held.reported = done));
          held.thread.postMessage('report');
          return answered;
        }),
      )
    ).flat();
  group.close = async () => {
    await Promise.all(
      group.threads.map((held) => {
        const exited = new Promise((done) => held.thread.once('exit', done));
        held.thread.postMessage('close');
        return exited;
      }),
    );
  };
  return group;
}

const withLimit = (promise, what) =>
  Promise.race([
    promise,
    new Promise((_, reject) => setTimeout(() => reject(new Error(`${what} not within ${LIMIT_MS} ms`)), LIMIT_MS).unref()),
  ]);

// `promise`, or the round's spoiler as soon as there is one (checked every
// 100 ms: a view that met the limit may never see its event).
const withSpoil = (spoiled, promise) =>
  new Promise((resolveIt, rejectIt) => {
    const check = setInterval(() => spoiled() && rejectIt(spoiled()), 100);
    promise.then(resolveIt, rejectIt).finally(() => clearInterval(check));
  });

// The viewer's request budget ran out (the web host answers 429 past 1,800
// requests a minute, and each page asks for a few parts after every
// event): the round is taken again after `wait` seconds.
class RateLimited extends Error {
  constructor(wait) {
    super(`the viewer's request budget ran out (retry after ${wait} s)`);
    this.wait = wait;
  }
}

// The page's own event stream address, as the chat page names it now.
async function streamAddress(rig, cookie, path) {
  const answer = await fetch(`${rig.base}${path}`, { headers: { cookie } });
  if (answer.status === 429) throw new RateLimited(Number(answer.headers.get('retry-after') ?? 60));
  if (answer.status !== 200) throw new Error(`the chat page answered ${answer.status}`);
  const m = /<div[^>]*id="sse-root"[^>]*sse-connect="([^"]+)"/.exec(await answer.text());
  if (!m) throw new Error('the chat page names no event stream');
  return rig.base + m[1].replaceAll('&amp;', '&');
}

// One round of one view: opens its pages and streams, emits WARMUP + SAMPLES
// events one after another, checks that every view saw each once and in
// order, and closes them. Answers the latencies (ms) of the timed events:
// per page, per stream, and for each event the last view's.
async function measure(rig, browser, cookies, path, view, round) {
  const cookie = cookies.map((c) => `${c.name}=${c.value}`).join('; ');
  const tag = `${round}v${view.name.replace(/\W/g, '')}`;
  const contexts = [];
  const pages = [];
  let streams;
  // Set once a request of the round met the viewer's limit.
  let limited;
  const spoiled = () => limited ?? streams?.failed;
  try {
    for (let i = 0; i < view.pages; ++i) {
      if (i % PAGES_PER_CONTEXT === 0) {
        const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
        await context.addCookies(cookies);
        await context.addInitScript(streamWatch);
        contexts.push(context);
      }
      const page = await contexts.at(-1).newPage();
      page.on('response', (r) => {
        if (r.status() === 429) limited ??= new RateLimited(Number(r.headers()['retry-after'] ?? 60));
      });
      const answer = await page.goto(`${rig.base}${path}`, { timeout: LIMIT_MS }).catch((e) => {
        throw new Error(
          `page ${i + 1} of ${view.pages} did not load within ${LIMIT_MS} ms, ${PAGES_PER_CONTEXT} to a context ` +
            `(six connections to one host each): ${e.message.split('\n')[0]}`,
        );
      });
      if (answer.status() === 429) throw new RateLimited(Number((await answer.allHeaders())['retry-after'] ?? 60));
      if (answer.status() !== 200) throw new Error(`the chat page answered ${answer.status()}`);
      pages.push(page);
    }
    const pagesLive = Promise.all(
      pages.map(async (page, i) => {
        await withLimit(
          page.waitForSelector('#sse-root[data-sse-state="live"]', { state: 'attached', timeout: 0 }),
          `page ${i + 1} of ${view.pages} going live (${PAGES_PER_CONTEXT} to a context)`,
        );
        await page.evaluate(pageWatch);
      }),
    );
    await withSpoil(spoiled, pagesLive);
    if (view.streams > 0) {
      const url = await streamAddress(rig, cookie, path);
      streams = openStreams(url, cookie, tag, view.streams, STREAM_WORKERS);
      await withSpoil(spoiled, withLimit(streams.live, `${view.streams} streams going live`));
    }

    const emitted = [];
    const out = { pages: [], streams: [], last: [], reached: [], handled: [], cpu: [] };
    const hostPid = rig.application.child.pid;
    let cpuFrom;
    const timedMark = (mark) => {
      if (!process.env.TIMED_MARK) return;
      execSync(process.env.TIMED_MARK, {
        stdio: 'inherit',
        env: { ...process.env, HOST_PID: String(hostPid), VIEW: view.name, MARK: mark },
      });
    };
    for (let n = 0; n < WARMUP + SAMPLES; ++n) {
      if (n === WARMUP) {
        timedMark('begin');
        cpuFrom = cpuMs(hostPid);
      }
      const mark = `latency-mark-${RUN}-${tag}-${n}`;
      await Promise.all(pages.map((p) => p.evaluate((m) => window.latencyWatch.expect(m), mark)));
      const sent = await rig.control(`/machines/${MACHINE}/sessions/${CHANNEL}/emit`, { text: `${mark} arrived` });
      const at = sent.emitted_at_us / 1000;
      emitted.push(mark);
      const everyView = Promise.all([
        Promise.all(pages.map((p) => p.evaluate((m) => window.latencyWatch.when(m), mark))),
        streams ? streams.when(mark) : [],
      ]);
      const [onPages, onStreams] = await withSpoil(
        spoiled,
        withLimit(everyView, `event ${n} on every view of ${view.name}`),
      );
      if (spoiled()) throw spoiled();
      if (n >= WARMUP) {
        const up = onPages.map(([t]) => t - at);
        const streamed = onStreams.map((t) => t - at);
        out.pages.push(...up);
        out.streams.push(...streamed);
        out.last.push(Math.max(...up, ...streamed));
        for (const [t, reached] of onPages) {
          if (reached !== undefined) {
            out.reached.push(reached - at);
            out.handled.push(t - reached);
          }
        }
      }
      if (GAP_MS > 0) await new Promise((done) => setTimeout(done, GAP_MS + Math.random() * GAP_MS));
    }

    // The host's CPU per timed event, the gaps between events included.
    const cpuTo = cpuMs(hostPid);
    timedMark('end');
    if (cpuFrom !== undefined && cpuTo !== undefined && SAMPLES > 0) out.cpu.push((cpuTo - cpuFrom) / SAMPLES);

    // Equal work: every view saw every event of the round, once, in order.
    const expected = emitted.join(' ');
    for (const [i, page] of pages.entries()) {
      const order = (await page.evaluate(() => window.latencyWatch.order())).join(' ');
      if (order !== expected) throw new Error(`page ${i + 1} of ${view.name} saw ${order} for ${expected}`);
    }
    for (const [i, s] of (streams ? await streams.report() : []).entries()) {
      const seen = s.marks.join(' ');
      if (seen !== expected) throw new Error(`stream ${i + 1} of ${view.name} saw ${seen} for ${expected}`);
      if (s.ended) throw new Error(`stream ${i + 1} of ${view.name} ended during the round`);
    }
    const skews = await Promise.all(pages.map((p) => p.evaluate(() => window.latencyWatch.skew())));
    out.skew = Math.max(0, ...skews.map(Math.abs), Math.abs(now() - Date.now()));
    return out;
  } finally {
    await streams?.close();
    for (const context of contexts) await context.close();
  }
}

// The nearest-rank percentile of sorted values.
const percentile = (sorted, p) => sorted[Math.max(0, Math.ceil((p / 100) * sorted.length) - 1)];

const views = [
  { name: '1 page', pages: 1, streams: 0 },
  { name: '1 stream', pages: 0, streams: 1 },
  { name: `${VIEWS} views`, pages: PAGES, streams: VIEWS - PAGES },
];

// ---- the follows a person watches ---------------------------------------------

// Waits (on every frame) until `test` answers a time in the page: the
// wall time the page first showed what it waits for.
const whenHolds = (page, test, arg) =>
  page.waitForFunction(test, arg, { polling: 'raf', timeout: LIMIT_MS }).then((handle) => handle.jsonValue());

// The tests, run in the page: each answers the page's wall time once what it
// waits for is shown, else false.
// The head's pill says `pill` and the rail row's dot is `dot`.
function pillAndDot({ channel, pill, dot }) {
  const row = [...document.querySelectorAll('a.rail-row')].find((a) => a.querySelector('.rail-row__name')?.textContent === channel);
  const words = document.getElementById('status-pill')?.textContent.replace(/[●\s]+/g, ' ').trim() ?? '';
  const shows = words === pill && (row?.querySelector('.rail-dot')?.classList.contains(dot) ?? false);
  return shows ? performance.timeOrigin + performance.now() : false;
}
// The overview's figures differ from `before`.
function figuresMoved({ before }) {
  const now = document.querySelector('.overview')?.innerText.replace(/\s+/g, ' ') ?? '';
  return now !== before ? performance.timeOrigin + performance.now() : false;
}
// The head shows a card, or none.
function headCard({ cards }) {
  const n = document.querySelectorAll('#pending-permissions .permission-card').length;
  return (cards ? n > 0 : n === 0) ? performance.timeOrigin + performance.now() : false;
}
// The rail lists the session under Needs you (or not) and the top bar
// counts `count` sessions that need the person.
function railAndCount({ channel, waits, count }) {
  const row = [...document.querySelectorAll('#rail-needs-you a.rail-row')].find(
    (a) => a.querySelector('.rail-row__name')?.textContent === channel,
  );
  const words = document.querySelector('.topbar__stats a.topbar__crumb')?.textContent.trim() ?? '';
  const need = Number(/^(\d+) needs? you$/.exec(words)?.[1] ?? 0);
  return Boolean(row) === waits && need === count ? performance.timeOrigin + performance.now() : false;
}
const needCount = () => {
  const words = document.querySelector('.topbar__stats a.topbar__crumb')?.textContent.trim() ?? '';
  return Number(/^(\d+) needs? you$/.exec(words)?.[1] ?? 0);
};
// The Clean up list's words differ from `before`.
function cleanupMoved({ before }) {
  const now = document.querySelector('#cleanup-list')?.innerText.replace(/\s+/g, ' ') ?? '';
  return now !== before ? performance.timeOrigin + performance.now() : false;
}
const cleanupOf = () => document.querySelector('#cleanup-list')?.innerText.replace(/\s+/g, ' ') ?? '';
// The rail row of `channel` has the dot `dot`.
function rowDot({ channel, dot }) {
  const row = [...document.querySelectorAll('a.rail-row')].find((a) => a.querySelector('.rail-row__name')?.textContent === channel);
  return row?.querySelector('.rail-dot')?.classList.contains(dot) ? performance.timeOrigin + performance.now() : false;
}
// The session waits (or no longer waits, with no card left) in the rail.
function waitsInRail({ channel, waits }) {
  const row = [...document.querySelectorAll('#rail-needs-you a.rail-row')].find(
    (a) => a.querySelector('.rail-row__name')?.textContent === channel,
  );
  const cards = document.querySelectorAll('#pending-permissions .permission-card').length;
  const shows = waits ? Boolean(row) : !row && cards === 0;
  return shows ? performance.timeOrigin + performance.now() : false;
}
const figuresOf = () => document.querySelector('.overview')?.innerText.replace(/\s+/g, ' ') ?? '';

async function timeFollows(cookies, machine) {
  const out = { sleep: [], wake: [], answer: [], overview: [], cleanup: [], cleanupNever: 0, otherRail: [], ownAsked: [], ownAnswered: [] };
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.addCookies(cookies);
  try {
    const chat = await context.newPage();
    const overview = await context.newPage();
    await overview.goto(`${rig.base}/tessalines/${machine.id}/`);
    await overview.locator('.overview').waitFor();
    const cleanup = await context.newPage();
    await cleanup.goto(`${rig.base}/tessalines/${machine.id}/sessions/_cleanup`);
    await cleanup.locator('#cleanup-list').waitFor();
    // Sleep and Wake, on the chat page and on the second page's overview.
    const sleeper = 'local-runner';
    await chat.goto(`${rig.base}${chatPath(machine.id, sleeper)}`);
    await chat.locator('#composer-input').waitFor();
    for (let i = 0; i < FOLLOWS; ++i) {
      for (const [button, pill, dot, kept] of [
        ['Sleep', 'sleeping', 'rail-dot--asleep', out.sleep],
        ['Wake', 'idle', 'rail-dot--idle', out.wake],
      ]) {
        const press = chat.locator(`button:visible:text-is("${button}")`).first();
        await press.waitFor({ timeout: LIMIT_MS });
        const before = await overview.evaluate(figuresOf);
        const listed = await cleanup.evaluate(cleanupOf);
        const here = whenHolds(chat, pillAndDot, { channel: sleeper, pill, dot });
        const there = whenHolds(overview, figuresMoved, { before });
        // A Clean up list that never follows is counted, not waited for.
        const cleaned = whenHolds(cleanup, cleanupMoved, { before: listed }).catch(() => undefined);
        const otherRow = whenHolds(cleanup, rowDot, { channel: sleeper, dot });
        const clicked = now();
        await press.click();
        kept.push((await here) - clicked);
        out.overview.push((await there) - clicked);
        const listedAt = await cleaned;
        if (listedAt === undefined) out.cleanupNever += 1;
        else out.cleanup.push(listedAt - clicked);
        out.otherRail.push((await otherRow) - clicked);
        await new Promise((done) => setTimeout(done, FOLLOW_SPACING_MS));
      }
    }
    // An answered tool request: a prompt that asks for a permission, its
    // card, Allow once (or Deny), and the session out of Needs you.
    const asker = 'port-to-rust';
    await chat.goto(`${rig.base}${chatPath(machine.id, asker)}`);
    await chat.locator('#composer-input').waitFor();
    for (let i = 0; i < FOLLOWS; ++i) {
      const count = await chat.evaluate(needCount);
      const carded = whenHolds(chat, headCard, { cards: true });
      const railed = whenHolds(chat, railAndCount, { channel: asker, waits: true, count: count + 1 });
      await chat.fill('#composer-input', `Ask my permission before you edit the notes, please (${RUN}-${i})`);
      await chat.click('.xkr-composer__send');
      out.ownAsked.push((await railed) - (await carded));
      const gone = whenHolds(chat, headCard, { cards: false });
      const left = whenHolds(chat, railAndCount, { channel: asker, waits: false, count });
      const card = chat.locator('#pending-permissions .permission-card').first();
      await card.waitFor({ timeout: LIMIT_MS }).catch(async (e) => {
        await chat.screenshot({ path: join(build, 'live-latency-no-card.png') });
        throw e;
      });
      // Allow once where this view may carry the tool out, else Deny.
      const allowOnce = card.locator('button', { hasText: 'Allow once' });
      const allow = (await allowOnce.isEnabled()) ? allowOnce : card.locator('button', { hasText: 'Deny' });
      await whenHolds(chat, waitsInRail, { channel: asker, waits: true });
      const done = whenHolds(chat, waitsInRail, { channel: asker, waits: false });
      const clicked = now();
      await allow.click();
      out.answer.push((await done) - clicked);
      out.ownAnswered.push((await left) - (await gone));
      // The turn the tool held ends before the next prompt.
      await whenHolds(chat, pillAndDot, { channel: asker, pill: 'idle', dot: 'rail-dot--idle' });
    }
  } finally {
    await context.close();
  }
  return out;
}

// The queued-send follow (see the head of the file): the times from Send
// to the held card with Cancel on the page, in ms.
async function queuedFollow(rig, browser, cookies) {
  const machine = (await rig.control('/world')).machines.find((m) => m.name === QUEUED_MACHINE);
  if (!machine) throw new Error(`the world has no machine ${QUEUED_MACHINE}`);
  const context = await browser.newContext();
  await context.addCookies(cookies);
  const page = await context.newPage();
  const times = [];
  try {
    const answer = await page.goto(`${rig.base}${chatPath(machine.id, QUEUED_CHANNEL)}`, { timeout: LIMIT_MS });
    if (answer.status() !== 200) throw new Error(`the chat page answered ${answer.status()}`);
    const interrupt = page.locator('.xkr-composer__interrupt');
    while (times.length < QUEUED) {
      // A turn that runs long enough to hold messages behind it.
      if (!(await interrupt.isVisible())) {
        await page.fill('#composer-input', 'Please walk me through the hashing module, step by step');
        await page.click('.xkr-composer__send');
        await interrupt.waitFor({ state: 'visible', timeout: LIMIT_MS });
      }
      const text = `Held ${RUN} ${times.length}`;
      const took = await page
        .evaluate(
        ({ text, limit }) => {
          const card = () =>
            [...document.querySelectorAll('[data-held-id]')].find(
              (c) =>
                !c.closest('#sse-landing') &&
                c.querySelector('.chat-prompt__text')?.textContent.trim() === text &&
                (c.querySelector('form button')?.getBoundingClientRect().height ?? 0) > 0,
            );
          const box = document.getElementById('composer-input');
          box.value = text;
          box.dispatchEvent(new Event('input', { bubbles: true }));
          const start = performance.now();
          document.querySelector('.xkr-composer__send').click();
          return new Promise((done, fail) => {
            const look = () => {
              if (!card()) return false;
              observer.disconnect();
              clearTimeout(timer);
              done({ ms: performance.now() - start, cancel: card().querySelector('form').action });
              return true;
            };
            const observer = new MutationObserver(look);
            const timer = setTimeout(() => {
              observer.disconnect();
              fail(new Error(`no held card for "${text}" within ${limit} ms`));
            }, limit);
            observer.observe(document.body, { childList: true, subtree: true, characterData: true });
            look();
          });
        },
        { text, limit: LIMIT_MS },
        )
        .catch(async (e) => {
          // A turn that ended as the message went takes it in: no sample.
          if (!(await interrupt.isVisible())) return null;
          throw e;
        });
      if (!took) continue;
      times.push(took.ms);
      await page.evaluate((address) => fetch(address, { method: 'POST', credentials: 'same-origin' }), took.cancel);
      await page.waitForFunction(
        (t) => ![...document.querySelectorAll('[data-held-id] .chat-prompt__text')].some((e) => e.textContent.trim() === t),
        text,
        { timeout: LIMIT_MS },
      );
    }
  } finally {
    await context.close();
  }
  return times;
}

const rig = await startApp(join(build, 'src/app/tessaline_desktop'), join(build, 'tests/world/morvane-tessaline'), {
  wrap: process.env.APP_WRAP || undefined,
});
const browser = await launchPageBrowser();
const KINDS = ['pages', 'streams', 'last', 'reached', 'handled', 'cpu'];
const results = new Map(views.map((v) => [v.name, Object.fromEntries(KINDS.map((k) => [k, []]))]));
let skew = 0;
let retaken = 0;
let queued = [];
let followed;
await stoppedAfter(rig, browser, async () => {
  const { cookies, machine } = await signedInOn(rig, browser, MACHINE);
  const path = chatPath(machine.id, CHANNEL);
  for (let round = 0; round < ROUNDS; ++round) {
    for (let k = 0; k < views.length; ++k) {
      const view = views[(round + k) % views.length];
      let got;
      for (let attempt = 1; !got; ++attempt) {
        try {
          got = await measure(rig, browser, cookies, path, view, `${round}a${attempt}`);
        } catch (e) {
          if (!(e instanceof RateLimited) || attempt === 3) throw e;
          console.error(`round ${round + 1}, ${view.name}: ${e.message}; taking it again`);
          retaken += 1;
          await new Promise((done) => setTimeout(done, e.wait * 1000));
        }
      }
      const kept = results.get(view.name);
      for (const kind of KINDS) kept[kind].push(...got[kind]);
      skew = Math.max(skew, got.skew);
    }
  }
  if (QUEUED > 0) queued = await queuedFollow(rig, browser, cookies);
  if (FOLLOWS > 0) followed = await timeFollows(cookies, machine);
});

const ms = (v) => v.toFixed(2).padStart(8);
console.log(
  `live latency, machine event to its row (ms): ${ROUNDS} rounds of ${SAMPLES} events per view` +
    ` (after ${WARMUP} untimed), ${MACHINE}/${CHANNEL}`,
);
console.log('view          kind                 samples       p50       p99       max');
for (const view of views) {
  const kept = results.get(view.name);
  const rows = [
    ['page', kept.pages],
    ['  event in the page', kept.reached],
    ['  row up after it', kept.handled],
    ['stream', kept.streams],
  ];
  if (view.pages + view.streams > 1) rows.push([`every view (${view.pages}+${view.streams})`, kept.last]);
  for (const [kind, values] of rows) {
    if (values.length === 0) continue;
    const sorted = [...values].sort((a, b) => a - b);
    console.log(
      `${view.name.padEnd(13)} ${kind.padEnd(20)} ${String(sorted.length).padStart(7)}  ${ms(percentile(sorted, 50))}` +
        `  ${ms(percentile(sorted, 99))}  ${ms(sorted.at(-1))}`,
    );
  }
}
if (queued.length > 0) {
  const sorted = [...queued].sort((a, b) => a - b);
  console.log(
    `queued send, Send to the held card with Cancel on the page (ms), ${QUEUED_MACHINE}/${QUEUED_CHANNEL}: ` +
      `${sorted.length} samples, p50 ${ms(percentile(sorted, 50)).trim()}, p99 ${ms(percentile(sorted, 99)).trim()}, ` +
      `max ${ms(sorted.at(-1)).trim()}`,
  );
}
// The host's CPU time per event: the median of the rounds, and their range.
for (const view of views) {
  const rounds = [...results.get(view.name).cpu].sort((a, b) => a - b);
  if (rounds.length === 0) continue;
  console.log(
    `host CPU per event, ${view.name}: ${percentile(rounds, 50).toFixed(2)} ms ` +
      `(${rounds[0].toFixed(2)}-${rounds.at(-1).toFixed(2)} over ${rounds.length} rounds)`,
  );
}
console.log(
  `equal work: every view saw every event of its round once and in order; ` +
    `pages ${PAGES} in contexts of ${PAGES_PER_CONTEXT}; clocks within ${skew.toFixed(2)} ms of the wall clock; ` +
    `${retaken} rounds taken again after the viewer's request limit`,
);
if (followed) {
  console.log(`follows a person watches, click to what the page shows (ms): ${FOLLOWS} of each`);
  console.log('follow                                        samples       p50       p99       max');
  for (const [name, values] of [
    ['Sleep: head pill and rail row asleep', followed.sleep],
    ['Wake: head pill and rail row idle', followed.wake],
    ['an answer: card gone, out of Needs you', followed.answer],
    ['Sleep or Wake: overview in a second page', followed.overview],
    ['Sleep or Wake: rail row in another tab', followed.otherRail],
    ['Sleep or Wake: Clean up in another tab', followed.cleanup],
    ['own rail and count behind its card (request)', followed.ownAsked],
    ['own rail and count behind its head (answer)', followed.ownAnswered],
  ]) {
    const sorted = [...values].sort((a, b) => a - b);
    if (sorted.length === 0) {
      console.log(`${name.padEnd(45)} ${String(0).padStart(7)}`);
      continue;
    }
    console.log(
      `${name.padEnd(45)} ${String(sorted.length).padStart(7)}  ${ms(percentile(sorted, 50))}  ${ms(percentile(sorted, 99))}  ${ms(sorted.at(-1))}`,
    );
  }
  if (followed.cleanupNever > 0) {
    console.log(`Clean up in another tab: ${followed.cleanupNever} changes never followed within ${LIMIT_MS} ms`);
  }
}
