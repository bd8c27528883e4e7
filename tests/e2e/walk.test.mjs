// A person's walk through the application's headless form against the
// stand-in world, in Chromium: every page is reached by clicking, from the
// machine list on, never by typing an address. Each page is its own test;
// they share one signed-in window and run in order, each starting from
// wherever the person is (the machine list is the anchor a step goes back
// to when the page it needs is not at hand), so a failure names its page and
// the walk goes on.
//
// On every page reached:
// - no console error, no script error, no failed request and no answer of
//   400 or more the person did not ask for;
// - every class the page uses has a rule in the sheets it loaded;
// - no two pieces of text meet with no space between them, on screen or in
//   the page's text (what a screen reader and a copy read);
// - the page's islands are mounted as when the same address is loaded
//   whole in a second window: the scripts that load ran here too, the
//   globals they define are here, and the data-* marks they add to the
//   page's content are here;
// - a screenshot in the light and in the dark scheme.
//
//   node walk.test.mjs APP WORLD ARTIFACTS
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inspect } from 'node:util';
import { record, failures } from '../browser/rig.mjs';
import { appAndBrowser, eventually } from './app_rig.mjs';
import { HOOKS, LIBRARY_DRAWINGS, audit, runTogether } from './page_audit.mjs';

const artifacts = process.argv[4];
if (!artifacts) {
  console.error('usage: node walk.test.mjs APP WORLD ARTIFACTS');
  process.exit(2);
}
// Only this run's pictures: the names change as the walk does.
rmSync(artifacts, { recursive: true, force: true });
mkdirSync(artifacts, { recursive: true });
const here = dirname(fileURLToPath(import.meta.url));
const studioData = JSON.parse(readFileSync(join(here, '../world/data/machine-studio.json'), 'utf8'));

// How long a wait for what a page shows may take before the step fails: a
// guard against a hang, not a measure of speed (the live latency bench,
// bench/live_latency.mjs, times how fast the pages follow the machine), so
// that a busy machine does not fail a walk that would pass.
const LIMIT = 30_000;

const e2e = appAndBrowser('node walk.test.mjs APP WORLD ARTIFACTS', { signedIn: true });
let rig;
let page;
let whole;
let log;
let blankGlobals;
let shots = 0;
// What the person clicked in the step under way, and what went wrong on
// the road without stopping it.
let trail = [];
let notes = [];

before(async () => {
  let browser;
  let context;
  ({ rig, browser, context, page } = await e2e.ready);
  await page.setViewportSize({ width: 1280, height: 900 });
  page.setDefaultTimeout(LIMIT);
  // The walk stays in one document for as long as the swaps hold: keep
  // every resource it loads in view.
  await context.addInitScript(() => performance.setResourceTimingBufferSize(100000));
  await page.evaluate(() => performance.setResourceTimingBufferSize(100000));
  log = record(page);
  // The second window loads each address whole, with the walker's cookies.
  const second = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await second.addCookies(await context.cookies());
  whole = await second.newPage();
  blankGlobals = await whole.evaluate(() => Object.getOwnPropertyNames(window));
});

after(async () => {
  await whole?.context().close();
});

// ---- what a page shows ------------------------------------------------------

// What the page's scripts left on the page (runs in the page): the
// scripts of this origin that loaded (lazy chunks of a vendor library
// aside), the globals and the data-* attribute names in the page's content.
function islandFacts() {
  const paths = new Set();
  for (const entry of performance.getEntriesByType('resource')) {
    const url = new URL(entry.name);
    if (url.origin === location.origin && /\.m?js$/.test(url.pathname) && !url.pathname.includes('/chunks/')) {
      paths.add(url.pathname);
    }
  }
  for (const s of document.scripts) if (s.src && new URL(s.src).origin === location.origin) paths.add(new URL(s.src).pathname);
  const content = document.querySelector('#detail') ?? document.querySelector('main') ?? document.body;
  const marks = new Set();
  // Where each mark first shows, so that a missing one can be found.
  const where = {};
  for (const el of [content, ...content.querySelectorAll('*')]) {
    for (const name of el.getAttributeNames()) {
      if (!name.startsWith('data-') || marks.has(name)) continue;
      marks.add(name);
      where[name] = `${el.localName}${el.id ? `#${el.id}` : ''}${[...el.classList].map((c) => `.${c}`).join('')}`;
    }
  }
  return {
    scripts: [...paths].sort(),
    globals: Object.getOwnPropertyNames(window),
    marks: [...marks].sort(),
    where,
    address: location.href,
  };
}

// The data-* attribute names the server wrote (runs in the page): in the
// pages and pieces it sent, and in the address's page as it is now. A live
// page changes while it is looked at (a run moves on and its results
// replace "No node results"), so what the server wrote at any of those
// moments is the server's, not an island's.
async function servedMarks({ address, sent }) {
  const now = await (await fetch(address, { credentials: 'same-origin' })).text();
  const marks = new Set();
  for (const html of [now, ...sent]) {
    const doc = new DOMParser().parseFromString(html, 'text/html');
    const content = doc.querySelector('#detail') ?? doc.querySelector('main') ?? doc.body;
    for (const el of [content, ...content.querySelectorAll('*')]) {
      for (const name of el.getAttributeNames()) if (name.startsWith('data-')) marks.add(name);
    }
  }
  return [...marks];
}

// Waits until the page's content has settled: loaded, fonts in, no htmx
// request under way.
async function settle(p = page) {
  await p.waitForLoadState('load');
  await p.evaluate(() => document.fonts.ready);
  await p.waitForFunction(() => !document.querySelector('.htmx-request'), null, { timeout: LIMIT }).catch(() => {});
}

// The same address loaded whole in the second window: what its islands
// leave, less what the server wrote and what a blank page has.
async function loadedWhole(address) {
  const wholeLog = record(whole);
  // The page and every piece the page's requests fetched while it loaded,
  // each once its body is in (a request cut by the next navigation never
  // finishes, and its body is never asked for).
  const sent = [];
  const keep = (request) => {
    if (request.resourceType() !== 'document' && !request.headers()['hx-request']) return;
    const body = request.response().then(async (response) => {
      const type = response?.headers()['content-type'] ?? '';
      return type.startsWith('text/html') ? response.text() : '';
    });
    // A body that never comes is not waited for past a bound: it only
    // widens what counts as the server's.
    const bound = new Promise((done) => setTimeout(() => done(''), 5000).unref());
    sent.push(Promise.race([body.catch(() => ''), bound]));
  };
  whole.on('requestfinished', keep);
  let facts;
  let served;
  try {
    await whole.goto(address);
    await settle(whole);
    facts = await whole.evaluate(islandFacts);
    served = new Set(await whole.evaluate(servedMarks, { address, sent: await Promise.all(sent) }));
  } finally {
    whole.off('requestfinished', keep);
  }
  const blank = new Set(blankGlobals);
  return {
    scripts: facts.scripts,
    globals: facts.globals.filter((g) => !blank.has(g)),
    marks: facts.marks.filter((m) => !served.has(m)),
    where: facts.where,
    address: facts.address,
    unruled: await whole.evaluate(audit, { hooks: [...HOOKS], defaultLinks: [], classesOnly: true, drawings: LIBRARY_DRAWINGS }),
    problems: describe(failures(wholeLog)),
  };
}

// One line for each thing that went wrong in a log.
function describe({ responses, errors, console: messages }, allowed = () => false) {
  const browsers = (url) => new URL(url).pathname === '/favicon.ico';
  // A page closes the streams of the page it leaves: a cut stream is no
  // failed request.
  const cut = (r) => r.status === 0 && /\/(stream|_watch)$/.test(new URL(r.url).pathname);
  return [
    ...responses
      .filter((r) => !browsers(r.url) && !cut(r) && !allowed(r))
      .map((r) => `request ${r.status || r.failure} ${r.url}`),
    ...errors.map((e) => `script error: ${e}`),
    ...messages.filter((m) => !(m.url && browsers(m.url))).map((m) => `console error: ${m.text} (${m.url})`),
  ];
}

async function screenshots(name) {
  const number = String(++shots).padStart(2, '0');
  const paths = [];
  for (const colorScheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme });
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    const path = join(artifacts, `${number}-${name}-${colorScheme}.png`);
    await page.screenshot({ path, animations: 'disabled' });
    paths.push(path);
  }
  await page.emulateMedia({ colorScheme: 'light' });
  // The page's text as a screen reader and a copy see it, beside its pictures.
  writeFileSync(join(artifacts, `${number}-${name}.txt`), await page.evaluate(() => document.body.innerText));
  return paths;
}

// Lines in the page that say scripts are missing although they run.
function saysNoScript() {
  const drawn = (el) => {
    const box = el.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && el.checkVisibility({ visibilityProperty: true, opacityProperty: true });
  };
  return [...document.querySelectorAll('body *')]
    .filter((el) => el.children.length === 0 && /needs javascript/i.test(el.textContent) && drawn(el))
    .map((el) => `shows "${el.textContent.trim()}" although scripts run`);
}

// Classes without a rule, on one line; those the whole load lacks too are
// told apart.
function unruledLines(here, there) {
  const names = (lines) => lines.filter((l) => l.startsWith('a class with no rule: ')).map((l) => l.slice(22));
  const other = here.filter((l) => !l.startsWith('a class with no rule: '));
  const mine = names(here);
  const both = there ? new Set(names(there)) : new Set();
  const out = [...other];
  const only = mine.filter((c) => !both.has(c));
  const shared = mine.filter((c) => both.has(c));
  if (only.length) out.push(`classes with no rule: ${only.join(' ')}`);
  if (shared.length) out.push(`classes with no rule (loaded whole too): ${shared.join(' ')}`);
  return out;
}

// Checks the page the person is on; answers what is wrong with it.
// `allowed(response)` names answers of 400 or more the person asked for;
// `compare: false` leaves out the whole load (a dialog over a page). An
// action's answer (an address with a segment starting "_") is not loaded
// again.
async function check(name, since, { allowed, compare = true } = {}) {
  await settle();
  const found = describe(
    {
      responses: log.responses.slice(since.responses).filter((r) => r.status >= 400 || r.status === 0),
      errors: log.errors.slice(since.errors),
      console: log.console.slice(since.console).filter((m) => m.type === 'error'),
    },
    allowed,
  );
  found.push(...notes);
  const unruled = await page.evaluate(audit, { hooks: [...HOOKS], defaultLinks: [], classesOnly: true, drawings: LIBRARY_DRAWINGS });
  found.push(...(await page.evaluate(saysNoScript)));
  found.push(...(await page.evaluate(runTogether)));
  const address = page.url();
  if (compare && !new URL(address).pathname.split('/').some((part) => part.startsWith('_'))) {
    const want = await loadedWhole(address);
    found.push(...unruledLines(unruled, want.unruled));
    for (const p of want.problems) found.push(`(loaded whole too) ${p}`);
    // The marks an island adds may come a moment after the swap (a large
    // island, the flow canvas, loads its bundle first: seconds on a busy
    // machine).
    const missing = (have) => ({
      scripts: want.scripts.filter((x) => !have.scripts.includes(x)),
      globals: want.globals.filter((x) => !have.globals.includes(x)),
      marks: want.marks.filter((x) => !have.marks.includes(x)),
    });
    let gone = missing(await page.evaluate(islandFacts));
    await eventually('the islands mounting', LIMIT, async () => {
      gone = missing(await page.evaluate(islandFacts));
      return gone.scripts.length + gone.globals.length + gone.marks.length === 0;
    }).catch(() => {});
    if (gone.scripts.length) found.push(`scripts not run: ${gone.scripts.map((x) => x.replace(/^.*\/static\//, '')).join(' ')}`);
    if (gone.globals.length) found.push(`globals not defined: ${gone.globals.join(' ')}`);
    if (gone.marks.length) {
      const on = gone.marks.map((m) => `${m} (on ${want.where[m]})`).join(' ');
      found.push(`island marks missing: ${on}; loaded whole at ${want.address}`);
    }
  } else {
    found.push(...unruledLines(unruled));
  }
  const [light, dark] = await screenshots(name);
  return { found, shots: [light, dark] };
}

// One page of the walk as its own test: `road` clicks there, then the
// page is checked.
function walk(name, road, options = {}) {
  test(name, async () => {
    const since = { responses: log.responses.length, errors: log.errors.length, console: log.console.length };
    trail = [];
    notes = [];
    let failedRoad;
    try {
      await road();
    } catch (e) {
      failedRoad = e;
    }
    const { found, shots: taken } = await check(name.replace(/\W+/g, '-'), since, options);
    if (failedRoad) found.unshift(`the road failed: ${firstLines(failedRoad)}`);
    const clicked = trail.join(' → ');
    assert.deepEqual(found, [], `${name} at ${page.url()}\n  road: ${clicked}\n  shots: ${taken.join(' ')}\n  ${found.join('\n  ')}`);
  });
}

// The gist of an error on one line: its first line and playwright's
// "waiting for" line; for a failed assertion, its whole message and the
// values it compared (a message of its own says nothing of them).
function firstLines(e) {
  const lines = String(e?.message ?? e).split('\n');
  if (e?.code === 'ERR_ASSERTION') {
    const said = e.generatedMessage ? lines[0] : lines.map((l) => l.trim()).filter(Boolean).join(' ');
    if (e.operator === 'fail') return said;
    const shown = (v) => inspect(v, { breakLength: Infinity, depth: 4 });
    return `${said} actual ${shown(e.actual)}, expected ${shown(e.expected)}`;
  }
  return [lines[0], ...lines.filter((l) => /waiting for/.test(l)).slice(0, 1).map((l) => l.trim())].join(' ');
}

// Runs a move whose failure is told but does not stop the road.
async function softly(what, move) {
  try {
    await move();
  } catch (e) {
    notes.push(`${what}: ${firstLines(e)}`);
  }
}

// ---- the person's moves -----------------------------------------------------

let studioId;

// Clicks the first element the selector finds and waits for the address
// `arrived` accepts.
async function clickTo(selector, arrived) {
  trail.push(`click ${selector}`);
  await page.locator(selector).first().click();
  if (arrived) await page.waitForURL(arrived, { timeout: LIMIT });
  await page.waitForLoadState('load');
}

// Back to the machine list by the bar's home link, then the studio's
// sessions.
async function fromMachineList() {
  // From a page without the bar (an action's raw answer) the person goes
  // back.
  for (let back = 0; back < 3 && !(await page.locator('a.vy-bar-home').count()); back++) {
    trail.push('back');
    await page.goBack();
  }
  await clickTo('a.vy-bar-home', (url) => url.pathname === '/tessalines/' && !url.search);
  await clickTo('a.st-row:has-text("studio")', (url) => url.searchParams.get('machine') === studioId);
  await clickTo('a.st-open', (url) => url.pathname === `/tessalines/${studioId}/`);
}

// Makes sure a machine page with its top bar is on screen.
async function inStudio() {
  if (!(await page.locator('.topbar__nav a.topbar__link').first().isVisible().catch(() => false))) await fromMachineList();
}

async function topbar(words, path) {
  await inStudio();
  await clickTo(`.topbar__nav a.topbar__link:text-is("${words}")`, (url) => url.pathname === `/tessalines/${studioId}${path}`);
}

async function openSession(channel) {
  await inStudio();
  await clickTo(`a.rail-row:has(.rail-row__name:text-is("${channel}"))`, (url) =>
    url.pathname.startsWith(`/tessalines/${studioId}/sessions/${channel}`),
  );
  await page.locator('#composer-input').waitFor({ timeout: LIMIT });
}

// A session's view by its tab, or by the tab row's menu where the tab is
// folded into it.
async function tab(channel, words, path) {
  if (!page.url().includes(`/sessions/${channel}/`)) await openSession(channel);
  const arrived = (url) => url.pathname.endsWith(`/sessions/${channel}/${path}`);
  // The head's tab row and its "⋯" menu come as one piece: which of them
  // holds the view is asked once it is drawn.
  await page.locator('.view-switch:visible').first().waitFor({ timeout: LIMIT });
  const stop = `.view-switch .xkr-segmented__stop:visible:text-is("${words}")`;
  if (await page.locator(stop).count()) {
    await clickTo(stop, arrived);
    return;
  }
  trail.push('open the tab menu');
  const more = page.locator('details.view-switch__more:visible').first();
  await more.locator('.view-switch__more-btn').click();
  try {
    await clickTo(`.view-switch__menu a.view-switch__link:visible:text-is("${words}")`, arrived);
  } finally {
    // A menu left open would stand over the next step's page.
    if (await more.evaluate((d) => d.open).catch(() => false)) await more.locator('.view-switch__more-btn').click().catch(() => {});
  }
}

// How many drawn elements of the turn list show one of these words (runs
// in the page); only the innermost element holding them counts.
function shownCount(words) {
  const isDrawn = (el) => {
    const box = el.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && el.checkVisibility({ visibilityProperty: true, opacityProperty: true });
  };
  const turns = document.getElementById('chat-turns');
  if (!turns) return 0;
  let count = 0;
  for (const el of turns.querySelectorAll('*')) {
    if (el.closest('#sse-landing')) continue;
    if (!words.some((w) => el.textContent.includes(w))) continue;
    if ([...el.children].some((c) => words.some((w) => c.textContent.includes(w)))) continue;
    if (isDrawn(el)) count += 1;
  }
  return count;
}

// The opening words of every reply the studio writes to a prompt without
// a tool.
const REPLY_WORDS = studioData.replies.filter((r) => !r.tool && !r.match).map((r) => r.text.slice(0, 24));

async function sendPrompt(text) {
  trail.push(`send "${text}"`);
  await page.fill('#composer-input', text);
  await page.click('.xkr-composer__send');
}

const BUSY = /busy|in turn|starting|running/i;
const statusWords = () => page.evaluate(() => document.getElementById('status-pill')?.textContent?.trim() ?? '');

// What each part of the screen says of one session (runs in the page): the
// head's status pill, the rail row's group and status dot and whether it
// waits for the person, whether the message box is the one of a running
// turn, the top bar's count of sessions that need the person, and the
// head's cost and turn count.
function sessionFacts(channel) {
  const drawn = (el) => {
    if (!el) return false;
    const box = el.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && el.checkVisibility({ visibilityProperty: true, opacityProperty: true });
  };
  const row = [...document.querySelectorAll('a.rail-row')].find((a) => a.querySelector('.rail-row__name')?.textContent === channel);
  const dot = row?.querySelector('.rail-dot');
  const head = document.querySelector('#detail .detail__head') ?? document.querySelector('#detail');
  const spent = head
    ? [...head.querySelectorAll('*')].find((el) => el.children.length === 0 && /^\$[\d.]+ · \d+ turns?$/.test(el.textContent.trim()))
    : null;
  return {
    pill: document.getElementById('status-pill')?.textContent.replace(/[●\s]+/g, ' ').trim() ?? null,
    group: row?.closest('[data-group]')?.getAttribute('data-group') ?? null,
    dot: dot ? [...dot.classList].filter((c) => c.startsWith('rail-dot--')).join(' ') : null,
    waits: Boolean(row?.closest('#rail-needs-you')),
    running: drawn(document.querySelector('.xkr-composer__interrupt')) || Boolean(document.querySelector('.xkr-composer--executing')),
    needYou: document.querySelector('.topbar__stats a.topbar__crumb')?.textContent.trim() ?? '',
    spent: spent?.textContent.trim() ?? null,
    // A caret still drawn in a reply: the element, or the sheet's own.
    caret:
      drawn(document.getElementById('chat-caret')) ||
      [...document.querySelectorAll('#chat-turns .xkr-message__body')].some(
        (body) => !body.closest('#sse-landing') && getComputedStyle(body, '::after').content !== 'none',
      ),
  };
}

// The top bar's "N need(s) you" as a number; 0 when it is not drawn.
const needYouCount = (words) => Number(/^(\d+) needs? you$/.exec(words)?.[1] ?? 0);

// A made-up subscription token as a setup command prints it.
const TOKEN = 'mvn-sub-tok1-' + 'Wk3xW8vN2mK7pL1sR5tY9uB3cD6fG0hJ-_aE2iO4'.repeat(2);
const PRINTED = ['Your long-lived token:', '', TOKEN.slice(0, 40), TOKEN.slice(40), '', 'Keep it safe.', ''].join('\n');

// ---- the walk -----------------------------------------------------------------

walk('the machine list', async () => {
  studioId = (await rig.control('/world')).machines.find((m) => m.name === 'studio').id;
  await clickTo('a.vy-bar-home', (url) => url.pathname === '/tessalines/');
  await page.locator('a.st-row:has-text("studio")').waitFor();
});

walk("a machine's home and sharing", async () => {
  await clickTo('a.vy-bar-home', (url) => url.pathname === '/tessalines/');
  await clickTo('a.st-row:has-text("studio")', (url) => url.searchParams.get('machine') === studioId);
  await page.locator('.st-share').waitFor();
});

walk('Sessions', async () => {
  if (!(await page.locator('a.st-open').isVisible().catch(() => false))) {
    await clickTo('a.vy-bar-home', (url) => url.pathname === '/tessalines/');
    await clickTo('a.st-row:has-text("studio")', (url) => url.searchParams.get('machine') === studioId);
  }
  await clickTo('a.st-open', (url) => url.pathname === `/tessalines/${studioId}/`);
  await page.locator('.overview__recent').first().waitFor({ timeout: LIMIT });
  // A session with tools waiting for an answer needs the person from the
  // first page on: in the rail's Needs you group, and counted in the top bar.
  await page
    .locator('#rail-needs-you a.rail-row:has(.rail-row__name:text-is("api-docs"))')
    .waitFor({ state: 'visible', timeout: LIMIT });
  const waiting = await page.locator('#rail-needs-you .rail-group__rows > a.rail-row').count();
  assert.equal(needYouCount((await page.evaluate(sessionFacts, 'api-docs')).needYou), waiting);
});

walk('New session: a picked project row, created', async () => {
  await inStudio();
  await clickTo('a.rail__new', (url) => url.searchParams.get('new') === '1');
  await softly('the project picker ready', () =>
    page.locator('[data-project-pick][data-pick-ready]').waitFor({ state: 'attached', timeout: LIMIT }),
  );
  await page.fill('input[name="channel"]', 'walk-docs');
  await page.click('#project_dir');
  await page.locator('.project-pick__row:has-text("docs-site")').click({ timeout: LIMIT });
  assert.equal(await page.inputValue('#project_dir'), '/home/dev/src/docs-site');
  // The account the form suggests is the one picked, and the one the new
  // session runs on.
  const suggested = await page.evaluate(() => {
    const picked = document.querySelector('input[name="account"]:checked');
    const option = picked?.closest('label') ?? picked?.parentElement;
    return {
      hint: option?.querySelector('.acct-option__hint')?.textContent ?? null,
      name: option?.querySelector('.acct-option__name')?.textContent.trim() ?? null,
    };
  });
  assert.equal(suggested.hint, 'suggested', JSON.stringify(suggested));
  await clickTo('button[type=submit]:has-text("Create session")', (url) => url.pathname.includes('/sessions/walk-docs'));
  const runsOn = page.locator('#detail .head-acct__name').first();
  await runsOn.waitFor({ timeout: LIMIT });
  assert.ok(suggested.name.startsWith(await runsOn.textContent()), `runs on ${await runsOn.textContent()}, suggested ${suggested.name}`);
});

walk("a session's chat: a prompt's reply shows", async () => {
  await openSession('search-index');
  const words = REPLY_WORDS;
  const before = await page.evaluate(shownCount, words);
  await sendPrompt('What does the product index cover today?');
  await eventually('the reply shown', LIMIT, async () => (await page.evaluate(shownCount, words)) > before);
  // The turn is over: nothing says a turn runs, and the head, the rail and
  // the message box say so alike.
  await page.waitForFunction((busy) => !new RegExp(busy).test(document.getElementById('status-pill')?.textContent ?? ''), BUSY.source, {
    timeout: LIMIT,
  });
  let facts;
  await eventually('the head, the rail and the message box agreeing', LIMIT, async () => {
    facts = await page.evaluate(sessionFacts, 'search-index');
    return facts.pill === 'idle' && /\brail-dot--idle\b/.test(facts.dot) && !/inturn/.test(facts.dot) && !facts.running && !facts.caret;
  }).catch(() => assert.fail(`after the reply: ${JSON.stringify(facts)}`));
  // The line above the turns counts the one that came live.
  const shown = await page.locator('#chat-turns .chat-turn').count();
  assert.match(await page.locator('#chat-window-note').textContent(), new RegExp(`–${shown} of ${shown}$`));
});

walk("a session's chat: a running turn interrupted", async () => {
  await openSession('port-to-rust');
  await sendPrompt('Please walk me through the hashing module, step by step');
  const interrupt = page.locator('.xkr-composer__interrupt');
  await interrupt.waitFor({ state: 'visible', timeout: LIMIT });
  await interrupt.click();
  await interrupt.waitFor({ state: 'hidden', timeout: LIMIT });
  await page.waitForFunction((busy) => !new RegExp(busy).test(document.getElementById('status-pill')?.textContent ?? ''), BUSY.source, {
    timeout: LIMIT,
  });
  // No stale turn-running state stays drawn.
  const stale = await page.evaluate(() => {
    const isDrawn = (el) => {
      const box = el.getBoundingClientRect();
      return box.width > 0 && box.height > 0 && el.checkVisibility({ visibilityProperty: true, opacityProperty: true });
    };
    return [...document.querySelectorAll('#detail *')].some(
      (el) => el.children.length === 0 && /a turn is running|thinking…/i.test(el.textContent) && isDrawn(el),
    );
  });
  assert.equal(stale, false, 'a turn-running line stays after the turn');
});

walk("a session's chat: put to sleep and woken, with no turn sent", async () => {
  await openSession('local-runner');
  const awake = await page.evaluate(sessionFacts, 'local-runner');
  const turns = await page.locator('#chat-turns .chat-turn').count();
  trail.push('click Sleep');
  await page.locator('button:visible:text-is("Sleep")').first().click();
  const wake = page.locator('button:visible:text-is("Wake")').first();
  await wake.waitFor({ timeout: LIMIT });
  // The rail follows at once: the row sleeps, then wakes.
  let facts;
  const railSays = (dot) =>
    eventually(`the rail's row ${dot}`, LIMIT, async () => {
      facts = await page.evaluate(sessionFacts, 'local-runner');
      return facts.dot === dot;
    }).catch(() => assert.fail(`the rail's row is not ${dot}: ${JSON.stringify(facts)}`));
  await railSays('rail-dot--asleep');
  trail.push('click Wake');
  await wake.click();
  await page.locator('button:visible:text-is("Sleep")').first().waitFor({ timeout: LIMIT });
  await railSays('rail-dot--idle');
  // Waking costs nothing and asks nothing of the agent.
  const woken = await page.evaluate(sessionFacts, 'local-runner');
  assert.equal(woken.spent, awake.spent);
  assert.equal(await page.locator('#chat-turns .chat-turn').count(), turns);
  assert.equal(woken.running, false);
});

// Every open page follows the machine: a second window on the Sessions
// page sees the count fall too.
walk("a session's chat: a question answered leaves Needs you on every open page", async () => {
  await openSession('search-schema');
  const asked = await page.evaluate(sessionFacts, 'search-schema');
  assert.equal(asked.waits, true, JSON.stringify(asked));
  await whole.goto(`${rig.base}/tessalines/${studioId}/`);
  await settle(whole);
  const count = needYouCount(asked.needYou);
  assert.equal(needYouCount((await whole.evaluate(sessionFacts, 'search-schema')).needYou), count);
  await sendPrompt('Keep them for 30 days, then drop them.');
  let here;
  let there;
  await eventually('the answer on both pages', LIMIT, async () => {
    here = await page.evaluate(sessionFacts, 'search-schema');
    there = await whole.evaluate(sessionFacts, 'search-schema');
    return (
      !here.waits && needYouCount(here.needYou) === count - 1 && !here.caret && !there.waits && needYouCount(there.needYou) === count - 1
    );
  }).catch(() => assert.fail(`after the answer: here ${JSON.stringify(here)}, there ${JSON.stringify(there)}`));
});

// Each card's Allow once where this view can carry the tool out, else
// Deny; with the last one answered the session no longer needs the person,
// on the rail and in the top bar.
walk("a session's chat: the permission cards answered", async () => {
  await openSession('api-docs');
  const cards = page.locator('#pending-permissions .permission-card');
  await cards.first().waitFor({ timeout: LIMIT });
  const count = needYouCount((await page.evaluate(sessionFacts, 'api-docs')).needYou);
  for (let left = await cards.count(); left > 0; left--) {
    const allow = cards.first().locator('button', { hasText: 'Allow once' });
    const answer = (await allow.isEnabled()) ? allow : cards.first().locator('button', { hasText: 'Deny' });
    trail.push(`click ${await answer.textContent()}`);
    await answer.click();
    await page.waitForFunction((left) => document.querySelectorAll('#pending-permissions .permission-card').length < left, left, {
      timeout: LIMIT,
    });
  }
  let facts;
  await eventually('api-docs out of Needs you', LIMIT, async () => {
    facts = await page.evaluate(sessionFacts, 'api-docs');
    return !facts.waits && needYouCount(facts.needYou) === count - 1;
  }).catch(() => assert.fail(`after the last answer: ${JSON.stringify(facts)}`));
  // The turn the tools held goes on to its end, and every part of the
  // screen says so.
  await eventually('the turn ended on head, rail and message box', LIMIT, async () => {
    facts = await page.evaluate(sessionFacts, 'api-docs');
    return facts.pill === 'idle' && /\brail-dot--idle\b/.test(facts.dot) && !facts.running && !facts.caret;
  }).catch(() => assert.fail(`after the turn: ${JSON.stringify(facts)}`));
});

for (const [words, path] of [
  ['Changes', 'changes'],
  ['Session info', 'info'],
  ['Settings', 'settings'],
  ['Tags', 'tags'],
  ['Voice', 'voice'],
]) {
  walk(`the session's tab ${words}`, () => tab('search-index', words, path));
}

walk('flows: the list', () => topbar('Flows', '/flows'));

walk('flows: a new flow', async () => {
  if (!page.url().endsWith('/flows')) await topbar('Flows', '/flows');
  await clickTo('a[href$="/flows/new"]', (url) => url.pathname.endsWith('/flows/new'));
  await page.fill('#flow-name', 'Walk notes');
  await clickTo('form.flow-new-form button[type=submit]', (url) => !url.pathname.endsWith('/flows/new'));
});

walk("flows: a flow's detail", async () => {
  await topbar('Flows', '/flows');
  await clickTo('a[href$="/flows/flow-triage"]', (url) => url.pathname.endsWith('/flows/flow-triage'));
  await page.locator('svg.flow-dag').first().waitFor({ timeout: LIMIT });
});

walk('flows: the editor', async () => {
  if (!page.url().endsWith('/flows/flow-triage')) {
    await topbar('Flows', '/flows');
    await clickTo('a[href$="/flows/flow-triage"]', (url) => url.pathname.endsWith('/flows/flow-triage'));
  }
  await clickTo('a.btn[href$="/flows/flow-triage/edit"]', (url) => url.pathname.endsWith('/edit'));
  await page.locator('[data-flow-editor][data-state="ready"] .react-flow__node').first().waitFor({ timeout: LIMIT });
});

walk('flows: a run', async () => {
  await topbar('Flows', '/flows');
  await clickTo('a[href$="/flows/flow-review"]', (url) => url.pathname.endsWith('/flows/flow-review'));
  await clickTo('form.flow-run-form button[type=submit]', (url) => /\/runs?\//.test(url.pathname));
});

walk('schedules', () => topbar('Schedules', '/schedules'));
walk('agents', () => topbar('Agents', '/agents'));
walk('accounts', () => topbar('Accounts', '/accounts'));

walk('subscriptions: one added', async () => {
  await topbar('Subscriptions', '/subscriptions');
  trail.push('fill the label and the pasted token', 'click Add');
  await page.fill('#sub-label', 'Walk Max');
  await page.fill('#sub-pasted', PRINTED);
  const added = page.waitForResponse((r) => r.url().endsWith('/subscriptions/_add'), { timeout: LIMIT });
  await page.click('#subscription-add button[type="submit"]');
  assert.equal((await added).status(), 200);
  await page.locator('#subs-list .subs-row:has-text("Walk Max")').waitFor({ timeout: LIMIT });
  assert.equal(new URL(page.url()).pathname, `/tessalines/${studioId}/subscriptions`);
});

walk('settings', () => topbar('Settings', '/settings'));
walk('tags', () => topbar('Tags', '/tags'));

walk('cleanup', async () => {
  await topbar('Sessions', '/');
  await clickTo('a.detail__action:has-text("Clean up")', (url) => url.pathname.endsWith('/sessions/_cleanup'));
});

walk('observe: an outside session found and observed', async () => {
  await topbar('Sessions', '/');
  await page.click('button:has-text("Find sessions")');
  await page.locator('#discover-panel table').waitFor({ timeout: LIMIT });
  await clickTo('#discover-panel tr:has-text("terminal-hotfix") a:has-text("Observe")', (url) => url.pathname.includes('/observe/'));
  await page.locator('#event-log > *').first().waitFor({ timeout: LIMIT });
});

walk(
  'the palette',
  async () => {
    // From the Sessions page, whose own content is clean.
    await topbar('Sessions', '/');
    trail.push('press Control+K', 'type "Clean up"');
    await page.keyboard.press('Control+k');
    await page.locator('#cmd-palette[open]').waitFor({ timeout: LIMIT });
    await page.keyboard.type('Clean up');
    await page.locator('#cmd-results li').first().waitFor({ state: 'visible', timeout: LIMIT });
  },
  { compare: false },
);

walk(
  'the shortcuts dialog',
  async () => {
    if (!(await page.locator('#cmd-palette[open]').count())) {
      await inStudio();
      await page.keyboard.press('Control+k');
      await page.locator('#cmd-palette[open]').waitFor({ timeout: LIMIT });
    }
    trail.push('type "keyboard"', 'press Enter');
    await page.fill('#cmd-palette input', 'keyboard');
    await page.waitForFunction(() => document.querySelectorAll('#cmd-results li').length === 1, null, { timeout: LIMIT });
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('keyboard-shortcuts')?.open === true, null, { timeout: LIMIT });
  },
  { compare: false },
);
