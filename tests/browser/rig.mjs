// The browser tests' rig: starts the real C++ server on a loopback port and
// Debian's chromium through playwright-core, and records what a page did
// (console messages, page errors, every response).
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { after, before } from 'node:test';
import { createRequire } from 'node:module';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
// playwright-core is one of web/'s pinned packages.
const require = createRequire(resolve(here, '../../web/package.json'));
const { chromium } = require('playwright-core');

export const CHROMIUM = process.env.TESSALINE_CHROMIUM || '/usr/bin/chromium';

// How long a wait for what certainly comes may take before the test fails:
// a guard against a hang, far beyond what a loaded machine needs, never a
// measure of speed. Every wait of the rigs takes it, the browser's own
// included; TESSALINE_E2E_WAIT_LIMIT (seconds) sets it, as it does for the
// window's scripts.
export const WAIT_LIMIT = (Number(process.env.TESSALINE_E2E_WAIT_LIMIT) || 120) * 1000;

// The page tests' browser: Debian's headless build of the same Chromium
// (package chromium-headless-shell), the same engine, network stack and
// flags without the desktop browser around it. Each context and page costs
// it a quarter of the full browser's CPU (the full one starts three
// renderers and a window per page), which is most of what a browser test
// file spends. Without the package installed the full browser stands in.
// `TESSALINE_CHROMIUM` names another binary for both.
const HEADLESS_SHELL = '/usr/lib/chromium/chromium-headless-shell';
export const PAGE_CHROMIUM =
  process.env.TESSALINE_CHROMIUM || (existsSync(HEADLESS_SHELL) ? HEADLESS_SHELL : '/usr/bin/chromium');
// The headless build hints glyphs fully unless told otherwise; the desktop
// browser takes fontconfig's slight hinting. With this the two draw the
// pages' screenshots pixel for pixel alike.
const PAGE_FLAGS = PAGE_CHROMIUM.endsWith('chromium-headless-shell') ? ['--font-render-hinting=slight'] : [];

// Flags for a closed network: nothing in the background, and every address
// but loopback sent to a proxy that refuses at once (chromium never proxies
// loopback itself).
const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--proxy-server=http://127.0.0.1:9',
];

// Files the document shells name that later parts of the system write. They
// answer 404 until they arrive. This is the one list every test lets
// through; any other failed load fails the test.
export const NOT_YET_WRITTEN = new Set([]);

// Whether a failed address is one of those files, as the shells link them
// (unversioned, since the table does not hold them).
export function notYetWritten(url) {
  const m = /^https?:\/\/[^/]+\/ui\/(?:[mr]\/)?static\/([^?]+)$/.exec(url);
  return m !== null && NOT_YET_WRITTEN.has(m[1]);
}

// What went wrong on a page, less the files not yet written: failed
// requests, script errors and console errors.
// An event stream the page held open is cut (status 0) when the page
// reloads or closes: that is the stream's end, not a failed request.
function cutStream(r) {
  return r.status === 0 && /\/(sessions\/_watch|events\/stream)$/.test(new URL(r.url).pathname);
}

export function failures(log) {
  return {
    responses: log.responses.filter((r) => (r.status >= 400 || r.status === 0) && !notYetWritten(r.url) && !cutStream(r)),
    errors: log.errors,
    console: log.console.filter(
      (m) => m.type === 'error' && !(m.text.startsWith('Failed to load resource') && notYetWritten(m.url)),
    ),
  };
}

export const CLEAN = { responses: [], errors: [], console: [] };

// The viewer's clock as boot.js writes it for this process's time zone.
export function viewerOffset() {
  return String(-new Date().getTimezoneOffset());
}

// The browser as the tests use it: every new context starts with the
// viewer's clock cookie that boot.js would write, so that a page is not
// loaded a second time under a test's feet. `{ viewerClock: false }` leaves
// it out (the tests of boot.js itself).
function withViewerClock(browser, origin) {
  return {
    async newContext(options = {}) {
      const { viewerClock = true, ...rest } = options;
      const context = await browser.newContext(rest);
      if (viewerClock) {
        await context.addCookies([{ name: 'morvane_viewer_utc_offset', value: viewerOffset(), url: origin }]);
      }
      return context;
    },
    close: () => browser.close(),
    raw: browser,
  };
}

// The server executable given as argument `argIndex` of the test file and
// one browser, started before the file's tests and stopped after them. The
// returned object's `server` and `browser` are set once the tests run.
export function serverAndBrowser(argIndex, usage) {
  const executable = process.argv[argIndex];
  if (!executable) {
    console.error(`usage: ${usage}`);
    process.exit(2);
  }
  const rig = { server: undefined, browser: undefined };
  before(async () => {
    rig.server = await startServer(executable);
    if (!process.env.TESSALINE_CHROMIUM && PAGE_CHROMIUM === '/usr/bin/chromium') {
      console.error('# chromium-headless-shell is not installed: the full browser runs these pages at about three times the CPU');
    }
    rig.browser = withViewerClock(await launchPageBrowser(), rig.server.origin);
  });
  after(async () => {
    await rig.browser?.close();
    // A server that ended on its own while the tests ran (a crash after an
    // answer went out, say) fails the file even when every test passed.
    const early = await rig.server?.stop();
    if (early) throw new Error(`the server ended during the tests (${early})`);
  });
  return rig;
}

// Starts the server executable on a port the system picks; resolves once it
// prints its port. `stop` ends it and resolves with undefined, or with how it
// ended when it had ended before being asked to.
export function startServer(executable) {
  return new Promise((resolvePromise, reject) => {
    const child = spawn(executable, ['0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    let seen = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the server did not start within ${WAIT_LIMIT / 1000} s`));
    }, WAIT_LIMIT);
    child.on('error', (err) => {
      clearTimeout(timer);
      reject(err);
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the server ended before listening (exit ${code})`));
    });
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const m = /listening on (\d+)/.exec(seen);
      if (m) {
        clearTimeout(timer);
        child.removeAllListeners('exit');
        let stopping = false;
        let ended;
        const exited = new Promise((done) =>
          child.once('exit', (code, signal) => {
            if (!stopping) ended = signal ? `signal ${signal}` : `exit ${code}`;
            done();
          }),
        );
        resolvePromise({
          origin: `http://127.0.0.1:${m[1]}`,
          stop: async () => {
            stopping = ended === undefined;
            if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
            await exited;
            return ended;
          },
        });
      }
    });
  });
}

// Each launch runs on a fresh, empty profile folder of playwright's own,
// removed when the browser closes.
// `extra` flags go after the closed network's (a fake microphone, say).
export async function launchBrowser(extra = [], executablePath = CHROMIUM) {
  const browser = await chromium.launch({
    executablePath,
    headless: true,
    chromiumSandbox: false,
    args: [...FLAGS, ...extra],
  });
  // A browser that ends while a test still drives it fails the test with
  // "Target page, context or browser has been closed" and nothing more: say
  // that it was the browser that went, not the test's page or context.
  let closing = false;
  const close = browser.close.bind(browser);
  browser.close = (...args) => {
    closing = true;
    return close(...args);
  };
  browser.on('disconnected', () => {
    if (!closing) console.error('# the browser ended while the tests ran');
  });
  // Every wait a test leaves unbounded (a navigation, a load state, a
  // locator's action) takes the one limit, not playwright's own 30 s.
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (...args) => boundedWaits(await newContext(...args));
  const newPage = browser.newPage.bind(browser);
  browser.newPage = async (...args) => {
    const page = await newPage(...args);
    boundedWaits(page.context());
    return page;
  };
  return browser;
}

// Gives a context's pages `WAIT_LIMIT` as their default time limit, for
// navigations too.
export function boundedWaits(context) {
  context.setDefaultTimeout(WAIT_LIMIT);
  context.setDefaultNavigationTimeout(WAIT_LIMIT);
  return context;
}

// The page tests' browser (the headless shell where it is installed), with
// `extra` flags after its own.
export async function launchPageBrowser(extra = []) {
  return launchBrowser([...PAGE_FLAGS, ...extra], PAGE_CHROMIUM);
}


// Polls `check` every 100 ms until it gives a value, and answers it; fails
// naming `what` after `limit` ms.
export async function eventually(what, limit, check) {
  const deadline = Date.now() + limit;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what} did not happen within ${limit} ms`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

// Stops the page's installed clock half a second ahead of the page's own
// time. The clock runs on while the page is asked its time, so on a loaded
// machine the half second may be gone by the time the pause arrives: then it
// asks again.
export async function pauseSoon(page) {
  for (;;) {
    try {
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 500));
      return;
    } catch (e) {
      if (!String(e).includes('fast-forward to the past')) throw e;
    }
  }
}

// Everything a page reports while a test drives it.
export function record(page) {
  const log = { console: [], errors: [], responses: [] };
  page.on('console', (m) => log.console.push({ type: m.type(), text: m.text(), url: m.location().url }));
  page.on('pageerror', (e) => log.errors.push(String(e)));
  // A renderer that dies takes the page's document with it; the test's next
  // step fails with a closed target, and this says which it was.
  page.on('crash', () => {
    log.errors.push('the page crashed');
    console.error(`# the page's renderer crashed at ${page.url()}`);
  });
  page.on('response', (r) => log.responses.push({ url: r.url(), status: r.status() }));
  page.on('requestfailed', (r) => log.responses.push({ url: r.url(), status: 0, failure: r.failure()?.errorText }));
  return log;
}

// A page of the rig's server at `path`, in a context of its own at the
// size the page tests draw at (1280 x 900 unless `viewport` says), in `colorScheme`, with motion
// reduced so that a picture is never taken mid-transition; resolves once
// the page has loaded, with the context, the page, what it reports (from
// before its first request) and the document's answer.
export async function openPage(rig, path, colorScheme = 'light', viewport = { width: 1280, height: 900 }) {
  const context = await rig.browser.newContext({
    viewport,
    colorScheme,
    reducedMotion: 'reduce',
  });
  const page = await context.newPage();
  const log = record(page);
  const answer = await page.goto(`${rig.server.origin}${path}`);
  await page.waitForLoadState('load');
  return { context, page, log, answer };
}

// Scrolls the window and every panel that scrolls apart from it back to the
// top, so a whole-page picture shows the page as it opens: taken scrolled,
// the pinned top bar is drawn across the middle of the picture.
export async function scrollToTop(page) {
  await page.evaluate(() => {
    window.scrollTo(0, 0);
    for (const panel of document.querySelectorAll('*')) if (panel.scrollTop > 0) panel.scrollTop = 0;
  });
}

// Runs `action` (a click on a link or a form's button) and resolves with the
// main frame's document request it sent, once the page it led to has
// loaded. A test must not close its page while such a navigation may still
// be committing: Chromium can acknowledge the close and never carry it out,
// and the test then hangs until its time limit.
export async function navigation(page, isRequest, action) {
  const main = page.mainFrame();
  const [request] = await Promise.all([
    page.waitForRequest((r) => r.isNavigationRequest() && r.frame() === main && isRequest(r)),
    page.waitForEvent('framenavigated', (frame) => frame === main),
    action(),
  ]);
  await page.waitForLoadState('load');
  return request;
}
