// The application's figures in its headless form against the stand-in
// world: the time from the process start to its printed entry address, and the
// resident memory of the application's process (the web host runs in it)
// signed in and idle, then with ten chat views open at once in Chromium
// (the world's sessions in turn, each page left open with its scripts
// running and its live feed open), then a little later with the ten still
// open.
//
//   node bench/desktop_sessions_memory.mjs [BUILD_DIR]   # default: build
//
// Builds nothing: it needs BUILD_DIR/src/app/tessaline_desktop and
// BUILD_DIR/tests/world/morvane-tessaline. Rounds (ROUNDS, default 3) each
// start a fresh application; the table gives every round and the median.
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../tests/browser/rig.mjs';
import { chatPath, residentKib, signIn, startApp } from '../tests/e2e/app_rig.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const build = resolve(process.argv[2] ?? join(root, 'build'));
const rounds = Number(process.env.ROUNDS ?? 3);
const OPEN = 10;

// Every session of the world's machines, as (machine name, channel).
function worldSessions() {
  const folder = join(root, 'tests/world/data');
  const out = [];
  for (const file of readdirSync(folder).filter((f) => f.startsWith('machine-')).sort()) {
    const machine = JSON.parse(readFileSync(join(folder, file), 'utf8'));
    for (const s of machine.sessions) out.push({ machine: machine.name, channel: s.row.channel });
  }
  return out;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function round(browser, sessions) {
  const rig = await startApp(join(build, 'src/app/tessaline_desktop'), join(build, 'tests/world/morvane-tessaline'));
  const entryMs = rig.entryAt - rig.appStartedAt;
  const pid = rig.application.child.pid;
  try {
    const context = await browser.newContext();
    const first = await context.newPage();
    await signIn(rig, first);
    await first.waitForLoadState('networkidle');
    const idle = residentKib(pid);

    const machines = (await rig.control('/world')).machines;
    const id = (name) => machines.find((m) => m.name === name).id;
    const pages = [];
    for (let i = 0; i < OPEN; ++i) {
      const chat = sessions[i % sessions.length];
      const page = await context.newPage();
      const answer = await page.goto(`${rig.base}${chatPath(id(chat.machine), chat.channel)}`);
      if (answer.status() !== 200) throw new Error(`${chat.machine}/${chat.channel} answered ${answer.status()}`);
      pages.push(page);
    }
    await Promise.all(pages.map((p) => p.waitForLoadState('networkidle')));
    // Each view counts once its feed is live (a view left waiting for a
    // connection would hold less memory on the host and skew the figure).
    await Promise.all(
      pages.map((p) => p.waitForSelector('#sse-root[data-sse-state="live"]', { state: 'attached', timeout: 30000 })),
    );
    const open = residentKib(pid);
    // The ten stay open while the host's tables settle.
    await new Promise((done) => setTimeout(done, 5000));
    const settled = residentKib(pid);
    await context.close();
    return { entryMs, idle, open, settled };
  } finally {
    await rig.stop();
  }
}

const browser = await launchBrowser();
const sessions = worldSessions();
const results = [];
try {
  for (let i = 0; i < rounds; ++i) results.push(await round(browser, sessions));
} finally {
  await browser.close();
}
const mib = (kib) => (kib / 1024).toFixed(1);
console.log('round  start-to-entry  idle signed-in  ten chat views open  five seconds later');
results.forEach((r, i) =>
  console.log(
    `${String(i + 1).padStart(5)}  ${String(r.entryMs).padStart(11)} ms  ${mib(r.idle).padStart(10)} MiB` +
      `  ${mib(r.open).padStart(15)} MiB  ${mib(r.settled).padStart(14)} MiB`,
  ),
);
console.log(
  `median  ${String(median(results.map((r) => r.entryMs))).padStart(10)} ms  ${mib(median(results.map((r) => r.idle))).padStart(10)} MiB` +
    `  ${mib(median(results.map((r) => r.open))).padStart(15)} MiB  ${mib(median(results.map((r) => r.settled))).padStart(14)} MiB`,
);
console.log(`(${sessions.length} sessions in the world: the ten views take them in turn)`);
