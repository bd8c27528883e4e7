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
import { colourShare } from '../browser/pixels.mjs';
import { WAIT_LIMIT, failures, record } from '../browser/rig.mjs';
import { appAndBrowser, chatPath, eventually, signIn } from './app_rig.mjs';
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
const LIMIT = WAIT_LIMIT;

// The machines write a reply's pieces 25 ms apart rather than 150: every
// turn the walk watches while it runs is held by the world where the walk
// looks at it (replies/hold), and the others are looked at once they end,
// so their pace is only time waited.
const e2e = appAndBrowser('node walk.test.mjs APP WORLD ARTIFACTS', {
  signedIn: true,
  kept: true,
  worldArgs: ['--reply-step-ms', '25'],
});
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
  // The studio's step-by-step reply comes a step of the machine's apart
  // rather than its own slow one: every turn the walk watches while it runs
  // is held there by the world (replies/hold), and the others are looked
  // at once they end.
  await rig.control('/machines/studio/replies/pace', { seeded: false });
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
    const bound = new Promise((done) => setTimeout(() => done(''), LIMIT).unref());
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
  // On a loaded machine the whole load may meet a conversation still being
  // read and draw its loading placeholder, whose script then asks for the
  // pane again; the person's page, drawn a moment before, may have had the
  // conversation at once. The placeholder's script is that late road's
  // alone, not one the person's page should have run.
  const late = (path) => path.endsWith('/islands/part-load.js');
  return {
    scripts: facts.scripts.filter((path) => !late(path)),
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
    // A look that meets a document being replaced (a pane that answered
    // "retry" and is then loaded whole) is no answer: it fails, and with it
    // the wait, which used to leave the first look's answer (a document
    // just begun, no script yet) standing for the page. Such a look is
    // taken again, on the document that replaced it.
    let gone;
    await eventually('the islands mounting', LIMIT, async () => {
      const facts = await page.evaluate(islandFacts).catch(() => undefined);
      if (!facts) return false;
      gone = missing(facts);
      return gone.scripts.length + gone.globals.length + gone.marks.length === 0;
    }).catch(() => {});
    gone ??= missing(await page.evaluate(islandFacts));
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

// The machine list names, beside the machine picked, as many sessions as
// that machine's top bar counts beside Sessions, for each machine.
walk("the machine list: a machine's session count is its top bar's", async () => {
  const machines = (await rig.control('/world')).machines;
  // The studio last: the steps after this one start from its pages.
  for (const name of ['laptop', 'studio']) {
    const id = machines.find((m) => m.name === name).id;
    await clickTo('a.vy-bar-home', (url) => url.pathname === '/tessalines/');
    await clickTo(`a.st-row:has-text("${name}")`, (url) => url.searchParams.get('machine') === id);
    const slot = page.locator("[aria-current='page'] [data-st-count]");
    await page.waitForFunction(() => /\d+ sessions?$/.test(document.querySelector("[aria-current='page'] [data-st-count]")?.textContent ?? ''), null, {
      timeout: LIMIT,
    });
    const listed = Number(/(\d+) sessions?$/.exec(await slot.textContent())[1]);
    await clickTo('a.st-open', (url) => url.pathname === `/tessalines/${id}/`);
    await page.waitForFunction(() => /^\d+$/.test(document.getElementById('topbar-nav-count')?.textContent ?? ''), null, {
      timeout: LIMIT,
    });
    const counted = Number(await page.locator('#topbar-nav-count').textContent());
    assert.equal(listed, counted, `${name}: the machine list says ${listed} sessions, its top bar ${counted}`);
  }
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

// (Its helpers are with the other steps of one set of facts, below.)
walk('one set of facts: the head, the rail and the message box agree while tool requests wait', async () => {
  for (const channel of ['fix-login-redirect', 'api-docs']) {
    await openSession(channel);
    await page.locator('#pending-permissions .permission-card').first().waitFor({ timeout: LIMIT });
    const facts = await followed(`${channel}'s head, rail and box agreeing with cards pending`, channel, Date.now(), factsAgree);
    assert.equal(facts.pill, 'busy', `${channel}: a turn waits on its tool requests: ${JSON.stringify(facts)}`);
    assert.equal(facts.waits, true, JSON.stringify(facts));
  }
});

// The headless form's pages are in a browser, which opens the new windows
// they ask for: the head's pop-out and the rail rows' hover button are
// offered, and the button opens the row's chat in a window of its own. (The
// application's window, which refuses new windows, offers neither:
// window_walk.sh.)
walk("a session's chat: its head and the rail's rows offer a new window", async () => {
  await openSession('release-notes');
  const pop = page.locator('#session-name a.session-pop[data-popout]');
  await pop.waitFor({ state: 'visible', timeout: LIMIT });
  assert.equal(await pop.getAttribute('aria-label'), 'Open release-notes in a new window');
  const row = page.locator('.rail a.rail-row:not(.rail-row--selected):has(.rail-row__name:text-is("port-to-rust"))');
  trail.push('hover the rail row port-to-rust');
  await row.hover();
  const button = page.locator('a.row-pop');
  await button.waitFor({ state: 'visible', timeout: LIMIT });
  assert.equal(await button.getAttribute('aria-label'), 'Open port-to-rust in a new window');
  const hit = await button.evaluate((b) => {
    const box = b.getBoundingClientRect();
    const at = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return { top: !!at && b.contains(at), width: box.width, height: box.height };
  });
  assert.deepEqual(hit, { top: true, width: 30, height: 30 });
  trail.push('click the row button');
  const [opened] = await Promise.all([page.context().waitForEvent('page', { timeout: LIMIT }), button.click()]);
  await opened.waitForURL((url) => url.pathname.endsWith('/sessions/port-to-rust/chat'), { timeout: LIMIT });
  await opened.locator('#composer-input').waitFor({ timeout: LIMIT });
  await opened.close();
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
  // The world holds the reply after its first pieces, so the turn still
  // runs when Interrupt is pressed however loaded the machine is.
  await rig.control('/machines/studio/replies/hold', { hold: true, steps: 3 });
  try {
    await sendPrompt('Please walk me through the hashing module, step by step');
    const interrupt = page.locator('.xkr-composer__interrupt');
    await interrupt.waitFor({ state: 'visible', timeout: LIMIT });
    await interrupt.click();
    await interrupt.waitFor({ state: 'hidden', timeout: LIMIT });
    await page.waitForFunction((busy) => !new RegExp(busy).test(document.getElementById('status-pill')?.textContent ?? ''), BUSY.source, {
      timeout: LIMIT,
    });
  } finally {
    await rig.control('/machines/studio/replies/hold', { hold: false });
  }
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
  // The head's cost comes with the stream's replay, a moment after the chat
  // shows: what waking costs is judged against the figure once it is drawn.
  let awake;
  await eventually("the head's cost", LIMIT, async () => (awake = await page.evaluate(sessionFacts, 'local-runner')).spent !== null);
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

// Which cards this view can carry out (Allow once enabled) and which only
// Deny, by the card's title: a card whose Allow is disabled where it should
// be enabled fails here rather than being denied instead.
const CARD_ANSWERS = [
  { channel: 'fix-login-redirect', title: 'Bash needs permission', allow: true },
  { channel: 'api-docs', title: 'Edit needs permission', allow: true },
  { channel: 'api-docs', title: 'Write needs permission', allow: true },
  { channel: 'api-docs', title: 'Read needs permission', allow: true },
];

async function cardAllowed(card) {
  const title = (await card.locator('h3').first().innerText()).trim();
  const channel = new URL(page.url()).pathname.split('/sessions/')[1]?.split('/')[0];
  const row = CARD_ANSWERS.find((r) => r.channel === channel && r.title === title);
  assert.ok(row, `a card the walk does not know: ${channel}: ${title}`);
  const allow = card.locator('button', { hasText: 'Allow once' });
  assert.equal(await allow.isEnabled(), row.allow, `${channel}: ${title}: Allow once ${row.allow ? 'enabled' : 'disabled'}`);
  assert.ok(await card.locator('button', { hasText: 'Deny' }).isEnabled(), `${channel}: ${title}: Deny enabled`);
  return row.allow;
}

// The cards of a session that goes on asking: each is answerable as the
// table says (none answered, the session keeps asking for later steps).
walk("a session's chat: the waiting Bash card can be allowed", async () => {
  await openSession('fix-login-redirect');
  const cards = page.locator('#pending-permissions .permission-card');
  await cards.first().waitFor({ timeout: LIMIT });
  for (let i = 0; i < (await cards.count()); i++) await cardAllowed(cards.nth(i));
});

// Each card answered as the table says; with the last one answered the
// session no longer needs the person, on the rail and in the top bar.
walk("a session's chat: the permission cards answered", async () => {
  await openSession('api-docs');
  const cards = page.locator('#pending-permissions .permission-card');
  await cards.first().waitFor({ timeout: LIMIT });
  const count = needYouCount((await page.evaluate(sessionFacts, 'api-docs')).needYou);
  for (let left = await cards.count(); left > 0; left--) {
    const card = cards.first();
    const answer = card.locator('button', { hasText: (await cardAllowed(card)) ? 'Allow once' : 'Deny' });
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

// ---- what a chat shows while its turn runs ------------------------------------

// Whether an element is drawn inside the viewport (runs in the page).
function inView(selector) {
  const el = document.querySelector(selector);
  if (!el) return false;
  const box = el.getBoundingClientRect();
  const shown = box.width > 0 && box.height > 0 && el.checkVisibility({ visibilityProperty: true, opacityProperty: true });
  return shown && box.top >= 0 && box.bottom <= window.innerHeight && box.left >= 0 && box.right <= window.innerWidth;
}

// The held cards drawn below the turns (runs in the page): their words,
// their marks, and whether each has a Cancel button that is drawn.
function heldCards() {
  return [...document.querySelectorAll('[data-held-id]')]
    .filter((c) => !c.closest('#sse-landing') && !c.closest('#chat-turns'))
    .map((c) => {
      const cancel = c.querySelector('form button');
      const box = cancel?.getBoundingClientRect();
      return {
        words: c.querySelector('.chat-prompt__text')?.textContent.trim() ?? '',
        mark: c.querySelector('.xkr-message__meta')?.textContent.trim() ?? '',
        cancel: Boolean(box && box.width > 0 && box.height > 0 && cancel.checkVisibility()),
        early: c.hasAttribute('data-held-early'),
      };
    });
}

// The words the newest turn's reply shows so far (runs in the page).
function replySoFar() {
  const turns = [...document.querySelectorAll('#chat-turns .chat-turn')];
  const reply = turns.at(-1)?.querySelector('.xkr-message--assistant .xkr-message__body');
  return reply ? reply.textContent.replace(/\s+/g, ' ').trim() : '';
}

const SLOW_PROMPT = 'Please walk me through the hashing module, step by step';
const HELD_WORDS = 'Then run the tests, please.';

// A message sent while a turn runs waits behind it: its held card, saying
// so and offering Cancel, shows as soon as the machine holds it (the time
// is printed), once; Cancel takes it away.
walk("a session's chat: a message sent during a turn is held with Cancel, and Cancel withdraws it", async () => {
  await openSession('port-to-rust');
  // The world holds its replies after their first pieces, so this turn runs
  // through the held card and the next step's away and back however loaded
  // the machine is; that step lets the hold go.
  await rig.control('/machines/studio/replies/hold', { hold: true, steps: 3 });
  await sendPrompt(SLOW_PROMPT);
  await page.locator('.xkr-composer__interrupt').waitFor({ state: 'visible', timeout: LIMIT });
  const sent = Date.now();
  await sendPrompt(HELD_WORDS);
  let cards;
  await eventually('the held card with Cancel', LIMIT, async () => {
    cards = (await page.evaluate(heldCards)).filter((c) => c.words === HELD_WORDS);
    return cards.length > 0 && cards[0].cancel && cards[0].mark === 'Queued, sends when the current turn ends.';
  }).catch(() => assert.fail(`no held card: ${JSON.stringify(cards)}`));
  console.log(`walk: the held card with Cancel showed ${Date.now() - sent} ms after the send`);
  // The stream's row for it takes the card's place, and makes no second one.
  await eventually("the machine's own held card", LIMIT, async () => {
    cards = (await page.evaluate(heldCards)).filter((c) => c.words === HELD_WORDS);
    return cards.every((c) => !c.early);
  }).catch(() => assert.fail(`the held cards: ${JSON.stringify(cards)}`));
  assert.equal(cards.length, 1, JSON.stringify(cards));
  trail.push('click Cancel');
  await page.locator('[data-held-id] form button').first().click();
  await eventually('the held card gone', LIMIT, async () =>
    (await page.evaluate(heldCards)).every((c) => c.words !== HELD_WORDS),
  ).catch(() => assert.fail(`after Cancel: ${JSON.stringify(cards)}`));
  await page.locator('#composer-input').waitFor({ timeout: LIMIT });
});

// Away and back while the reply is being written: the words so far show at
// once, and the reply's end and Interrupt stay in view as it grows.
walk("a session's chat: back in the middle of a reply, its words so far show", async () => {
  if (!page.url().includes('/sessions/port-to-rust/')) await openSession('port-to-rust');
  const running = await page.locator('.xkr-composer__interrupt').isVisible();
  if (!running) {
    await rig.control('/machines/studio/replies/hold', { hold: true, steps: 3 });
    await sendPrompt(SLOW_PROMPT);
    await page.locator('.xkr-composer__interrupt').waitFor({ state: 'visible', timeout: LIMIT });
  }
  let before = '';
  await eventually('some words of the reply', LIMIT, async () => (before = await page.evaluate(replySoFar)).length > 0);
  await openSession('search-index');
  await openSession('port-to-rust');
  const back = Date.now();
  const interrupt = page.locator('.xkr-composer__interrupt');
  // The words must show while the turn still runs (the world holds it).
  let now = { words: '', running: true };
  await eventually('the words so far', LIMIT, async () => {
    now = { words: await page.evaluate(replySoFar), running: await interrupt.isVisible() };
    return now.words.length >= before.length;
  }).catch(() => assert.fail(`back mid-reply the reply shows "${now.words}", it had "${before}"`));
  assert.ok(now.running, `back mid-reply the turn shows no Interrupt; the reply shows "${now.words}"`);
  console.log(`walk: back mid-reply, the words so far showed ${Date.now() - back} ms after the chat came`);
  assert.ok(now.words.startsWith(before.slice(0, 20)), `shown "${now.words}", before "${before}"`);
  // Let go, the reply grows while the message box and Interrupt stay in view.
  const grown = now.words.length;
  await rig.control('/machines/studio/replies/hold', { hold: false });
  await eventually('the reply growing', LIMIT, async () =>
    (await page.evaluate(replySoFar)).length > grown || !(await interrupt.isVisible()),
  );
  if (await interrupt.isVisible()) assert.ok(await page.evaluate(inView, '.xkr-composer__interrupt'), 'Interrupt out of view');
  await interrupt.waitFor({ state: 'hidden', timeout: LIMIT });
});

// The tools a turn ran stay in its transcript: api-docs' three calls, each
// with the person's decision and its result, in the turn's tool fold, live
// and when the chat is drawn again.
walk("a session's chat: the tools a turn ran stay in its transcript", async () => {
  if (!page.url().includes('/sessions/api-docs/')) await openSession('api-docs');
  const cards = page.locator('#pending-permissions .permission-card');
  for (let left = await cards.count(); left > 0; left--) {
    const allow = cards.first().locator('button', { hasText: 'Allow once' });
    const answer = (await allow.isEnabled()) ? allow : cards.first().locator('button', { hasText: 'Deny' });
    trail.push(`click ${await answer.textContent()}`);
    await answer.click();
    await page.waitForFunction((n) => document.querySelectorAll('#pending-permissions .permission-card').length < n, left, {
      timeout: LIMIT,
    });
  }
  const fold = '#chat-turns .chat-turn:last-child .chat-tools';
  const trace = async () => {
    await page.locator(`${fold} > summary`).waitFor({ state: 'visible', timeout: LIMIT });
    if (!(await page.locator(fold).evaluate((d) => d.open))) {
      trail.push('open the tool fold');
      await page.click(`${fold} > summary`);
    }
    return page.evaluate((sel) => {
      const d = document.querySelector(sel);
      const drawn = (el) => el.getBoundingClientRect().height > 0 && el.checkVisibility();
      return {
        line: d.querySelector('summary').textContent.trim(),
        calls: [...d.querySelectorAll('[data-tool-call]')].filter(drawn).map((e) => e.getAttribute('data-tool-name')),
        results: new Set([...d.querySelectorAll('[data-tool-result]')].filter(drawn).map((e) => e.getAttribute('data-tool-result'))).size,
        decisions: [...d.querySelectorAll('.event__permission')].filter(drawn).map((e) => e.getAttribute('data-permission-action')),
        titles: [...d.querySelectorAll('[data-tool-result] .event__tool-result-label')]
          .filter(drawn)
          .map((e) => e.textContent.trim()),
        // Every row of the fold opened, as a person reads it: the calls with
        // their waits, the results with their output, the decisions.
        words: (() => {
          const shut = [...d.querySelectorAll('details:not([open])')];
          shut.forEach((x) => (x.open = true));
          const text = d.innerText.replace(/\s+/g, ' ').trim();
          shut.forEach((x) => (x.open = false));
          return text;
        })(),
        footer: (d.closest('.turn-card')?.querySelector('.xkr-message--assistant .xkr-message__actions')?.innerText ?? '')
          .replace(/\s+/g, ' ')
          .trim(),
      };
    }, fold);
  };
  const complete = (t) => t.calls.length === 3 && t.results === 3 && t.decisions.length >= 3;
  let live;
  await eventually('the calls, decisions and results', LIMIT, async () => complete((live = await trace())))
    .catch(() => assert.fail(`the turn's tools: ${JSON.stringify(live)}`));
  assert.deepEqual(live.calls.sort(), ['Edit', 'Read', 'Write']);
  assert.equal(live.line, '3 tool calls');
  // Each result is titled with its call while the turn is watched live, as
  // when the chat is drawn again.
  assert.ok(live.titles.length > 0 && !live.titles.includes('Tool result'), `live titles: ${JSON.stringify(live.titles)}`);
  // Once the turn is over, its reply's footer is drawn live too.
  await page.waitForFunction((sel) => !!document.querySelector(sel)?.closest('.turn-card')?.querySelector('.chat-turn__anchor'), fold, {
    timeout: LIMIT,
  });
  live = await trace();
  assert.match(live.footer, /fork from here .* turn \d+$/);
  await openSession('search-index');
  await openSession('api-docs');
  const again = await trace();
  assert.ok(complete(again), `drawn again: ${JSON.stringify(again)}`);
  assert.deepEqual(again.calls.sort(), [...live.calls].sort());
  assert.deepEqual([...new Set(again.decisions)].sort(), [...new Set(live.decisions)].sort());
  assert.deepEqual([...new Set(again.titles)].sort(), [...new Set(live.titles)].sort());
  // Watched live, the turn reads as it does drawn again, word for word, its
  // footer included.
  assert.equal(again.words, live.words);
  assert.equal(again.footer, live.footer);
});

// A chat of several turns opens at its newest turn with the message box in
// view. port-to-rust is made long enough to need scrolling first (a short
// prompt's reply comes in a second or two), then reached again by clicking.
function chatLength() {
  const pane = document.querySelector('#chat-turns')?.closest('.session-pane');
  let sc = pane?.parentElement;
  while (sc && !/auto|scroll/.test(getComputedStyle(sc).overflowY)) sc = sc.parentElement;
  sc ??= document.scrollingElement;
  return { turns: document.querySelectorAll('#chat-turns .chat-turn').length, over: sc.scrollHeight - sc.clientHeight };
}

walk("a session's chat: a long chat opens at its newest turn with the box in view", async () => {
  if (!page.url().includes('/sessions/port-to-rust/')) await openSession('port-to-rust');
  const interrupt = page.locator('.xkr-composer__interrupt');
  await interrupt.waitFor({ state: 'hidden', timeout: LIMIT });
  for (let sent = 0; (await page.evaluate(chatLength)).over < 300 && sent < 6; sent++) {
    const had = (await page.evaluate(chatLength)).turns;
    await sendPrompt(`One more check, number ${sent + 1}.`);
    // Its reply is in and the turn is over.
    await page.waitForFunction(
      ({ had, busy }) => {
        const turns = document.querySelectorAll('#chat-turns .chat-turn');
        const reply = turns[turns.length - 1]?.querySelector('.chat-reply__text');
        return turns.length > had && reply && !new RegExp(busy).test(document.getElementById('status-pill')?.textContent ?? '');
      },
      { had, busy: BUSY.source },
      { timeout: LIMIT },
    );
  }
  const long = await page.evaluate(chatLength);
  assert.ok(long.over >= 300, `the chat is not longer than the window: ${JSON.stringify(long)}`);
  await openSession('search-index');
  await openSession('port-to-rust');
  await eventually('the message box in view', LIMIT, () => page.evaluate(inView, '#composer-input')).catch(async () =>
    assert.fail(`the box at ${JSON.stringify(await page.locator('#composer-input').boundingBox())}`),
  );
  const newest = await page.locator('#chat-turns .chat-turn').last().boundingBox();
  assert.ok(newest && newest.y < 900 && newest.y + newest.height > 0, `the newest turn at ${JSON.stringify(newest)}`);
});

// ---- a request for approval in a long chat -----------------------------------
//
// A tool request that comes while the person reads the end of a chat longer
// than the window: what is asked, and its Allow once and Deny, are on
// screen without a scroll, wherever the page draws them, Allow once drawn
// in the page's primary colour in both schemes; pressed where it is drawn,
// it answers the request and the turn goes on to its end.

// What of the request the person sees (runs in the page): for the title,
// the asked command and each answer, whether one element showing it lies
// inside the window, drawn (a size, not hidden or transparent) and hit at
// its centre; with the box of the Allow once that is.
function requestInView({ title, asked }) {
  const seen = (el) => {
    const box = el.getBoundingClientRect();
    if (box.width <= 0 || box.height <= 0) return null;
    if (box.top < 0 || box.left < 0 || box.bottom > window.innerHeight || box.right > window.innerWidth) return null;
    if (getComputedStyle(el).visibility !== 'visible' || !el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) return null;
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return el.contains(hit) ? { x: box.left, y: box.top, width: box.width, height: box.height } : null;
  };
  const content = document.querySelector('#detail') ?? document.body;
  const showing = (words, selector = '*') =>
    [...content.querySelectorAll(selector)]
      .filter((el) => el.textContent.trim() === words)
      .map(seen)
      .find(Boolean) ?? null;
  return {
    title: Boolean(showing(title)),
    asked: Boolean(showing(asked)),
    allow: showing('Allow once', 'button:not(:disabled)'),
    deny: Boolean(showing('Deny', 'button:not(:disabled)')),
  };
}

// Where the person reading the chat is (runs in the page): how far its
// scroller is from the chat's end, and whether the message box lies inside
// the window, drawn and hit at its centre.
function chatEnd() {
  const pane = document.querySelector('#chat-turns')?.closest('.session-pane');
  let sc = pane?.parentElement;
  while (sc && !/auto|scroll/.test(getComputedStyle(sc).overflowY)) sc = sc.parentElement;
  sc ??= document.scrollingElement;
  const input = document.getElementById('composer-input');
  const box = input?.getBoundingClientRect();
  const hit = box && document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  return {
    fromEnd: Math.round(sc.scrollHeight - sc.scrollTop - sc.clientHeight),
    box: Boolean(box && box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight && input.contains(hit)),
  };
}
const frames = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

walk('a request for approval: in a long chat, what is asked and its answers are on screen', async () => {
  if (!page.url().includes('/sessions/port-to-rust/')) await openSession('port-to-rust');
  await page.locator('.xkr-composer__interrupt').waitFor({ state: 'hidden', timeout: LIMIT });
  // Longer than the window, by short prompts if it is not yet.
  for (let sent = 0; (await page.evaluate(chatLength)).over < 300 && sent < 6; sent++) {
    const had = (await page.evaluate(chatLength)).turns;
    await sendPrompt(`A check before the request, number ${sent + 1}.`);
    await page.waitForFunction(
      ({ had, busy }) =>
        document.querySelectorAll('#chat-turns .chat-turn').length > had &&
        !new RegExp(busy).test(document.getElementById('status-pill')?.textContent ?? ''),
      { had, busy: BUSY.source },
      { timeout: LIMIT },
    );
  }
  assert.ok((await page.evaluate(chatLength)).over >= 300, 'the chat is not longer than the window');
  const request = { title: 'Bash needs permission', asked: 'npm test' };
  await frames();
  assert.deepEqual(await page.evaluate(chatEnd), { fromEnd: 0, box: true }, 'before the request, the person reads the end');
  const sent = Date.now();
  await sendPrompt('Ask for my approval before you touch the build files.');
  await page.locator('#pending-permissions .permission-card').first().waitFor({ state: 'attached', timeout: LIMIT });
  let seen;
  await eventually('the request and its answers on screen', LIMIT, async () => {
    seen = await page.evaluate(requestInView, request);
    return seen.title && seen.asked && seen.allow && seen.deny;
  }).catch(() => assert.fail(`on screen of the request: ${JSON.stringify(seen)}`));
  console.log(`walk: the request and its answers were on screen ${Date.now() - sent} ms after the send`);
  // The head's card stands above the view: this is the long chat's case.
  const card = await page.locator('#pending-permissions .permission-card h3').first().boundingBox();
  assert.ok(!card || card.y + card.height <= 0 || card.y >= 900, `the card's title is in view (${JSON.stringify(card)}): the chat is not long`);
  // The person, who scrolled nothing, still reads the end: the turn below,
  // the card above and the bar by the box pushed the box out of nothing.
  await frames();
  assert.deepEqual(await page.evaluate(chatEnd), { fromEnd: 0, box: true }, 'while the request shows, the chat keeps its end');
  for (const colorScheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme });
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    const allow = (await page.evaluate(requestInView, request)).allow;
    const share = await colourShare(page, allow, 'var(--primary)');
    assert.ok(share > 0.3, `${colorScheme}: Allow once is ${Math.round(share * 100)}% the primary colour`);
  }
  await page.emulateMedia({ colorScheme: 'light' });
  await screenshots('a-request-for-approval-asked');
  // What shows the request, as it shows: every class with its rule, no
  // words run together.
  const unruled = await page.evaluate(audit, { hooks: [...HOOKS], defaultLinks: [], classesOnly: true, drawings: LIBRARY_DRAWINGS });
  assert.deepEqual([...unruled, ...(await page.evaluate(runTogether))], [], 'while the request shows');
  // Pressed at its centre where it is drawn: the request is answered, and
  // the turn goes on to its end.
  const allow = (await page.evaluate(requestInView, request)).allow;
  trail.push('click Allow once');
  await page.mouse.click(allow.x + allow.width / 2, allow.y + allow.height / 2);
  await page.waitForFunction(() => !document.querySelector('#pending-permissions .permission-card'), null, { timeout: LIMIT });
  await page.waitForFunction((busy) => !new RegExp(busy).test(document.getElementById('status-pill')?.textContent ?? ''), BUSY.source, {
    timeout: LIMIT,
  });
  const after = await page.evaluate(requestInView, request);
  assert.deepEqual({ title: after.title, allow: after.allow, deny: after.deny }, { title: false, allow: null, deny: false });
  // The card and the bar gone, the reply in: the end and the box in view.
  await frames();
  assert.deepEqual(await page.evaluate(chatEnd), { fromEnd: 0, box: true }, 'once the request is answered, the chat keeps its end');
});

// ---- what the person types is kept ------------------------------------------------
//
// A draft typed in search-index's message box stays there whatever the page
// does: a move away and back by the rail, a reload, a held message's Cancel
// (in place: no page load, the chat not blanked) and a rename on the
// machine, which the page follows to the new name. Each step types its own
// draft and asserts what the box shows.

const DRAFT_CHANNEL = 'search-index';
const DRAFT_RENAMED = 'index-search';

// The message box as the person sees it (runs in the page): its words and
// whether it is drawn.
function draftBox() {
  const box = document.getElementById('composer-input');
  if (!box) return { words: null, drawn: false };
  const r = box.getBoundingClientRect();
  return { words: box.value, drawn: r.width > 0 && r.height > 0 && box.checkVisibility({ visibilityProperty: true }) };
}

// Types a draft into the box key by key, as a person does.
async function typeDraft(words) {
  trail.push(`type "${words}"`);
  const box = page.locator('#composer-input');
  await box.click();
  await box.press('Control+a');
  await box.press('Delete');
  await box.pressSequentially(words);
  assert.equal((await page.evaluate(draftBox)).words, words);
}

// Waits until the box shows the draft, lets the page settle (a fresh pane
// may follow the kept copy of a chat) and asserts it still does.
async function boxShows(words, when) {
  let seen;
  await eventually(`the draft ${when}`, LIMIT, async () => {
    seen = await page.evaluate(draftBox).catch(() => null);
    return seen?.drawn && seen.words === words;
  }).catch(() => assert.fail(`${when} the box shows ${JSON.stringify(seen)}, not "${words}"`));
  await settle();
  seen = await page.evaluate(draftBox);
  assert.deepEqual(seen, { words, drawn: true }, `${when}, once the page settled`);
}

async function inDraftChannel() {
  if (!page.url().includes(`/sessions/${DRAFT_CHANNEL}/`)) await openSession(DRAFT_CHANNEL);
}

walk("a session's chat: a draft stays over a move away and back by the rail", async () => {
  await inDraftChannel();
  const words = 'A draft that waits while I look elsewhere';
  await typeDraft(words);
  await openSession('local-runner');
  assert.equal((await page.evaluate(draftBox)).words, '', "local-runner's box shows search-index's draft");
  await openSession(DRAFT_CHANNEL);
  await boxShows(words, 'back by the rail');
});

walk("a session's chat: a draft stays over a reload", async () => {
  await inDraftChannel();
  const words = 'A draft that outlives a reload';
  await typeDraft(words);
  trail.push('reload');
  await page.reload();
  await boxShows(words, 'after the reload');
});

walk("a session's chat: Cancel of a held message works in place and keeps the draft", async () => {
  await inDraftChannel();
  await rig.control('/machines/studio/replies/hold', { hold: true, steps: 3 });
  try {
    await sendPrompt(SLOW_PROMPT);
    await page.locator('.xkr-composer__interrupt').waitFor({ state: 'visible', timeout: LIMIT });
    const held = 'Then tidy the headings, please.';
    await sendPrompt(held);
    await eventually('the held card with Cancel', LIMIT, async () =>
      (await page.evaluate(heldCards)).some((c) => c.words === held && c.cancel),
    ).catch(async () => assert.fail(`no held card: ${JSON.stringify(await page.evaluate(heldCards))}`));
    // The machine's own card takes the early one's place: Cancel is
    // pressed on the card that stays.
    await eventually("the machine's held card", LIMIT, async () =>
      (await page.evaluate(heldCards)).some((c) => c.words === held && !c.early),
    ).catch(() => {});
    const words = 'The next message, still being written';
    await typeDraft(words);
    const turns = await page.locator('#chat-turns .chat-turn').count();
    // A page load would take the mark away.
    await page.evaluate(() => (window.draftWalkMark = 'kept'));
    trail.push('click Cancel');
    const cancelled = page.waitForResponse((r) => /\/_queued\/[^/]+\/_cancel$/.test(new URL(r.url()).pathname), {
      timeout: LIMIT,
    });
    await page.locator('[data-held-id]:has(.chat-prompt__text) form button', { hasText: 'Cancel' }).first().click();
    assert.equal((await cancelled).status(), 204);
    await eventually('the held card gone', LIMIT, async () =>
      (await page.evaluate(heldCards)).every((c) => c.words !== held),
    ).catch(async () => assert.fail(`after Cancel: ${JSON.stringify(await page.evaluate(heldCards))}`));
    assert.equal(await page.evaluate(() => window.draftWalkMark), 'kept', 'Cancel loaded a page');
    assert.ok((await page.locator('#chat-turns .chat-turn').count()) >= turns, 'Cancel blanked the chat');
    assert.ok(await page.locator('#chat-turns .chat-turn').last().isVisible(), 'the newest turn is not drawn after Cancel');
    await boxShows(words, 'after Cancel');
    assert.equal(await page.evaluate(() => window.draftWalkMark), 'kept', 'the page loaded after Cancel');
  } finally {
    await rig.control('/machines/studio/replies/hold', { hold: false });
  }
  await page.locator('.xkr-composer__interrupt').waitFor({ state: 'hidden', timeout: LIMIT });
});

walk("a session's chat: a draft follows the session's rename on the machine", async () => {
  await inDraftChannel();
  const words = 'A draft that keeps up with a new name';
  await typeDraft(words);
  // Renamed on the machine, as from another device: the page follows the
  // session to its new name, and the draft with it; and back again.
  for (const [from, to] of [
    [DRAFT_CHANNEL, DRAFT_RENAMED],
    [DRAFT_RENAMED, DRAFT_CHANNEL],
  ]) {
    trail.push(`the machine renames ${from} to ${to}`);
    await rig.control(`/machines/studio/sessions/${from}/rename`, { to });
    await page.waitForURL((url) => url.pathname.startsWith(`/tessalines/${studioId}/sessions/${to}/`), { timeout: LIMIT });
    await page.locator('#composer-input').waitFor({ timeout: LIMIT });
    await boxShows(words, `after the rename to ${to}`);
  }
  // Sent, the draft is gone: the box is empty on the next drawing.
  trail.push('click Send');
  await page.click('.xkr-composer__send');
  await eventually('the box emptied by the send', LIMIT, async () => (await page.evaluate(draftBox)).words === '');
  // Its turn, with the reply, to its end.
  await page.waitForFunction(
    ({ words, busy }) => {
      const turn = [...document.querySelectorAll('#chat-turns .chat-turn')].at(-1);
      return (
        turn?.textContent.includes(words) &&
        turn.querySelector('.chat-reply__text') &&
        !new RegExp(busy).test(document.getElementById('status-pill')?.textContent ?? '') &&
        !document.querySelector('.xkr-composer__interrupt')
      );
    },
    { words, busy: BUSY.source },
    { timeout: LIMIT },
  );
  await openSession('local-runner');
  await openSession(DRAFT_CHANNEL);
  await settle();
  assert.equal((await page.evaluate(draftBox)).words, '', 'a sent draft came back');
});

// ---- one set of facts per session ---------------------------------------------
//
// The head's pill, the rail's row and the message box say the same of a
// session, follow it live, and the rail marks the session on screen. Each
// wait guards only against "never"; how long each follow took is printed.

// Whether the head's pill, the rail's dot and the message box say the same
// (facts from `sessionFacts`): a busy pill goes with a busy dot and a box of
// a running turn, an idle or sleeping one with an idle or asleep dot and a
// box at rest.
function factsAgree(facts) {
  const dot = facts.dot ?? '';
  if (facts.pill === 'busy') return /\brail-dot--inturn\b/.test(dot) && facts.running;
  if (facts.pill === 'idle') return /\brail-dot--idle\b/.test(dot) && !facts.running;
  if (facts.pill === 'sleeping') return /\brail-dot--asleep\b/.test(dot) && !facts.running;
  return false;
}

// Waits until `holds` accepts the session's facts; answers how long that took
// from `since` (ms) and prints it.
async function followed(what, channel, since, holds) {
  let facts;
  let unread;
  await eventually(what, LIMIT, async () => {
    // A Sleep or Wake posted as a form loads the page again, and a look
    // taken as the old document goes has no page to read: look again.
    try {
      facts = await page.evaluate(sessionFacts, channel);
    } catch (e) {
      unread = e;
      return false;
    }
    return holds(facts);
  }).catch(() => assert.fail(`${what}: ${JSON.stringify(facts)}${unread ? ` (the last look failed: ${unread.message})` : ''}`));
  const took = Date.now() - since;
  console.log(`# followed: ${what} in ${took} ms`);
  return facts;
}

// The rail's rows marked as the current one (runs in the page).
function currentRows() {
  return [...document.querySelectorAll('.rail a.rail-row')]
    .filter((a) => a.classList.contains('rail-row--selected') || a.getAttribute('aria-current') === 'page')
    .map((a) => a.querySelector('.rail-row__name')?.textContent ?? a.getAttribute('href'));
}

// Asserts which rows the rail marks as current.
async function currentIs(rows, when) {
  const marked = await page.evaluate(currentRows);
  assert.deepEqual(marked, rows, `${when} the rail marks ${JSON.stringify(marked)}`);
}

// The rail asks for its rows again, as it does when the machine's list
// changes (the watch's refreshRail), and the answer settles.
async function railRefreshed() {
  // The person's pointer has left the rail (the rail holds its requests
  // while it is read).
  await page.mouse.move(900, 600);
  const answered = page.waitForResponse((r) => new URL(r.url()).pathname.endsWith('/sessions/_rows'), { timeout: LIMIT });
  await page.evaluate(() => window.htmx.trigger(document.getElementById('rail-groups'), 'refreshRail'));
  await answered;
  await page.waitForFunction(() => !document.querySelector('#rail-groups.htmx-request'), null, { timeout: LIMIT });
}

walk("one set of facts: Sleep and Wake reach the head's pill with the rail and the box", async () => {
  await openSession('release-notes');
  await followed("release-notes's head, rail and box agreeing", 'release-notes', Date.now(), factsAgree);
  trail.push('click Sleep');
  let since = Date.now();
  await page.locator('button:visible:text-is("Sleep")').first().click();
  await followed('the pill, rail and box asleep after Sleep', 'release-notes', since, (f) => f.pill === 'sleeping' && factsAgree(f));
  const wake = page.locator('button:visible:text-is("Wake")').first();
  await wake.waitFor({ timeout: LIMIT });
  trail.push('click Wake');
  since = Date.now();
  await wake.click();
  await followed('the pill, rail and box idle after Wake', 'release-notes', since, (f) => f.pill === 'idle' && factsAgree(f));
  await page.locator('button:visible:text-is("Sleep")').first().waitFor({ timeout: LIMIT });
  // A reply: once the turn has ended all three say so.
  const before = await page.evaluate(sessionFacts, 'release-notes');
  since = Date.now();
  await sendPrompt('Is the changelog for this release complete?');
  await followed('the pill, rail and box idle after a reply', 'release-notes', since, (f) => f.spent !== before.spent && f.pill === 'idle' && factsAgree(f) && !f.caret);
});

walk("one set of facts: the rail's current row is the session on screen after every move and refresh", async () => {
  for (const channel of ['port-to-rust', 'search-index', 'fix-login-redirect']) {
    await openSession(channel);
    await currentIs([channel], `after the move to ${channel}`);
    await railRefreshed();
    await currentIs([channel], `after the rail's refresh on ${channel}`);
  }
  // Answering a card changes the list: the rail drawn again still marks the
  // session on screen.
  const card = page.locator('#pending-permissions .permission-card').first();
  if (await card.count()) {
    const allow = card.locator('button', { hasText: 'Allow once' });
    const answer = (await allow.isEnabled()) ? allow : card.locator('button', { hasText: 'Deny' });
    trail.push(`click ${await answer.textContent()}`);
    await answer.click();
    await followed('fix-login-redirect out of Needs you', 'fix-login-redirect', Date.now(), (f) => !f.waits);
    await railRefreshed();
    await currentIs(['fix-login-redirect'], 'after the answer');
  }
  // Off a session page no row is current, also after a refresh.
  await topbar('Sessions', '/');
  await currentIs([], 'on the Sessions overview');
  await railRefreshed();
  await currentIs([], "after the rail's refresh on the Sessions overview");
});

// The Sessions overview's figures and recent rows, the top bar's count and
// the rail's Needs you count (runs in the page).
function overviewFacts() {
  const words = (el) => (el?.innerText ?? '').replace(/\s+/g, ' ').trim();
  return {
    figures: words(document.querySelector('.overview')),
    recent: [...document.querySelectorAll('.overview__recent li')].map(
      (li) => `${words(li.querySelector('.overview__name'))}: ${words(li.querySelector('.overview__activity')).split(' · ')[0]}`,
    ),
    needYou: document.querySelector('.topbar__stats a.topbar__crumb')?.textContent.trim() ?? '',
    railNeeds: document.querySelector('#rail-needs-you .rail-group__count')?.textContent.trim() ?? '0',
  };
}

walk('one set of facts: a second page on the Sessions overview shows the counts of the first', async () => {
  await whole.goto(`${rig.base}/tessalines/${studioId}/`);
  await settle(whole);
  await topbar('Sessions', '/');
  // The two were drawn a moment apart, and a turn that ended in between
  // reaches each page's figures as its rail takes the changed list.
  let first;
  let second;
  await eventually('both pages drawn from the same list', LIMIT, async () => {
    first = await page.evaluate(overviewFacts);
    second = await whole.evaluate(overviewFacts);
    return JSON.stringify(first) === JSON.stringify(second);
  }).catch(() => assert.deepEqual(second, first, 'both pages drawn from the same list'));
  // A change made on the first page: an idle session put to sleep.
  await openSession('local-runner');
  trail.push('click Sleep');
  const since = Date.now();
  await page.locator('button:visible:text-is("Sleep")').first().click();
  await page.locator('button:visible:text-is("Wake")').first().waitFor({ timeout: LIMIT });
  await topbar('Sessions', '/');
  let here;
  let there;
  await eventually('the second page following the first', LIMIT, async () => {
    here = await page.evaluate(overviewFacts);
    there = await whole.evaluate(overviewFacts);
    return here.figures !== first.figures && JSON.stringify(here) === JSON.stringify(there);
  }).catch(() => assert.fail(`here ${JSON.stringify(here)}, there ${JSON.stringify(there)}, before ${JSON.stringify(first)}`));
  console.log(`# followed: the second page's Sessions overview in ${Date.now() - since} ms`);
  // Each page agrees with itself: its figures, its top bar and its rail.
  for (const facts of [here, there]) {
    const needs = Number(/^(\d+) need/.exec(facts.figures)?.[1] ?? 0);
    assert.equal(needYouCount(facts.needYou), needs, JSON.stringify(facts));
    assert.equal(Number(facts.railNeeds), needs, JSON.stringify(facts));
  }
  // local-runner is woken again for the steps after this one.
  await openSession('local-runner');
  trail.push('click Wake');
  await page.locator('button:visible:text-is("Wake")').first().click();
  await page.locator('button:visible:text-is("Sleep")').first().waitFor({ timeout: LIMIT });
});

// ---- one page, one state: every part of a page follows its own events ----------
//
// On a session's page its own stream brings the session's change first:
// the page's rail row and the top bar's counts follow from that event, not
// from the machine's list watch. The watch is held for these steps (the
// world announces nothing on it while held), so only the page's own events
// can move the rail: the page's fallback poll, once a minute while the
// watch holds, would move it too, so these waits are kept well under a
// minute (a guard against "never", not a measure). How far the rail trailed
// the head is printed; bench/live_latency.mjs times it.
const OWN_LIMIT = 30_000;

// The wall time once the page shows `holds` (runs in the page, every frame).
const shownAt = (p, holds, arg, timeout = LIMIT) =>
  p.waitForFunction(holds, arg, { polling: 'raf', timeout }).then((handle) => handle.jsonValue());
// The head shows a card (or none), in the page's time.
function headCard({ cards }) {
  const n = document.querySelectorAll('#pending-permissions .permission-card').length;
  return (cards ? n > 0 : n === 0) ? Date.now() : false;
}
// The rail lists the session under Needs you (or not) and the top bar
// counts `count` sessions that need the person, in the page's time.
function railWaits({ channel, waits, count }) {
  const row = [...document.querySelectorAll('#rail-needs-you a.rail-row')].find(
    (a) => a.querySelector('.rail-row__name')?.textContent === channel,
  );
  const words = document.querySelector('.topbar__stats a.topbar__crumb')?.textContent.trim() ?? '';
  const need = Number(/^(\d+) needs? you$/.exec(words)?.[1] ?? 0);
  return Boolean(row) === waits && need === count ? Date.now() : false;
}

async function watchHeld(held) {
  await rig.control('/machines/studio/watch/hold', { hold: held });
}

walk("one page, one state: a session's own rail and counts follow its request and its answer", async () => {
  const channel = 'release-notes';
  await openSession(channel);
  await page.mouse.move(900, 600);
  const before = await page.evaluate(sessionFacts, channel);
  assert.equal(before.waits, false, JSON.stringify(before));
  const count = needYouCount(before.needYou);
  await watchHeld(true);
  try {
    // A request: the head's card, then the rail and the counts.
    let card = shownAt(page, headCard, { cards: true });
    let rail = shownAt(page, railWaits, { channel, waits: true, count: count + 1 }, OWN_LIMIT);
    await sendPrompt('Ask my permission before you touch the index, please.');
    const [carded, railed] = await Promise.all([card, rail]).catch(async (e) => {
      assert.fail(`after the request: ${JSON.stringify(await page.evaluate(sessionFacts, channel))} (${firstLines(e)})`);
    });
    console.log(`# followed: the own rail and counts after a request, ${railed - carded} ms after the head's card`);
    // An answer: the card goes from the head, then the rail and the counts.
    const deny = page.locator('#pending-permissions .permission-card').first().locator('button', { hasText: 'Deny' });
    card = shownAt(page, headCard, { cards: false });
    rail = shownAt(page, railWaits, { channel, waits: false, count }, OWN_LIMIT);
    trail.push('click Deny');
    await deny.click();
    const [gone, left] = await Promise.all([card, rail]).catch(async (e) => {
      assert.fail(`after the answer: ${JSON.stringify(await page.evaluate(sessionFacts, channel))} (${firstLines(e)})`);
    });
    console.log(`# followed: the own rail and counts after an answer, ${left - gone} ms after the head's`);
  } finally {
    await watchHeld(false);
  }
  // The turn the denial ended comes to rest on every part of the page.
  await followed(`${channel} at rest after the denial`, channel, Date.now(), (f) => f.pill === 'idle' && factsAgree(f));
  // The Sessions overview counts what the rail and the top bar count.
  await topbar('Sessions', '/');
  const overview = await page.evaluate(overviewFacts);
  assert.equal(needYouCount(overview.needYou), count, JSON.stringify(overview));
});

// The Clean up page's figures of the list of a page in another tab
// (runs in the page): its summary, its "more sessions" line and its rows.
function cleanupSays() {
  const words = (el) => (el?.textContent ?? '').replace(/\s+/g, ' ').trim();
  return {
    summary: words(document.querySelector('#cleanup-list .cleanup__summary')),
    more: words(document.querySelector('#cleanup-list .cleanup__hidden')),
    rows: [...document.querySelectorAll('#cleanup-list input[data-cleanup-row]')].map((i) => i.value).sort(),
  };
}

// A Sleep clicked in one tab: another tab on another page (the Sessions
// overview) and one on Clean up follow it, the "more sessions" line among
// them; and they follow the Wake back.
walk('one page, one state: other tabs and Clean up follow a Sleep', async () => {
  const context = page.context();
  const overview = await context.newPage();
  const cleanup = await context.newPage();
  try {
    await overview.goto(`${rig.base}/tessalines/${studioId}/`);
    await settle(overview);
    await cleanup.goto(`${rig.base}/tessalines/${studioId}/`);
    await cleanup.locator('a.detail__action:has-text("Clean up")').first().click();
    await cleanup.waitForURL((url) => url.pathname.endsWith('/sessions/_cleanup'), { timeout: LIMIT });
    await settle(cleanup);
    await openSession('local-runner');
    for (const [button, dot, next] of [
      ['Sleep', 'rail-dot--asleep', 'Wake'],
      ['Wake', 'rail-dot--idle', 'Sleep'],
    ]) {
      const had = await cleanup.evaluate(cleanupSays);
      const rowIs = ({ channel, dot }) => {
        const row = [...document.querySelectorAll('a.rail-row')].find((a) => a.querySelector('.rail-row__name')?.textContent === channel);
        return row?.querySelector('.rail-dot')?.classList.contains(dot) ? Date.now() : false;
      };
      const there = shownAt(overview, rowIs, { channel: 'local-runner', dot });
      const listed = shownAt(cleanup, (had) => {
        const words = (el) => (el?.textContent ?? '').replace(/\s+/g, ' ').trim();
        return words(document.querySelector('#cleanup-list .cleanup__hidden')) !== had.more ||
          words(document.querySelector('#cleanup-list .cleanup__summary')) !== had.summary
          ? Date.now()
          : false;
      }, had);
      trail.push(`click ${button}`);
      const since = Date.now();
      await page.locator(`button:visible:text-is("${button}")`).first().click();
      const [other, cleaned] = await Promise.all([there, listed]).catch(async (e) => {
        assert.fail(`after ${button}: Clean up ${JSON.stringify(await cleanup.evaluate(cleanupSays))}, before ${JSON.stringify(had)} (${firstLines(e)})`);
      });
      console.log(`# followed: another tab's rail after ${button} in ${other - since} ms, Clean up in ${cleaned - since} ms`);
      const now = await cleanup.evaluate(cleanupSays);
      // The session sleeps less than the filter's days: it moves the line.
      assert.notEqual(now.more, had.more, JSON.stringify({ had, now }));
      await page.locator(`button:visible:text-is("${next}")`).first().waitFor({ timeout: LIMIT });
    }
    // What Clean up shows is what it draws afresh.
    const followedList = await cleanup.evaluate(cleanupSays);
    await cleanup.reload();
    await settle(cleanup);
    assert.deepEqual(await cleanup.evaluate(cleanupSays), followedList);
  } finally {
    await overview.close();
    await cleanup.close();
  }
});

// Sign out in one tab: the other tabs of the browser, the walk's own page
// among them, show the sign-in page by themselves (each only asks the
// sign-in page, which changes nothing); then the person signs in again and
// opens the chat they were on once more.
walk('one page, one state: other tabs follow a sign-out', async () => {
  const context = page.context();
  const actor = await context.newPage();
  const chat = await context.newPage();
  const was = new URL(page.url()).pathname.split('/sessions/')[1]?.split('/')[0] ?? 'local-runner';
  await page.mouse.move(900, 600);
  // A conversation that stays 5 s looks ahead at recent sessions' panes,
  // at most 12 in any 10 minutes as the tab's session storage counts them.
  // A look that falls between the sign-out and the sign-in page telling
  // the other tabs is refused (401) by chance of timing. This step is about
  // what the tabs do after a sign-out: the walk's page spends its
  // allowance for it, and has it back once it is signed in again.
  const AHEAD = 'tessaline.pane.ahead';
  const allowance = await page.evaluate((key) => {
    const was = sessionStorage.getItem(key);
    sessionStorage.setItem(key, JSON.stringify(Array.from({ length: 12 }, () => Date.now())));
    return was;
  }, AHEAD);
  try {
    await chat.goto(`${rig.base}${chatPath(studioId, 'release-notes')}`);
    await chat.locator('#composer-input').waitFor({ timeout: LIMIT });
    await actor.goto(`${rig.base}/tessalines/${studioId}/`);
    await settle(actor);
    const signedOut = (p) =>
      shownAt(p, () => {
        const h1 = document.querySelector('h1');
        return location.pathname === '/_desktop/sign-in' && h1?.textContent.trim() === 'Sign in to Tessaline' && h1.checkVisibility()
          ? Date.now()
          : false;
      });
    const others = Promise.all([signedOut(page), signedOut(chat)]);
    trail.push('click Sign out (another tab)');
    await actor.locator('a[href="/auth/logout"]:visible').first().click();
    await actor.waitForURL((url) => url.pathname === '/auth/logout', { timeout: LIMIT });
    trail.push('click Sign out');
    await actor.locator('form[action="/auth/logout"] button[type=submit]').click();
    await actor.waitForURL((url) => url.pathname === '/_desktop/sign-in', { timeout: LIMIT });
    // From the sign-in page's start, where it tells the other tabs.
    const since = await actor.evaluate(() => performance.timeOrigin);
    const times = await others.catch(async (e) =>
      assert.fail(`the other tabs stay at ${page.url()} and ${chat.url()} (${firstLines(e)})`),
    );
    console.log(`# followed: the other tabs after a sign-out in ${times.map((t) => Math.round(t - since)).join(' and ')} ms`);
  } finally {
    await actor.close();
    await chat.close();
  }
  trail.push('sign in again');
  await signIn(rig, page, { entered: true });
  await page.evaluate(
    ([key, was]) => (was === null ? sessionStorage.removeItem(key) : sessionStorage.setItem(key, was)),
    [AHEAD, allowance],
  );
  await fromMachineList();
  await openSession(was);
  // Drawn whole again, as the page was before the sign-out.
  trail.push('reload');
  await page.reload();
  await page.locator('#composer-input').waitFor({ timeout: LIMIT });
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

// A Continue here that cannot be used now (the session is still open in its
// own program) looks it beside one that can.
walk('one set of facts: a disabled Continue here reads as disabled', async () => {
  await topbar('Sessions', '/');
  trail.push('click Find sessions');
  await page.click('button:has-text("Find sessions")');
  const disabled = page.locator('#discover-panel button:disabled:has-text("Continue here")').first();
  const enabled = page.locator('#discover-panel button:enabled:has-text("Continue here")').first();
  await disabled.waitFor({ timeout: LIMIT });
  await enabled.waitFor({ timeout: LIMIT });
  const look = (el) => {
    const style = getComputedStyle(el);
    return { background: style.backgroundColor, color: style.color, cursor: style.cursor };
  };
  const off = await disabled.evaluate(look);
  const on = await enabled.evaluate(look);
  assert.notEqual(off.background, on.background, `the same ground: ${JSON.stringify({ off, on })}`);
  assert.notEqual(off.color, on.color, `the same text colour: ${JSON.stringify({ off, on })}`);
  assert.equal(off.cursor, 'not-allowed', JSON.stringify(off));
});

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
