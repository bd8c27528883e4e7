// A chat page open through a long live session: what its stream's hidden
// landing (#sse-landing) and its document hold, and the page's main-thread
// time per live row early and late, in the application's headless form
// against the stand-in world, in Chromium. The page (1280 × 900) opens the
// session's chat and goes live; then the test feeds its own session stream
// EVENTS events in the web host's order, turn after turn (the prompt's row
// and the busy status, the reply's first words, a tool call and its result,
// the reply's last words, the turn's result with its actions, the idle
// status), one task each as the browser hands an event source's events to
// its listeners, a frame drawn after each turn. The chat page's script
// (chat-view.js) is served from each folder of BUNDLES in turn, the rest of
// the page as the application serves it, so that two bundles (main's and a
// branch's) run the same session side by side; the rounds alternate their
// order. Prints, per bundle and round: the landing's children, the
// document's elements and the engine's DOM nodes after the run; and the
// script time, layout and style time and all the main thread's task time
// (CDP Performance metrics; the nodes once the garbage is collected) per stream row over the first WINDOW events
// and over the last WINDOW; then the medians and the ratios to the first
// bundle. The copy control's asks and the rail's are answered by the bench
// itself (below), the same for every bundle.
//
//   BUNDLES=main:DIR,new:DIR node bench/live_landing.mjs [BUILD_DIR]
//
// Builds nothing: it needs BUILD_DIR/src/app/tessaline_desktop and
// BUILD_DIR/tests/world/morvane-tessaline (a Release build for figures);
// each DIR holds a chat-view.js (BUILD/web/out of a build). Settings
// (environment): EVENTS (2000), WINDOW (200), ROUNDS (2), SESSION
// (studio/docs-sweep).
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchPageBrowser } from '../tests/browser/rig.mjs';
import { signedInOn, stoppedAfter, wholeSetting } from './live_rig.mjs';
import { chatPath, startApp } from '../tests/e2e/app_rig.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const build = resolve(process.argv[2] ?? join(root, 'build'));
const setting = (name, fallback) => wholeSetting(name, fallback);
const EVENTS = setting('EVENTS', 2000);
const WINDOW = setting('WINDOW', 200);
const ROUNDS = setting('ROUNDS', 2);
const [MACHINE, CHANNEL] = (process.env.SESSION ?? 'studio/docs-sweep').split('/');
const BUNDLES = (process.env.BUNDLES ?? '').split(',').filter(Boolean).map((b) => {
  const at = b.indexOf(':');
  const [name, dir] = at < 0 ? [b, b] : [b.slice(0, at), b.slice(at + 1)];
  if (!existsSync(join(dir, 'chat-view.js'))) throw new Error(`${dir} holds no chat-view.js`);
  return { name, script: readFileSync(join(dir, 'chat-view.js'), 'utf8') };
});
if (BUNDLES.length === 0) throw new Error('BUNDLES names no folder (name:DIR,name:DIR)');
if (2 * WINDOW > EVENTS) throw new Error('WINDOW takes at most half of EVENTS');

// The web host's events of one live turn, as its renderer draws the rows:
// [event name, data]. `seq` numbers the rows from the first one given.
const STAMP = 'data-event-date="2026-12-16" data-event-date-label="Wednesday 16 December 2026" data-event-zone="+00:00, UTC+00:00"';
const TIME = '<time class="event__ts" datetime="2026-12-16T10:30:11Z" title="2026-12-16T10:30:11Z">10:30</time>';
const BUSY = '<span class="status-pill status-pill--busy" title="Status: busy"><span class="status-pill__dot">●</span><span class="status-pill__label">busy</span></span>';
const IDLE = '<span class="status-pill status-pill--idle" title="Status: idle"><span class="status-pill__dot">●</span><span class="status-pill__label">idle</span></span>';
function turnEvents(turn, seq) {
  const li = (kind, cls, n, inner, extra = '') =>
    `<li data-kind="${kind}" ${STAMP} class="event event--${cls}" data-seq="${n}" data-turn="${turn}" data-live="1"${extra}>${inner}</li>`;
  const words = (n, what) =>
    li('assistant', 'assistant', n, `${TIME}<span class="event__label">assistant</span><div class="event__body event__body--assistant event__markdown"><p>${what} of turn ${turn}: the suite ran, <code>npm test</code> passed and the notes are written.</p></div>`);
  return [
    ['stream', li('user', 'user_prompt', seq, `<div class="event__turn-rule" aria-hidden="true"><span class="event__turn-rule-label" title="2026-12-16T10:30:10Z">10:30 · turn ${turn}</span><span class="event__turn-rule-line"></span></div><span class="xkr-visually-hidden">You said:</span><pre class="event__body event__body--user">Question ${turn}: run the tests</pre>`)],
    ['status_update', BUSY],
    ['stream', words(seq + 1, 'The first words')],
    ['stream', li('assistant', 'tool_use', seq + 2, `${TIME}<span class="event__label">tool_use</span><details class="event__tool"><summary class="event__tool-row" data-tool-call="toolu-${turn}" data-tool-name="Bash" data-tool-args="npm test"><span class="event__tool-role">call</span><span class="event__tool-name">Bash</span><span class="event__tool-args">npm test</span></summary><div class="event__full-text"><pre class="event__tool-input">{ "command": "npm test" }</pre></div></details>`)],
    ['stream', li('user', 'tool_result', seq + 3, `${TIME}<span class="event__label">tool_result</span><details class="event__tool"><summary class="event__tool-row" data-tool-result="toolu-${turn}"><span class="event__tool-role">result</span><span class="event__tool-args">12 passed</span></summary><div class="event__full-text"><pre class="event__tool-output">12 passed</pre></div></details>`)],
    ['stream', words(seq + 4, 'The last words')],
    ['stream', li('result', 'result', seq + 5, `${TIME}<span class="event__label">result</span><div class="event__body">done</div><template class="event__actions" data-turn="${turn}"><span class="xkr-message__meta">model · 2 s</span></template>`)],
    ['status_update', IDLE],
  ];
}
const ROWS_A_TURN = turnEvents(0, 0).filter(([name]) => name === 'stream').length;

// Feeds `turns` turns from turn `turn` and row `seq` on, one task each, a
// frame after each turn; answers the rows sent.
async function feed(page, turn, seq, turns) {
  const list = [];
  for (let t = 0; t < turns; t++) list.push(turnEvents(turn + t, seq + t * ROWS_A_TURN));
  await page.evaluate(async (list) => {
    const source = window.tessalineSseLifecycle.source();
    for (const events of list) {
      for (const [name, data] of events) {
        window.__benchId = (window.__benchId ?? 9000000) + 1;
        source.dispatchEvent(new MessageEvent(name, { data, lastEventId: String(window.__benchId), origin: location.origin }));
        await new Promise((done) => setTimeout(done, 2));
      }
      await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    }
  }, list);
  return turns * ROWS_A_TURN;
}

async function metrics(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return Object.fromEntries(metrics.map((m) => [m.name, m.value]));
}

// One run of the session with one bundle: the counts after it and the
// per-row times of its first and last window.
async function run(browser, cookies, machine, bundle) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.addCookies(cookies);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('response', (r) => {
    if (r.status() === 429) errors.push(`${r.url()} answered 429`);
  });
  await page.route(
    (url) => /\/static\/chat-view\.js$/.test(url.pathname),
    async (route) => {
      const answer = await route.fetch();
      await route.fulfill({ response: answer, body: bundle.script });
    },
  );
  // The copy control asks the copy route for each live card's turn, and
  // the rail asks for its rows at each change of status: a turn every few
  // milliseconds would meet the application's request limit, and a page
  // refused so would not be the page of the next run. They are answered
  // here at once, alike for every bundle: no such turn (as the control
  // reads a turn not matched yet), and the rail as it stands.
  await page.route(
    (url) => /\/sessions\/[^/]+\/copy$/.test(url.pathname) || /\/sessions\/_rows$/.test(url.pathname),
    (route) =>
      /\/copy$/.test(new URL(route.request().url()).pathname)
        ? route.fulfill({ status: 404, contentType: 'text/plain', body: '' })
        : route.fulfill({ status: 204, body: '' }),
  );
  const answer = await page.goto(`${rig.base}${chatPath(machine.id, CHANNEL)}`);
  if (answer.status() !== 200) throw new Error(`the chat page answered ${answer.status()}`);
  await page.waitForSelector('#sse-root[data-sse-state="live"]', { state: 'attached' });
  await page.mouse.move(640, 400);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const first = await page.evaluate(() => document.querySelectorAll('#chat-turns > .turn-card').length + 1);
  const turnsAWindow = Math.max(1, Math.round(WINDOW / 8));
  const allTurns = Math.max(2 * turnsAWindow, Math.round(EVENTS / 8));
  const per = (a, b, rows) => ({
    script: ((b.ScriptDuration - a.ScriptDuration) * 1000) / rows,
    layoutStyle: ((b.LayoutDuration - a.LayoutDuration + b.RecalcStyleDuration - a.RecalcStyleDuration) * 1000) / rows,
    task: ((b.TaskDuration - a.TaskDuration) * 1000) / rows,
  });
  let turn = first;
  let seq = 100000;
  const m0 = await metrics(cdp);
  let rows = await feed(page, turn, seq, turnsAWindow);
  const early = per(m0, await metrics(cdp), rows);
  turn += turnsAWindow;
  seq += rows;
  rows = await feed(page, turn, seq, allTurns - 2 * turnsAWindow);
  turn += allTurns - 2 * turnsAWindow;
  seq += rows;
  const m1 = await metrics(cdp);
  rows = await feed(page, turn, seq, turnsAWindow);
  const late = per(m1, await metrics(cdp), rows);
  await cdp.send('HeapProfiler.collectGarbage');
  const after = await metrics(cdp);
  const counts = await page.evaluate(() => ({
    landing: document.getElementById('sse-landing').childNodes.length,
    elements: document.getElementsByTagName('*').length,
    turns: document.querySelectorAll('#chat-turns > .turn-card').length,
    words: document.querySelectorAll('#chat-turns .chat-reply__text').length,
  }));
  if (errors.length > 0) throw new Error(`the page failed: ${errors.join('; ')}`);
  await context.close();
  return { ...counts, nodes: after.Nodes, events: allTurns * 8, early, late };
}

const rig = await startApp(join(build, 'src/app/tessaline_desktop'), join(build, 'tests/world/morvane-tessaline'));
const browser = await launchPageBrowser();
await stoppedAfter(rig, browser, async () => {
  const { cookies, machine } = await signedInOn(rig, browser, MACHINE);
  const results = new Map(BUNDLES.map((b) => [b.name, []]));
  const f = (x) => x.toFixed(3).padStart(8);
  console.log(`a chat page through ${EVENTS} live events (${MACHINE}/${CHANNEL}), ms a stream row over the first and last ${WINDOW} events`);
  console.log(`${'bundle'.padEnd(8)}${'round'.padStart(6)}${'landing'.padStart(9)}${'elements'.padStart(10)}${'nodes'.padStart(8)}${'turns'.padStart(7)}   ${'script early/late'.padEnd(18)} ${'layout+style e/l'.padEnd(18)} task early/late`);
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 === 0 ? BUNDLES : [...BUNDLES].reverse();
    for (const bundle of order) {
      const r = await run(browser, cookies, machine, bundle);
      results.get(bundle.name).push(r);
      console.log(
        `${bundle.name.padEnd(8)}${String(round).padStart(6)}${String(r.landing).padStart(9)}${String(r.elements).padStart(10)}${String(r.nodes).padStart(8)}${String(r.turns).padStart(7)}   ${f(r.early.script)}${f(r.late.script)}   ${f(r.early.layoutStyle)}${f(r.late.layoutStyle)}   ${f(r.early.task)}${f(r.late.task)}`,
      );
    }
  }
  const median = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  };
  const pick = {
    landing: (r) => r.landing,
    elements: (r) => r.elements,
    nodes: (r) => r.nodes,
    'script early': (r) => r.early.script,
    'script late': (r) => r.late.script,
    'layout+style late': (r) => r.late.layoutStyle,
    'task early': (r) => r.early.task,
    'task late': (r) => r.late.task,
  };
  console.log('\nmedians (and the ratio to the first bundle)');
  const base = BUNDLES[0].name;
  for (const [label, get] of Object.entries(pick)) {
    const cells = BUNDLES.map((b) => {
      const m = median(results.get(b.name).map(get));
      const ratio = m / median(results.get(base).map(get));
      return `${b.name} ${Number.isInteger(m) ? m : m.toFixed(3)}${b.name === base ? '' : ` (${ratio.toFixed(2)})`}`;
    });
    console.log(`${label.padEnd(20)}${cells.join('   ')}`);
  }
});
