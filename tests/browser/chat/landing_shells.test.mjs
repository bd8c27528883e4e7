// The emptied rows the chat view leaves in the stream's hidden landing
// (#sse-landing) go once their swap has settled, in chromium against the
// test server's demo session: a long run of turns sent through the page's
// real stream source in the web host's order (the prompt and the busy
// status, the reply's first words, a tool call and its result, now and then
// a tool request's hidden row, a message held behind the turn and
// delivered, a notice, an error, the
// reply's last words, the result with its actions, the idle status), some
// turns one event a task and some all in one task, so that a swap lands
// while the one before still settles. Each of the page's two ways of
// putting a row in the landing (its own append, htmx's swap) runs on two
// pages: one as the page is, and one where no script of the page hears
// `htmx:load` (a listener before them all stops it), so that no shell is
// ever let go, as before the shells went. The two must end the same to a
// person: the same turns, held cards and head, the same title, icon and
// rail, the end of the chat in view, the same pixels; and the same htmx
// events must be told in the same order, each row's load while the row is
// still in the page. The landing ends holding only what must stay: the
// rows the chat view took nothing from, and the rows of an id (a later row
// of the same id takes the attributes of the one there while it settles). Timers run on the browser's paused clock.
// Both pages' screenshots at the end are written to
// $TESSALINE_BROWSER_ARTIFACTS (landing-shells-{kept,gone}-{own,htmx}.png).
//
//   node chat/landing_shells.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { differingPixels } from '../pixels.mjs';
import { CLEAN, WAIT_LIMIT, eventually, serverAndBrowser } from '../rig.mjs';
import { failures, openChat } from './chat_page_rig.mjs';

const rig = serverAndBrowser(2, 'node chat/landing_shells.test.mjs SERVER_EXECUTABLE');

const TURNS = 24;
const EVENTS = ['htmx:afterSwap', 'htmx:sseMessage', 'htmx:beforeProcessNode', 'htmx:afterProcessNode', 'htmx:load', 'htmx:afterSettle'];

// Every htmx event of the list told on the landing or a row, in order, with
// what it was told on and whether that was still in the page; once `window.keep` is
// set, no script of the page hears `htmx:load` (stopped before them all,
// once it is recorded).
function watch(events) {
  const name = (el) =>
    `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}${el.getAttribute('data-seq') ? `[${el.getAttribute('data-seq')}]` : ''}`;
  window.heard = [];
  // The landing's and its rows' own: the head's panels answer the network
  // in their own time.
  const ours = (el) => el instanceof Element && (el.id === 'sse-landing' || el.tagName === 'LI');
  for (const type of events) {
    window.addEventListener(
      type,
      (e) => ours(e.target) && window.heard.push(`${type} ${name(e.target)}${e.target.isConnected ? '' : ' (out of the page)'}`),
      true,
    );
  }
  window.addEventListener('htmx:load', (e) => window.keep && e.stopImmediatePropagation(), true);
}

// htmx's own swap: the page's listeners of the message's check never hear it.
function htmxSwaps() {
  window.addEventListener('htmx:sseBeforeMessage', (e) => e.stopPropagation(), true);
}

const STAMP = 'data-event-date="2026-12-16" data-event-date-label="Wednesday 16 December 2026" data-event-zone="+00:00, UTC+00:00" data-live="1"';
const TIME = '<time class="event__ts" datetime="2026-12-16T10:30:11Z" title="2026-12-16T10:30:11Z">10:30</time>';
const pill = (words) => `<span class="status-pill status-pill--${words}" title="Status: ${words}"><span class="status-pill__dot">●</span><span class="status-pill__label">${words}</span></span>`;
const li = (kind, seq, turn, inner, extra = '') =>
  `<li data-kind="${kind}" ${STAMP} class="event event--${kind}" data-seq="${seq}" data-turn="${turn}"${extra}>${TIME}<span class="event__label">${kind}</span>${inner}</li>`;
const words = (...paragraphs) =>
  `<div class="event__body event__body--assistant event__markdown">${
    paragraphs.length === 1 ? `<p>${paragraphs[0]}</p>` : paragraphs.map((p) => `<div class="event__text-block"><p>${p}</p></div>`).join('')
  }</div>`;
const heldCard = (id, text) =>
  `<div class="turn-card chat-turn" data-held-id="${id}"><article class="xkr-message xkr-message--user"><div class="xkr-message__body"><span class="chat-prompt__text">${text}</span></div><span class="xkr-message__meta">Queued, sends when the current turn ends.</span></article></div>`;

// The web host's events of turn `turn` from row `seq` on: [[name, data]].
// Every fourth turn a tool request's hidden row comes (the chat view leaves
// it whole); every fifth a message is held behind it and delivered as it
// ends, and the next turn is that message's; turns 6 and 12 bring a notice
// of the same id, every seventh an error.
function turnEvents(turn, seq) {
  let n = seq;
  const next = () => n++;
  const asked = turn % 5 === 1 && turn > 5 ? `Held words ${turn - 1}` : `Question ${turn}`;
  const out = [
    ['stream', li('user_prompt', next(), turn, `<span class="xkr-visually-hidden">You said:</span><pre class="event__body event__body--user">${asked}</pre>`)],
    ['status_update', pill('busy')],
    ['stream', li('assistant', next(), turn, words(`First words of turn ${turn}`))],
    ['stream', li('tool_use', next(), turn, `<details class="event__tool"><summary class="event__tool-row" data-tool-call="toolu-${turn}" data-tool-name="Bash" data-tool-args="npm test"><span class="event__tool-name">Bash</span><span class="event__tool-args">npm test</span></summary></details>`)],
    ['stream', li('tool_result', next(), turn, `<details class="event__tool"><summary class="event__tool-row"><span class="event__tool-args">12 passed</span></summary></details>`)],
  ];
  if (turn % 4 === 0) out.push(['stream', `<li data-kind="permission_request" ${STAMP} class="event event--permission_request" data-seq="${next()}" data-permission-ask="p-${turn}" data-meta="1" hidden></li>`]);
  if (turn % 5 === 0) out.push(['stream', li('prompt_queued', next(), turn, heldCard(`h${turn}`, `Held words ${turn}`), ` data-held-id="h${turn}"`)]);
  if (turn === 6 || turn === 12) out.push(['stream', li('notice', next(), turn, `<span class="event__body">Notice ${turn}</span>`, ' id="session-notice"')]);
  if (turn % 7 === 0) out.push(['stream', li('error', next(), turn, `<span class="event__body">Error in turn ${turn}</span>`)]);
  out.push(['stream', li('assistant', next(), turn, words(`Last words of turn ${turn}`, `and a second block`))]);
  if (turn % 5 === 0) out.push(['stream', li('prompt_delivered', next(), turn, '', ` data-held-id="h${turn}"`)]);
  out.push(
    ['stream', li('result', next(), turn, `<div class="event__body">done</div><template class="event__actions" data-turn="${turn}"><span class="xkr-message__meta">model · 2 s</span></template>`)],
    ['status_update', pill('idle')],
  );
  return out;
}

// The whole run: each turn's events, the rows that stay in the page as
// they are routed (all but those the chat view takes out), and the rows it
// takes nothing from.
function session() {
  const turns = [];
  let seq = 11;
  for (let turn = 4; turn < 4 + TURNS; turn++) {
    const events = turnEvents(turn, seq);
    seq += events.filter(([name]) => name === 'stream').length;
    turns.push({ turn, events });
  }
  const rows = turns.flatMap((t) => t.events).filter(([name]) => name === 'stream').map(([, data]) => data);
  const seqOf = (data) => Number(/data-seq="(\d+)"/.exec(data)[1]);
  // The rows the chat view takes out of the page as it routes them.
  const out = (r) => /class="event event--(user_prompt|prompt_queued|prompt_delivered)"/.test(r);
  return {
    turns,
    inPage: rows.filter((r) => !out(r)).map(seqOf),
    // What the landing keeps: the rows the chat view took nothing from.
    whole: rows.filter((r) => /class="event event--(notice|permission_request)"/.test(r)),
  };
}

async function open(htmxOnly, keep) {
  const chat = await openChat(rig, {
    clock: true,
    beforeGoto: async (page) => {
      // The head's permission panel asks for its cards again at each held
      // message; its answers, in the network's time, are the same empty
      // list for both pages.
      await page.route(
        (url) => url.pathname === '/ui/m/sessions/demo/permissions',
        (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '' }),
      );
      await page.addInitScript(watch, EVENTS);
      if (htmxOnly) await page.addInitScript(htmxSwaps);
    },
  });
  await chat.page.waitForFunction(() => window.tessalineSseLifecycle?.source());
  await chat.page.waitForSelector('#status-pill');
  await chat.page.clock.runFor(100);
  await chat.page.evaluate((keep) => {
    window.heard = [];
    window.keep = keep;
  }, keep);
  return chat;
}

// Sends the events as the page's stream source hands them to htmx: all in
// one task (`together`), or one a task with the landing's settle time
// passed after each.
async function send(page, events, together) {
  const dispatch = (list) =>
    page.evaluate((list) => {
      const source = window.tessalineSseLifecycle.source();
      for (const [type, data] of list) source.dispatchEvent(new MessageEvent(type, { data, origin: location.origin }));
    }, list);
  if (together) {
    await dispatch(events);
    await page.clock.runFor(5);
    return;
  }
  for (const e of events) {
    await dispatch([e]);
    await page.clock.runFor(2);
  }
}

// What a person sees and the page's scripts keep after the run.
function state(page) {
  return page.evaluate(() => {
    const detail = document.getElementById('detail');
    const cards = [...document.querySelectorAll('#chat-turns > .turn-card')];
    const last = cards.at(-1).getBoundingClientRect();
    const rail = document.getElementById('rail-needs-you');
    return {
      turns: document.getElementById('chat-turns').outerHTML,
      held: document.getElementById('chat-queued')?.outerHTML ?? null,
      pill: document.getElementById('status-pill').outerHTML,
      title: document.title,
      icons: [...document.querySelectorAll('link[rel~="icon"]')].map((l) => l.getAttribute('href')),
      rail: rail ? rail.outerHTML : null,
      atEnd: detail.scrollHeight - detail.scrollTop - detail.clientHeight <= 2,
      scroll: [detail.scrollTop, detail.scrollHeight],
      newestInView: last.height > 0 && last.bottom <= detail.getBoundingClientRect().bottom + 1 && last.top >= 0,
    };
  });
}

// Lets both pages' clocks run a frame at a time until what they show
// agrees; answers both states (the last ones, when they never agree).
async function agreed(pages) {
  let states = [];
  try {
    return await eventually('both pages agreeing', WAIT_LIMIT, async () => {
      for (const p of pages) await p.clock.runFor(16);
      states = [];
      for (const p of pages) states.push(await state(p));
      return JSON.stringify(states[0]) === JSON.stringify(states[1]) ? states : null;
    });
  } catch {
    return states;
  }
}

function landing(page) {
  return page.evaluate(() =>
    [...document.getElementById('sse-landing').children].map((n) => `${n.id || n.tagName.toLowerCase()}[${n.getAttribute('data-seq')}]`),
  );
}

for (const htmxOnly of [false, true]) {
  test(`a long run lets every shell go, and shows and tells what it did with them kept (${htmxOnly ? "htmx's swap" : "the page's append"})`, async () => {
    const run = session();
    const pages = [];
    for (const keep of [true, false]) {
      const chat = await open(htmxOnly, keep);
      for (const { turn, events } of run.turns) await send(chat.page, events, turn % 2 === 0);
      await chat.page.clock.runFor(100);
      pages.push({ ...chat, keep, heard: await chat.page.evaluate(() => window.heard), landing: await landing(chat.page) });
    }
    const [kept, gone] = pages;
    // Every shell went; the rows the chat view took nothing from (the
    // notices of an id, the requests' hidden rows) stay. With no load
    // heard, each turn's emptied replies and result are still there.
    const whole = run.whole.map((r) => `${/ id="([^"]+)"/.exec(r)?.[1] ?? 'li'}[${/data-seq="(\d+)"/.exec(r)[1]}]`);
    assert.ok(whole.length > 2);
    assert.deepEqual(gone.landing, whole);
    assert.equal(kept.landing.length, 3 * TURNS + whole.length);
    // The same events in the same order; every row's load told, in order,
    // while it was still in the page, but for the rows the chat view took
    // out as it routed them (neither swap loads a row out of the page).
    assert.deepEqual(gone.heard, kept.heard);
    const loads = gone.heard.filter((h) => h.startsWith('htmx:load li'));
    assert.deepEqual(loads.filter((h) => h.endsWith('(out of the page)')), []);
    assert.deepEqual(loads.map((h) => Number(/\[(\d+)\]/.exec(h)[1])), run.inPage);
    // The same to a person (once both pages have drawn their last frame).
    const [a, b] = await agreed([kept.page, gone.page]);
    assert.deepEqual(b, a);
    // The chat follows its end; the messages held and delivered gave way to
    // their turns, and the one the page was drawn with still waits.
    assert.deepEqual([b.atEnd, b.newestInView, /Held words/.test(b.held), /data-held-id="h1"/.test(b.held)], [true, true, false, true]);
    const reply = await gone.page.evaluate(() => [...document.querySelectorAll('#turn-27 .chat-reply__text')].map((t) => t.textContent));
    assert.deepEqual(reply, ['First words of turn 27', 'Last words of turn 27', 'and a second block']);
    const [shotA, shotB] = [await shot(kept.page), await shot(gone.page)];
    if (process.env.TESSALINE_BROWSER_ARTIFACTS) {
      const mode = htmxOnly ? 'htmx' : 'own';
      mkdirSync(process.env.TESSALINE_BROWSER_ARTIFACTS, { recursive: true });
      writeFileSync(join(process.env.TESSALINE_BROWSER_ARTIFACTS, `landing-shells-kept-${mode}.png`), shotA);
      writeFileSync(join(process.env.TESSALINE_BROWSER_ARTIFACTS, `landing-shells-gone-${mode}.png`), shotB);
    }
    assert.deepEqual(await differingPixels(gone.page, shotA, shotB, 4), [], 'the same pixels at the end');
    for (const p of pages) {
      assert.deepEqual(failures(p.log), CLEAN);
      await p.context.close();
    }
  });
}

async function shot(page) {
  await page.clock.runFor(50);
  return page.screenshot({ animations: 'disabled', caret: 'hide', mask: [page.locator('.permission-bar')] });
}
