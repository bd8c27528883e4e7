// A chat page's own work per live event: the renderer's main thread, read
// from a Chromium trace, in the application's headless form against the
// stand-in world. One page of 1280 × 900 opens the session's chat (the
// pointer over the conversation, as a person's would be), goes live, and
// the world's agent writes EVENTS messages one after another, each once the
// page shows the one before and GAP_MS later; the trace (CDP `Tracing`,
// the `devtools.timeline` categories) runs over all of them. Prints, per
// event, the main thread's time in all its tasks and in each kind of work
// (script, the settle timers, style, layout, pre-paint, paint, layerizing,
// the pointer's hit test, parsing), with how many times each ran; a run of
// another build beside it, in turn, gives the ratios.
//
//   node bench/live_page_trace.mjs [BUILD_DIR]   # default: build
//
// Builds nothing: it needs BUILD_DIR/src/app/tessaline_desktop and
// BUILD_DIR/tests/world/morvane-tessaline (a Release build for figures).
// Settings (environment): EVENTS (40), GAP_MS (60), SESSION
// (studio/docs-sweep), SHEET_FROM (a folder: each of the page's static files found
// in it, by its path under static/, is served from it instead, to try a
// change of a sheet or a script without a build, or to read a profile's
// functions in scripts not minified), PROFILE (a number N: the page's script is also
// sampled, CDP `Profiler` every 100 µs, and the N functions of the most
// time are printed, self and with what they call, ms an event, each by
// its script and line; the sampling slows the page, so a run's figures
// above are not to be compared with a run without it), LAYERS (1: the
// page's composited layers are also followed, CDP `LayerTree`, and each is
// printed at the end with its size, its element, the engine's reasons for
// it and how many times it was drawn again over the events), INVALIDATIONS
// (a number N: the trace also records the engine's paint invalidations, and
// the N most frequent are printed, each by what was painted again and why,
// times an event: a box's "background" is the whole of it).
// Beside the main thread's work it prints the raster tasks of every thread
// (`RasterTask`, the layers' tiles drawn), by layer, and the top-level tasks
// of the compositor, raster and GPU process threads, by thread. TRACE_OUT
// (a file): the trace's events are also written there as JSON (the form
// the browser's trace viewers open), to read one event's road whole;
// CATEGORIES (a comma-separated list): more trace categories beside the
// timeline's, as `blink` for the steps inside a style or layout pass.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchPageBrowser } from '../tests/browser/rig.mjs';
import { signedInOn, stoppedAfter, wholeSetting } from './live_rig.mjs';
import { chatPath, startApp } from '../tests/e2e/app_rig.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const build = resolve(process.argv[2] ?? join(root, 'build'));
const setting = (name, fallback) => wholeSetting(name, fallback);
const EVENTS = setting('EVENTS', 40);
const GAP_MS = setting('GAP_MS', 60);
const [MACHINE, CHANNEL] = (process.env.SESSION ?? 'studio/docs-sweep').split('/');
const SHEET_FROM = process.env.SHEET_FROM;
const PROFILE = process.env.PROFILE === undefined ? 0 : setting('PROFILE', 0);
const LAYERS = process.env.LAYERS === '1';
const INVALIDATIONS = process.env.INVALIDATIONS === undefined ? 0 : setting('INVALIDATIONS', 0);
const TRACE_OUT = process.env.TRACE_OUT;
const CATEGORIES = process.env.CATEGORIES ? `,${process.env.CATEGORIES}` : '';

// The kinds of work counted, by the trace's event names.
const KINDS = [
  ['all its tasks', 'RunTask'],
  ['script', 'FunctionCall'],
  ['timers (the settles)', 'TimerFire'],
  ['style', 'UpdateLayoutTree'],
  ['layout', 'Layout'],
  ['pre-paint', 'PrePaint'],
  ['paint', 'Paint'],
  ['layerize', 'Layerize'],
  ['commit', 'Commit'],
  ['hit test', 'HitTest'],
  ['parsing', 'ParseHTML'],
];

const rig = await startApp(join(build, 'src/app/tessaline_desktop'), join(build, 'tests/world/morvane-tessaline'));
const browser = await launchPageBrowser();
await stoppedAfter(rig, browser, async () => {
  const { cookies, machine } = await signedInOn(rig, browser, MACHINE);
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.addCookies(cookies);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (SHEET_FROM) {
    await page.route('**/static/**', async (route) => {
      const path = new URL(route.request().url()).pathname.replace(/^.*?\/static\//, '');
      const file = join(SHEET_FROM, path);
      if (path.includes('..') || !existsSync(file)) return route.continue();
      const answer = await route.fetch();
      await route.fulfill({ response: answer, body: readFileSync(file, 'utf8') });
    });
  }
  const answer = await page.goto(`${rig.base}${chatPath(machine.id, CHANNEL)}`);
  if (answer.status() !== 200) throw new Error(`the chat page answered ${answer.status()}`);
  await page.waitForSelector('#sse-root[data-sse-state="live"]', { state: 'attached' });
  await page.mouse.move(640, 400);

  const cdp = await context.newCDPSession(page);
  let layers = [];
  if (LAYERS) {
    cdp.on('LayerTree.layerTreeDidChange', (e) => {
      if (e.layers) layers = e.layers;
    });
    await cdp.send('DOM.enable');
    await cdp.send('DOM.getDocument', { depth: -1 });
    await cdp.send('LayerTree.enable');
    // The first list of layers comes with the next frame drawn.
    for (let n = 0; n < 50 && layers.length === 0; ++n) {
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    }
  }
  const paintedBefore = new Map(layers.map((l) => [l.layerId, l.paintCount ?? 0]));
  const events = [];
  cdp.on('Tracing.dataCollected', (d) => events.push(...d.value));
  const complete = new Promise((done) => cdp.once('Tracing.tracingComplete', done));
  await cdp.send('Tracing.start', {
    categories: `devtools.timeline,disabled-by-default-devtools.timeline${INVALIDATIONS ? ',disabled-by-default-blink.invalidation' : ''}${CATEGORIES}`,
    transferMode: 'ReportEvents',
  });
  if (PROFILE) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
    await cdp.send('Profiler.start');
  }
  const run = Date.now().toString(36);
  for (let n = 0; n < EVENTS; ++n) {
    const mark = `trace-mark-${run}-${n}`;
    await rig.control(`/machines/${MACHINE}/sessions/${CHANNEL}/emit`, { text: `${mark} arrived` });
    // Shown: the row carrying the mark is in the turn list.
    await page.evaluate(
      (m) =>
        new Promise((done) => {
          // Only what each change added or rewrote is read, so that the
          // watch itself costs the page little.
          const list = document.getElementById('chat-turns');
          const has = (node) => !!node && (node.textContent ?? '').includes(`${m} `);
          const found = () => {
            watch.disconnect();
            done();
          };
          const watch = new MutationObserver((records) => {
            for (const r of records) {
              if (r.type === 'characterData' ? has(r.target) : [...r.addedNodes].some(has)) return found();
            }
          });
          watch.observe(list, { childList: true, subtree: true, characterData: true });
          if (has(list)) found();
        }),
      mark,
    );
    await new Promise((done) => setTimeout(done, GAP_MS));
  }
  const profile = PROFILE ? (await cdp.send('Profiler.stop')).profile : null;
  await cdp.send('Tracing.end');
  await complete;
  if (TRACE_OUT) writeFileSync(TRACE_OUT, JSON.stringify({ traceEvents: events }));

  // The renderer's main thread: the thread named CrRendererMain.
  const mains = new Set(
    events
      .filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain')
      .map((e) => `${e.pid}:${e.tid}`),
  );
  const sums = new Map(KINDS.map(([, name]) => [name, { count: 0, ms: 0 }]));
  // The tiles drawn, on whichever thread, by layer.
  const raster = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || e.name !== 'RasterTask') continue;
    const layer = e.args?.tileData?.layerId ?? '?';
    const r = raster.get(layer) ?? { count: 0, ms: 0 };
    r.count += 1;
    r.ms += (e.dur ?? 0) / 1000;
    raster.set(layer, r);
  }
  for (const e of events) {
    if (e.ph !== 'X' || !mains.has(`${e.pid}:${e.tid}`) || !sums.has(e.name)) continue;
    const sum = sums.get(e.name);
    sum.count += 1;
    sum.ms += (e.dur ?? 0) / 1000;
  }
  const turns = await page.evaluate(() => document.querySelectorAll('#chat-turns > .turn-card').length);
  console.log(`a chat page's main thread per live event (ms): ${EVENTS} events, ${MACHINE}/${CHANNEL}, ${turns} turns at the end`);
  console.log(`${'work'.padEnd(24)}${'ms/event'.padStart(10)}${'times'.padStart(8)}`);
  for (const [label, name] of KINDS) {
    const { count, ms } = sums.get(name);
    console.log(`${label.padEnd(24)}${(ms / EVENTS).toFixed(3).padStart(10)}${String(count).padStart(8)}`);
  }
  const tiles = [...raster.values()].reduce((a, r) => ({ count: a.count + r.count, ms: a.ms + r.ms }), { count: 0, ms: 0 });
  console.log(`${'raster (all threads)'.padEnd(24)}${(tiles.ms / EVENTS).toFixed(3).padStart(10)}${String(tiles.count).padStart(8)}`);
  for (const [layer, r] of [...raster].sort((a, b) => b[1].count - a[1].count)) {
    console.log(`${`— layer ${layer}`.padEnd(24)}${(r.ms / EVENTS).toFixed(3).padStart(10)}${String(r.count).padStart(8)}`);
  }
  printThreads(events);
  if (INVALIDATIONS) printInvalidations(events, INVALIDATIONS);
  if (LAYERS) await printLayers(cdp, layers, paintedBefore);
  if (profile) printProfile(profile, PROFILE);
  if (errors.length > 0) throw new Error(`the page failed: ${errors.join('; ')}`);
  await context.close();
});

// The other threads' work that a live row causes, by thread name: the
// renderer's compositor thread, the raster workers, and the GPU process's
// main and display-compositor threads (which draw every layer of each
// frame in the pages' browser), ms an event of their top-level tasks.
function printThreads(events) {
  const names = new Map();
  for (const e of events) {
    if (e.ph === 'M' && e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args?.name ?? '?');
  }
  const wanted = /^(Compositor|CompositorTileWorker|VizCompositorThread|CrGpuMain)/;
  const byName = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || !/^(ThreadControllerImpl::RunTask|ThreadPool_RunTask|RunTask)$/.test(e.name)) continue;
    const name = (names.get(`${e.pid}:${e.tid}`) ?? '').replace(/\d+$/, '');
    if (!wanted.test(name)) continue;
    const t = byName.get(name) ?? { count: 0, ms: 0 };
    t.count += 1;
    t.ms += (e.dur ?? 0) / 1000;
    byName.set(name, t);
  }
  for (const [name, t] of [...byName].sort((a, b) => a[0].localeCompare(b[0]))) {
    console.log(`${`thread ${name}`.padEnd(24)}${(t.ms / EVENTS).toFixed(3).padStart(10)}${String(t.count).padStart(8)}`);
  }
}

// The paint invalidations of the most times: what was painted again (the
// engine's name of it) and why, times an event.
function printInvalidations(events, top) {
  const times = new Map();
  for (const e of events) {
    if (e.name !== 'InvalidateDisplayItemClient') continue;
    const k = `${e.args.client} (${e.args.reason})`;
    times.set(k, (times.get(k) ?? 0) + 1);
  }
  console.log('\npaint invalidations (times an event)');
  for (const [k, n] of [...times].sort((a, b) => b[1] - a[1]).slice(0, top)) {
    console.log(`${(n / EVENTS).toFixed(2).padStart(8)}  ${k}`);
  }
}

// Each composited layer: its size, its element, the engine's reasons for
// it, and how many times it was drawn again since the events began.
async function printLayers(cdp, layers, paintedBefore) {
  console.log(`\nlayers at the end (${layers.length}): id, size, element, reasons, drawn again over the events`);
  for (const l of layers) {
    let reasons = [];
    try {
      reasons = (await cdp.send('LayerTree.compositingReasons', { layerId: l.layerId })).compositingReasonIds;
    } catch {
      reasons = ['(gone)'];
    }
    let element = '';
    if (l.backendNodeId) {
      try {
        const { node } = await cdp.send('DOM.describeNode', { backendNodeId: l.backendNodeId });
        const attrs = node.attributes ?? [];
        const attr = (k) => (attrs.indexOf(k) >= 0 ? attrs[attrs.indexOf(k) + 1] : '');
        element = `${node.nodeName.toLowerCase()}${attr('id') ? `#${attr('id')}` : ''}${attr('class') ? `.${attr('class').split(' ')[0]}` : ''}`;
      } catch {
        element = '?';
      }
    }
    const again = (l.paintCount ?? 0) - (paintedBefore.get(l.layerId) ?? 0);
    console.log(`${String(l.layerId).padStart(4)} ${`${l.width}x${l.height}`.padEnd(11)} ${element.padEnd(36)} ${reasons.join(',').padEnd(44)} ${again}`);
  }
}

// The functions of the most time in a sampled profile: each sample's time
// goes to the function it was in (self; a built-in's with its caller) and
// once to every function on its stack (with what it calls).
function printProfile(profile, top) {
  const nodes = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const name = (n) => {
    const f = n.callFrame;
    const file = f.url ? f.url.replace(/^.*\/static\//, '').replace(/\?.*$/, '') : '';
    return `${f.functionName || '(anonymous)'} ${file}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
  };
  const self = new Map();
  const total = new Map();
  const add = (m, k, ms) => m.set(k, (m.get(k) ?? 0) + ms);
  for (let i = 0; i < profile.samples.length; ++i) {
    const ms = (profile.timeDeltas[i + 1] ?? 0) / 1000;
    let node = nodes.get(profile.samples[i]);
    if (!node.callFrame.url && /^\((idle|program|garbage collector)\)$/.test(node.callFrame.functionName)) continue;
    // A built-in (a DOM call, no script of its own) is named with the
    // function that called it.
    const caller = nodes.get(parent.get(node.id));
    add(self, node.callFrame.url || !caller ? name(node) : `${name(node)} ← ${name(caller)}`, ms);
    const seen = new Set();
    for (; node; node = nodes.get(parent.get(node.id))) {
      const k = name(node);
      if (seen.has(k) || k.startsWith('(root)')) continue;
      seen.add(k);
      add(total, k, ms);
    }
  }
  for (const [label, m] of [['self', self], ['with what it calls', total]]) {
    console.log(`\nscript by function, ${label} (ms/event)`);
    for (const [k, ms] of [...m].sort((a, b) => b[1] - a[1]).slice(0, top)) {
      console.log(`${(ms / EVENTS).toFixed(3).padStart(8)}  ${k}`);
    }
  }
}
