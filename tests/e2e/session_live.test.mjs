// A session page following a live turn, in the application's headless form
// against the stand-in world, driven by Chromium as the person would: a
// prompt typed and sent from the message box, a second one held while the
// turn runs, the reply streaming in pieces, the status pill going busy and
// back, the session's rail row moving between groups, and a turn that ends
// on a question moving the session into Needs you. No request fails and
// the console stays clean; screenshots light and dark.
//
//   node session_live.test.mjs APP WORLD
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { WAIT_LIMIT, failures, record } from '../browser/rig.mjs';

// What went wrong on the page, less the browser's own ask for an icon the
// application does not serve.
const problems = (log) => {
  const found = failures(log);
  const icon = (url) => (url ?? '').endsWith('/favicon.ico');
  return {
    ...found,
    responses: found.responses.filter((r) => !icon(r.url)),
    console: found.console.filter((m) => !icon(m.url)),
  };
};
import { appAndBrowser, chatPath } from './app_rig.mjs';

// One signed-in page: the window's one-time entry signs in once. The
// machines write a reply's pieces 25 ms apart rather than 150: each turn
// looked at while it runs is held by the world (below), so the pace of the
// rest, the studio's own turn under way as the world starts among them, is
// only time waited.
const e2e = appAndBrowser('node session_live.test.mjs APP WORLD', {
  signedIn: true,
  kept: true,
  worldArgs: ['--reply-step-ms', '25'],
});
let rig;
let page;
let studio;
before(async () => {
  ({ rig, page } = await e2e.ready);
  await page.setViewportSize({ width: 1280, height: 900 });
  studio = (await rig.control('/world')).machines.find((m) => m.name === 'studio').id;
  // The studio's step-by-step reply comes a step of the machine's apart
  // rather than its own slow one: each turn looked at while it runs is
  // held there by the world (replies/hold) for as long as it is looked at.
  await rig.control('/machines/studio/replies/pace', { seeded: false });
});

const BUSY = /busy|in turn|starting/i;

async function shot(page, name) {
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `session-live-${name}.png`), animations: 'disabled' });
}

// The rail group a session's row sits in now ("idle", "inturn",
// "needs-you", ...), or null.
function railGroup(page, channel) {
  return page.evaluate((name) => {
    for (const group of document.querySelectorAll('details.rail-group[data-group]')) {
      if (group.hidden) continue;
      const names = [...group.querySelectorAll('a.rail-row .rail-row__name')].map((n) => n.textContent);
      if (names.includes(name)) return group.getAttribute('data-group');
    }
    return null;
  }, channel);
}

// Types into the message box and sends it with the Send button; answers the
// post's status and outcome header.
async function send(page, channel, text) {
  await page.fill('#composer-input', text);
  const answered = page.waitForResponse(
    (r) => r.request().method() === 'POST' && new URL(r.url()).pathname.endsWith(`/sessions/${channel}/_prompt`),
  );
  await page.click('.xkr-composer__send');
  const answer = await answered;
  return { status: answer.status(), outcome: (await answer.allHeaders())['x-tessaline-composer-outcome'] ?? null };
}

// Opens a session's chat page in a colour scheme; answers the page's log
// from then on.
async function openSession(scheme, channel) {
  await page.emulateMedia({ colorScheme: scheme });
  const log = record(page);
  const answer = await page.goto(`${rig.base}${chatPath(studio, channel)}`);
  assert.equal(answer.status(), 200);
  await page.waitForSelector('#sse-root[data-sse-state="live"]', { state: 'attached', timeout: WAIT_LIMIT });
  await page.waitForFunction(() => window.tessalineRail && window.tessalineRail.watching(), null, { timeout: WAIT_LIMIT });
  return log;
}

// Holds the studio's replies after three more steps. The hold and its
// steps are the machine's, not a session's: a turn of another session still
// under way (the studio's own refactor-billing writing its reply as the world
// starts, or the turn an earlier case left running) would take those steps
// and the case's own reply would never come. So it waits, first, until no
// row of the rail is in turn.
async function holdReplies() {
  await page.waitForFunction(
    () => !document.querySelector('details.rail-group[data-group="inturn"]:not([hidden]) a.rail-row'),
    null,
    { timeout: WAIT_LIMIT },
  );
  await rig.control('/machines/studio/replies/hold', { hold: true, steps: 3 });
}

const inGroup = (group, channel) =>
  page.waitForFunction(
    ({ group, channel }) =>
      [...document.querySelectorAll(`details.rail-group[data-group="${group}"]:not([hidden]) a.rail-row .rail-row__name`)]
        .some((n) => n.textContent === channel),
    { group, channel },
    { timeout: WAIT_LIMIT },
  );

test('a sent prompt streams its reply while the pill and the rail follow; a second one is held (light)', async () => {
  const log = await openSession('light', 'docs-sweep');
  // The studio's docs-sweep rests among the sessions with work in the
  // background.
  const resting = await railGroup(page, 'docs-sweep');
  assert.equal(resting, 'background');
  assert.doesNotMatch((await page.textContent('#status-pill')) ?? '', BUSY);
  await page.evaluate(() => {
    window.piecesSeen = 0;
    document.addEventListener('tessaline:piece', () => (window.piecesSeen += 1));
  });

  // Sent: the machine takes it at once and the turn starts. The world
  // holds the reply after its first pieces until the page has been seen
  // with the turn under way.
  await holdReplies();
  try {
    assert.deepEqual(await send(page, 'docs-sweep', 'Please walk me through the tests you changed'), {
      status: 204,
      outcome: null,
    });
    await page.waitForFunction((busy) => new RegExp(busy.source, busy.flags).test(document.getElementById('status-pill')?.textContent ?? ''),
      { source: BUSY.source, flags: BUSY.flags });
    assert.equal(await page.inputValue('#composer-input'), '');
    await inGroup('inturn', 'docs-sweep');

    // Held: a second message while the turn runs waits its turn on the page.
    assert.deepEqual(await send(page, 'docs-sweep', 'Then list what is left'), { status: 202, outcome: 'held' });
    await page.waitForFunction(() => (document.getElementById('chat-queued')?.textContent ?? '').includes('Then list what is left'));

    // The reply arrives in pieces.
    await page.waitForFunction(() => window.piecesSeen >= 2, null, { timeout: WAIT_LIMIT });
    await page.waitForFunction(() => document.querySelector('.xkr-streaming') !== null);
    await shot(page, 'streaming-light');
  } finally {
    await rig.control('/machines/studio/replies/hold', { hold: false });
  }
  await page.waitForFunction(
    () => (document.getElementById('chat-turns')?.textContent ?? '').includes('Everything passes now.'),
    null,
    { timeout: WAIT_LIMIT },
  );
  // The held message goes next, and once its turn is over too the session
  // rests: the pill goes back and the row leaves the busy group.
  await page.waitForFunction(() => (document.getElementById('chat-turns')?.textContent ?? '').includes('Then list what is left'),
    null, { timeout: WAIT_LIMIT });
  await page.waitForFunction((busy) => !new RegExp(busy.source, busy.flags).test(document.getElementById('status-pill')?.textContent ?? ''),
    { source: BUSY.source, flags: BUSY.flags }, { timeout: WAIT_LIMIT });
  await page.waitForFunction(
    (name) => ![...document.querySelectorAll('details.rail-group[data-group="inturn"] a.rail-row .rail-row__name')]
      .some((n) => n.textContent === name),
    'docs-sweep',
    { timeout: WAIT_LIMIT },
  );
  await inGroup(resting, 'docs-sweep');
  await shot(page, 'replied-light');
  assert.deepEqual(problems(log), { responses: [], errors: [], console: [] });
});

test('a turn that ends on a question moves the session into Needs you (dark)', async () => {
  const log = await openSession('dark', 'docs-sweep');
  assert.deepEqual(await send(page, 'docs-sweep', 'Run the test suite, but ask my permission first'), {
    status: 204,
    outcome: null,
  });
  // The machine asks before running its tool: the session waits for the
  // person, and the rail puts it first.
  await inGroup('needs-you', 'docs-sweep');
  await page.waitForFunction(() => /npm test/.test(document.body.textContent), null, {
    timeout: WAIT_LIMIT,
  });
  await shot(page, 'needs-you-dark');
  await page.goto(`${rig.base}${chatPath(studio, 'docs-sweep')}`);
  await page.waitForSelector('#sse-root[data-sse-state="live"]', { state: 'attached', timeout: WAIT_LIMIT });
  await shot(page, 'needs-you-dark-reloaded');
  assert.deepEqual(problems(log), { responses: [], errors: [], console: [] });
});

// What a person reads of one turn's card: with the tool fold and every
// disclosure in it opened, the card's visible words, and the parts that
// differed between a turn watched live and the same turn drawn again: the
// fold's line, its rows' heads, the waits, the decisions and the reply's
// actions (the footer). Only what is drawn counts.
async function turnSeen(page, turn) {
  const card = `#chat-turns .turn-card[data-turn="${turn}"]`;
  await page.locator(card).waitFor({ state: 'attached', timeout: WAIT_LIMIT });
  return page.evaluate((sel) => {
    const c = document.querySelector(sel);
    c.querySelectorAll('.chat-tools, .chat-tools details').forEach((d) => (d.open = true));
    const drawn = (el) => !!el && el.checkVisibility({ visibilityProperty: true }) && el.getBoundingClientRect().height > 0;
    const words = (el) => (drawn(el) ? (el.innerText || '').replace(/\s+/g, ' ').trim() : null);
    const all = (selector) => [...c.querySelectorAll(selector)].filter(drawn).map(words);
    return {
      card: words(c),
      fold: words(c.querySelector('.chat-tools > summary')),
      heads: all('.chat-tools__list > li summary'),
      outputs: all('.chat-tools .event__tool-output'),
      waits: all('.chat-tools .event__tool-duration'),
      decisions: all('.chat-tools .event__permission'),
      footer: words(c.querySelector('.xkr-message--assistant .xkr-message__actions')),
    };
  }, card);
}

// Sends a prompt whose turn asks before its tool, answers the card (Deny
// with a reason, or Allow once) and waits for the turn to end; answers the
// turn's number and what its card shows at that moment, live.
async function answeredTurn(page, channel, deny) {
  const before = Number(await page.getAttribute('#chat-turns', 'data-total-turns'));
  assert.deepEqual(await send(page, channel, 'Run the test suite, but ask my permission first'), { status: 204, outcome: null });
  const card = page.locator('#pending-permissions .permission-card').first();
  await card.waitFor({ state: 'visible', timeout: WAIT_LIMIT });
  if (deny) await card.locator('input[name="message"]').fill('Not on this repository.');
  await card.locator('button', { hasText: deny ? 'Deny' : 'Allow once' }).click();
  const turn = before + 1;
  // The turn ends: its reply's actions are drawn live, and the answer's note
  // in the head goes with the turn.
  await page.waitForFunction(
    (n) => !!document.querySelector(`#chat-turns .turn-card[data-turn="${n}"] .chat-turn__anchor`),
    turn,
    { timeout: WAIT_LIMIT },
  );
  await page.waitForFunction(() => (document.getElementById('permission-feedback')?.textContent ?? '').trim() === '', null, {
    timeout: WAIT_LIMIT,
  });
  return { turn, live: await turnSeen(page, turn) };
}

test('a turn reads the same live as drawn again: its tools, waits, decisions and footer, in the person\'s words (light)', async () => {
  const log = await openSession('light', 'local-runner');
  const denied = await answeredTurn(page, 'local-runner', true);
  const allowed = await answeredTurn(page, 'local-runner', false);
  await shot(page, 'turn-tools-live-light');

  // In the person's words: the answers this person gave are theirs; the
  // denial keeps its reason and the call its wait; the allowed call shows
  // its output; the footer names the model, the time and the turn.
  assert.equal(denied.live.fold, '1 tool call');
  assert.deepEqual(denied.live.decisions, ['denied by you: Not on this repository.']);
  assert.equal(denied.live.waits.length, 1);
  assert.match(denied.live.waits[0], /^waited \d/);
  assert.match(allowed.live.decisions[0] ?? '', /^allowed by you · \d\d:\d\d$/);
  assert.deepEqual(allowed.live.outputs, ['212 passing (4.1s)']);
  for (const { turn, live } of [denied, allowed]) {
    assert.match(live.footer ?? '', new RegExp(`fork from here \\S+ [\\d.]+s turn ${turn}$`));
    assert.ok(live.heads.length >= 2, `turn ${turn}: the call and its result: ${JSON.stringify(live.heads)}`);
  }

  // Drawn again, each turn reads the same.
  await page.reload();
  await page.waitForSelector('#sse-root[data-sse-state="live"]', { state: 'attached', timeout: WAIT_LIMIT });
  for (const { turn, live } of [denied, allowed]) {
    assert.deepEqual(await turnSeen(page, turn), live, `turn ${turn} drawn again`);
  }
  await shot(page, 'turn-tools-reloaded-light');
  assert.deepEqual(problems(log), { responses: [], errors: [], console: [] });
});

// The words of a turn's reply so far (its drafts and text blocks).
function replyWords(sel) {
  const body = document.querySelector(sel)?.querySelector('.xkr-message--assistant .xkr-message__body');
  return body ? [...body.querySelectorAll('.chat-reply__text')].map((b) => b.textContent).join(' ').trim() : '';
}

test('Interrupt keeps the words the reply had written (dark)', async () => {
  const log = await openSession('dark', 'local-runner');
  const turn = Number(await page.getAttribute('#chat-turns', 'data-total-turns')) + 1;
  const card = `#chat-turns .turn-card[data-turn="${turn}"]`;
  // The world holds the reply after its first pieces, so the turn still
  // runs when Interrupt is pressed.
  await holdReplies();
  try {
    assert.deepEqual(await send(page, 'local-runner', 'Please walk me through the tests you changed'), {
      status: 204,
      outcome: null,
    });
    // Some words of the reply, written in pieces, then Interrupt.
    await page.waitForFunction(
      (sel) => {
        const body = document.querySelector(sel)?.querySelector('.xkr-message--assistant .xkr-message__body');
        return !!body && [...body.querySelectorAll('.chat-reply__text')].map((b) => b.textContent).join(' ').trim().length > 10;
      },
      card,
      { timeout: WAIT_LIMIT },
    );
    await page.click('.xkr-composer__interrupt');
    await page.locator(`${card} .chat-reply__stopped`).waitFor({ state: 'visible', timeout: WAIT_LIMIT });
  } finally {
    await rig.control('/machines/studio/replies/hold', { hold: false });
  }
  const kept = await page.evaluate(replyWords, card);
  assert.ok(kept.length > 10, `the words written before the stop: "${kept}"`);
  // They stay drawn as the reply, above the stopped line, once the turn is
  // over, with the turn's footer.
  await page.waitForFunction((busy) => !new RegExp(busy.source, busy.flags).test(document.getElementById('status-pill')?.textContent ?? ''),
    { source: BUSY.source, flags: BUSY.flags }, { timeout: WAIT_LIMIT });
  const shown = await page.evaluate((sel) => {
    const c = document.querySelector(sel);
    const text = (el) => (el?.innerText ?? '').replace(/\s+/g, ' ').trim();
    return {
      body: text(c.querySelector('.xkr-message--assistant .xkr-message__body')),
      footer: text(c.querySelector('.xkr-message--assistant .xkr-message__actions')),
    };
  }, card);
  assert.ok(shown.body.startsWith(kept.replace(/\s+/g, ' ').slice(0, 10)), `shown "${shown.body}", written "${kept}"`);
  assert.match(shown.body, /Stopped before it finished\.$/);
  assert.match(shown.footer, new RegExp(`fork from here .* turn ${turn}$`));
  await shot(page, 'interrupted-dark');
  assert.deepEqual(problems(log), { responses: [], errors: [], console: [] });
});
