// What one page keeps as a person moves between chats in place, in the
// application's headless form against the stand-in world, in Chromium: the
// studio from the machine list, then CHATS chats (default 20) picked one
// after another from the sessions rail, each swapping the chat pane. After
// the first chat, halfway and after the last, once everything unreachable is
// collected: the page's JavaScript heap, its DOM nodes and listeners, and
// the private dirty memory of the browser's page processes (from
// /proc/PID/smaps_rollup).
//
//   node bench/chat_swaps_memory.mjs [BUILD_DIR]   # default: build
//
// APP=PROGRAM measures another build of the application (an earlier one,
// for a before and after). Builds nothing.
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchPageBrowser, WAIT_LIMIT } from '../tests/browser/rig.mjs';
import { chatFromRail, signIn, startApp } from '../tests/e2e/app_rig.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const build = resolve(process.argv[2] ?? join(root, 'build'));
const app = process.env.APP ?? join(build, 'src/app/tessaline_desktop');
const chats = Number(process.env.CHATS ?? 20);
const CHANNELS = ['docs-sweep', 'release-notes', 'search-index', 'search-schema', 'warm-up', 'local-runner', 'port-to-rust'];

const mib = (kib) => (kib / 1024).toFixed(1);

function privateDirtyKib(pid) {
  try {
    const m = /^Private_Dirty:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

async function measure(browserCdp, cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  const { nodes, jsEventListeners } = await cdp.send('Memory.getDOMCounters');
  const { processInfo } = await browserCdp.send('SystemInfo.getProcessInfo');
  const dirty = processInfo.filter((p) => p.type === 'renderer').reduce((sum, p) => sum + privateDirtyKib(p.id), 0);
  return { heap: usedSize / 1024, nodes, listeners: jsEventListeners, dirty };
}

const rig = await startApp(app, join(build, 'tests/world/morvane-tessaline'));
const browser = await launchPageBrowser();
try {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.setViewportSize({ width: 1280, height: 900 });
  await signIn(rig, page);
  const id = (await rig.control('/world')).machines.find((m) => m.name === 'studio').id;
  await page.locator('a.st-row:has-text("studio")').first().click();
  await page.waitForURL((url) => url.searchParams.get('machine') === id, { timeout: WAIT_LIMIT });
  await page.locator('a.st-open').first().click();
  await page.waitForURL((url) => url.pathname === `/tessalines/${id}/`, { timeout: WAIT_LIMIT });
  const cdp = await context.newCDPSession(page);
  const browserCdp = await browser.newBrowserCDPSession();
  const rows = [];
  for (let i = 0; i < chats; i++) {
    await chatFromRail(page, id, CHANNELS[i % CHANNELS.length]);
    if (i === 0) rows.push(['after 1 chat', await measure(browserCdp, cdp)]);
    else if (i + 1 === Math.floor(chats / 2)) rows.push([`after ${i + 1} chats`, await measure(browserCdp, cdp)]);
  }
  rows.push([`after ${chats} chats`, await measure(browserCdp, cdp)]);
  console.log(`chat_swaps_memory: ${app}`);
  for (const [when, m] of rows) {
    console.log(
      `  ${when.padEnd(16)} JS heap ${mib(m.heap).padStart(6)} MiB  DOM nodes ${String(m.nodes).padStart(7)}  ` +
        `listeners ${String(m.listeners).padStart(5)}  page processes' private dirty ${mib(m.dirty).padStart(6)} MiB`,
    );
  }
} finally {
  await browser.close();
  await rig.stop();
}
