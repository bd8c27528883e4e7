// Ten session pages at once in one browser, in the application's headless
// form against the stand-in world, opened as a person opens them: a new tab,
// the machine list, the machine, the session's row in the rail. A browser
// gives one host six HTTP/1.1 connections; each page's chat feed and rail
// watch stay open for as long as the page does, so they must not hold one
// of those each, or the fourth tab never loads. Every tab loads, its feed
// and its rail watch go live, and a prompt sent in one tab of each chat
// shows the reply as a row on every tab of that chat (two chats are open in
// two tabs each, so eight tabs prompt and the other two only follow). No
// request fails and no console error is written on any tab.
//
//   node ten_sessions.test.mjs APP WORLD
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { failures, record } from '../browser/rig.mjs';
import { appAndBrowser, WAIT_LIMIT } from './app_rig.mjs';

// Only the replies' ends are looked at: the machines write a reply's pieces
// 25 ms apart rather than 150, and (below) every reply takes that step
// rather than its own slow one.
const e2e = appAndBrowser('node ten_sessions.test.mjs APP WORLD', {
  signedIn: true,
  kept: true,
  worldArgs: ['--reply-step-ms', '25'],
});
let rig;
let context;
let machines;
before(async () => {
  ({ rig, context } = await e2e.ready);
  machines = (await rig.control('/world')).machines;
  for (const name of ['studio', 'laptop']) await rig.control(`/machines/${name}/replies/pace`, { seeded: false });
});

// The tabs in the order they are opened: eight chats that rest awake, and
// the first studio chat and the laptop chat a second time.
const TABS = [
  ['studio', 'docs-sweep'],
  ['studio', 'release-notes'],
  ['studio', 'search-index'],
  ['studio', 'search-schema'],
  ['studio', 'warm-up'],
  ['studio', 'local-runner'],
  ['studio', 'port-to-rust'],
  ['laptop', 'api-client'],
  ['studio', 'docs-sweep'],
  ['laptop', 'api-client'],
];
const PROMPT = 'Please walk me through the tests you changed';
// Both machines' replies to it hold these words.
const REPLY = 'Everything passes now';

// What went wrong on a tab, less the browser's own ask for an icon the
// application does not serve.
function problems(log) {
  const found = failures(log);
  const icon = (url) => (url ?? '').endsWith('/favicon.ico');
  return { ...found, responses: found.responses.filter((r) => !icon(r.url)), console: found.console.filter((m) => !icon(m.url)) };
}

async function clickTo(page, selector, arrived) {
  await page.locator(selector).first().click();
  await page.waitForURL(arrived, { timeout: WAIT_LIMIT });
  await page.waitForLoadState('load');
}

// A new tab on the machine list, then the machine, then the session's row
// in its rail (its group opened first when it is folded).
async function openTab(machine, channel) {
  const page = await context.newPage();
  await page.setViewportSize({ width: 1280, height: 900 });
  const log = record(page);
  const id = machines.find((m) => m.name === machine).id;
  const answer = await page.goto(`${rig.base}/tessalines/`);
  assert.equal(answer.status(), 200, `${machine}/${channel}: the machine list answered ${answer.status()}`);
  await clickTo(page, `a.st-row:has-text("${machine}")`, (url) => url.searchParams.get('machine') === id);
  await clickTo(page, 'a.st-open', (url) => url.pathname === `/tessalines/${id}/`);
  const row = page.locator(`a.rail-row:has(.rail-row__name:text-is("${channel}"))`).first();
  if (!(await row.isVisible())) {
    await page
      .locator(`details.rail-group:has(a.rail-row .rail-row__name:text-is("${channel}")) > summary`)
      .first()
      .click();
  }
  await row.click();
  await page.waitForURL((url) => url.pathname === `/tessalines/${id}/sessions/${channel}/chat`, { timeout: WAIT_LIMIT });
  await page.locator('#composer-input').waitFor({ timeout: WAIT_LIMIT });
  return { page, log, machine, channel };
}

test('ten session pages load in one browser, stay live, and each shows its chat\'s new row', async () => {
  const tabs = [];
  for (const [machine, channel] of TABS) tabs.push(await openTab(machine, channel));

  // Every tab is on screen with its feed and its rail watch live, both
  // carried on the page's WebSockets.
  for (const { page, machine, channel } of tabs) {
    await page.waitForSelector('#sse-root[data-sse-state="live"]', { state: 'attached', timeout: WAIT_LIMIT });
    await page.waitForFunction(() => window.tessalineRail && window.tessalineRail.watching(), null, { timeout: WAIT_LIMIT });
    const facts = await page.evaluate(() => ({
      visible: document.visibilityState,
      shown: !!document.getElementById('chat-turns')?.getClientRects().length,
      socket: window.tessalineSseLifecycle.source() instanceof window.TessalineEventSocket,
    }));
    assert.deepEqual(facts, { visible: 'visible', shown: true, socket: true }, `${machine}/${channel}`);
    assert.ok(!(await page.textContent('#chat-turns')).includes(REPLY), `${machine}/${channel} shows no reply yet`);
  }

  // One prompt for each chat, from the first tab that shows it.
  const prompted = new Set();
  for (const { page, machine, channel } of tabs) {
    const chat = `${machine}/${channel}`;
    if (prompted.has(chat)) continue;
    prompted.add(chat);
    await page.fill('#composer-input', PROMPT);
    const answered = page.waitForResponse(
      (r) => r.request().method() === 'POST' && new URL(r.url()).pathname.endsWith(`/sessions/${channel}/_prompt`),
    );
    await page.click('.xkr-composer__send');
    assert.equal((await answered).status(), 204, chat);
  }
  assert.equal(prompted.size, 8);

  // The reply reaches every tab of its chat as a visible row, over the feed.
  for (const { page, machine, channel } of tabs) {
    await page.waitForFunction((words) => (document.getElementById('chat-turns')?.textContent ?? '').includes(words), REPLY, {
      timeout: WAIT_LIMIT,
    });
    assert.ok(await page.locator(`#chat-turns :text("${REPLY}")`).first().isVisible(), `${machine}/${channel}`);
  }
  for (const { log, machine, channel } of tabs) {
    assert.deepEqual(problems(log), { responses: [], errors: [], console: [] }, `${machine}/${channel}`);
  }
  for (const { page } of tabs) await page.close();
});
