// The chat's live rows appended by the page itself (app/live-rows.mjs)
// rather than by htmx's general swap, in chromium against the test server's
// demo session: the same rows sent through the page's stream, one page with
// the page's own append and one with htmx's swap (the page's listeners of
// htmx:sseBeforeMessage kept from the event, so htmx swaps), must end the
// same to a person and to the page's scripts: the same turns in the same
// order, the same pixels (at the chat's end and at its top), the end of
// the chat and the newest row in view, the draft in the message box with
// its focus and selection kept, and the same htmx events told in the same
// order (the swap, the message, each new element's load and processing
// once the landing's settle time is past, the settle). A part swapped out
// of band is left to htmx, and a row's script is dropped as htmx drops it.
// Timers run on the browser's paused clock. Screenshots of both pages at
// both places are written to $TESSALINE_BROWSER_ARTIFACTS
// (live-rows-{end,top}-{own,htmx}.png).
//
//   node chat/live_rows.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { differingPixels, toTop } from '../pixels.mjs';
import { CLEAN, WAIT_LIMIT, eventually, serverAndBrowser } from '../rig.mjs';
import { assistantRow, failures, openChat, promptRow, resultRow, row, setStatus } from './chat_page_rig.mjs';

const rig = serverAndBrowser(2, 'node chat/live_rows.test.mjs SERVER_EXECUTABLE');

// The htmx events a live row's swap tells, recorded in the page from before
// its scripts run (each with what it was told on), and every parse of a
// swap's markup in a document of its own (htmx's swap parses each message
// so, wrapped in a template of its own).
const EVENTS = [
  'htmx:afterSwap',
  'htmx:after-swap',
  'htmx:sseMessage',
  'htmx:sse-message',
  'htmx:beforeProcessNode',
  'htmx:afterProcessNode',
  'htmx:load',
  'htmx:afterSettle',
  'htmx:after-settle',
];

function watch(events) {
  const name = (el) =>
    !(el instanceof Element)
      ? String(el)
      : el.id
        ? `#${el.id}`
        : `${el.tagName.toLowerCase()}${el.getAttribute('data-seq') ? `[${el.getAttribute('data-seq')}]` : ''}`;
  window.heard = [];
  for (const type of events) {
    window.addEventListener(type, (e) => window.heard.push(`${type} ${name(e.target)}`), true);
  }
  window.parsed = 0;
  const parse = DOMParser.prototype.parseFromString;
  DOMParser.prototype.parseFromString = function (text, ...rest) {
    if (String(text).startsWith('<body><template class="internal-htmx-wrapper">')) window.parsed += 1;
    return parse.call(this, text, ...rest);
  };
}

// htmx's own swap: the page's listeners of the message's check never hear it.
function htmxSwaps() {
  window.addEventListener('htmx:sseBeforeMessage', (e) => e.stopPropagation(), true);
}

async function open(htmxOnly) {
  const chat = await openChat(rig, {
    clock: true,
    beforeGoto: async (page) => {
      await page.addInitScript(watch, EVENTS);
      if (htmxOnly) await page.addInitScript(htmxSwaps);
    },
  });
  await chat.page.waitForFunction(() => window.tessalineSseLifecycle?.source());
  await chat.page.waitForSelector('#status-pill');
  await setStatus(chat.page, 'busy');
  return chat;
}

// Sends the stream's messages as the page's stream source hands them to
// htmx, all in one task, and lets the landing's settle time pass; resolves
// to the number of swaps htmx parsed meanwhile.
async function send(page, messages) {
  await page.evaluate((messages) => {
    window.heard = [];
    window.parsed = 0;
    const source = window.tessalineSseLifecycle.source();
    for (const [type, data] of messages) source.dispatchEvent(new MessageEvent(type, { data }));
  }, messages);
  await page.clock.runFor(5);
  return page.evaluate(() => window.parsed);
}

// Lets both pages' clocks run until what they show agrees (the copy
// control dresses a live card at the next frame, once the copy route
// answered), each step a frame's time.
async function agreed(pages) {
  return eventually('both pages agreeing', WAIT_LIMIT, async () => {
    for (const p of pages) await p.page.clock.runFor(16);
    const states = [];
    for (const p of pages) states.push(await state(p.page));
    const [a, b] = states.map((x) => JSON.stringify({ ...x, heard: null }));
    return a === b ? states : null;
  });
}

// The page's pixels, its animations stopped and the caret hidden; the
// frames come from the paused clock, so it runs on by a few first. The
// request bar above the message box is masked: its words come out some
// levels apart between two pages drawn alike, whichever swap drew their
// rows (two pages of htmx's swap differ there as often).
async function shot(page) {
  await page.clock.runFor(50);
  return page.screenshot({ animations: 'disabled', caret: 'hide', mask: [page.locator('.permission-bar')] });
}

// What the page shows and its scripts see after the rows.
function state(page) {
  return page.evaluate(() => {
    const detail = document.getElementById('detail');
    const box = document.querySelector('.session-composer textarea');
    const rows = [...document.querySelectorAll('#chat-turns > .turn-card')];
    const last = rows.at(-1).getBoundingClientRect();
    return {
      turns: document.getElementById('chat-turns').innerHTML,
      landing: document.getElementById('sse-landing').innerHTML,
      heard: window.heard,
      atEnd: detail.scrollHeight - detail.scrollTop - detail.clientHeight <= 2,
      newestInView: last.height > 0 && last.bottom <= detail.getBoundingClientRect().bottom + 1 && last.top >= 0,
      draft: box.value,
      focused: document.activeElement === box,
      selection: [box.selectionStart, box.selectionEnd],
    };
  });
}

const TOOL = row(
  'tool_use',
  14,
  4,
  '<details class="event__tool"><summary class="event__tool-row" data-tool-call="t-1" data-tool-name="Bash" data-tool-args="ls"><span class="event__tool-name">Bash</span><span class="event__tool-args">ls</span></summary></details>',
);
const ROWS = [
  ['stream', promptRow(11, 4, 'Question 4')],
  ['stream', `${assistantRow(12, 4, 'First')}\n`],
  ['stream', assistantRow(13, 4, 'Second', 'Third')],
  ['stream', TOOL],
  ['stream', assistantRow(15, 4, 'Fourth')],
];

test('rows appended by the page end as htmx would put them: turns, pixels, scroll, draft and focus, events', async () => {
  const pages = [];
  for (const htmxOnly of [false, true]) {
    const chat = await open(htmxOnly);
    const { page } = chat;
    await page.fill('.session-composer textarea', 'a draft being written');
    await page.evaluate(() => document.querySelector('.session-composer textarea').setSelectionRange(2, 7));
    const parsed = (await send(page, ROWS)) + (await send(page, [['stream', resultRow(16, 4)], ['stream', promptRow(17, 5, 'Question 5')]]));
    const heard = await page.evaluate(() => window.heard);
    pages.push({ ...chat, htmxOnly, parsed, heard });
  }
  const [own, htmx] = pages;
  // The page's own append parses nothing in a document of its own; htmx's
  // swap parses every message.
  assert.deepEqual([own.parsed, htmx.parsed], [0, ROWS.length + 2]);
  assert.deepEqual(own.heard, htmx.heard, 'the same events in the same order');
  const [s] = await agreed(pages);
  assert.deepEqual([s.atEnd, s.newestInView, s.draft, s.focused, s.selection], [true, true, 'a draft being written', true, [2, 7]]);
  // The rows in their turns, in order, each once.
  const order = await own.page.evaluate(() => ({
    turns: [...document.querySelectorAll('#chat-turns > .turn-card')].map((c) => c.id).slice(-2),
    reply: [...document.querySelectorAll('#turn-4 .chat-reply__text')].map((b) => b.textContent),
    tools: document.querySelectorAll('#turn-4 [data-tool-call="t-1"]').length,
  }));
  assert.deepEqual(order, { turns: ['turn-4', 'turn-5'], reply: ['First', 'Second', 'Third', 'Fourth'], tools: 1 });
  // The last send's events: each message's swap and message as it lands,
  // then each new element's processing and load and the landing's settle;
  // the prompt's row, which the chat view took out of the page as it drew
  // the turn, is processed and loaded where no listener of the page hears it.
  assert.deepEqual(own.heard, [
    'htmx:afterSwap #sse-landing',
    'htmx:after-swap #sse-landing',
    'htmx:sseMessage #sse-landing',
    'htmx:sse-message #sse-landing',
    'htmx:afterSwap #sse-landing',
    'htmx:after-swap #sse-landing',
    'htmx:sseMessage #sse-landing',
    'htmx:sse-message #sse-landing',
    'htmx:beforeProcessNode li[16]',
    'htmx:afterProcessNode li[16]',
    'htmx:load li[16]',
    'htmx:afterSettle #sse-landing',
    'htmx:after-settle #sse-landing',
    'htmx:afterSettle #sse-landing',
    'htmx:after-settle #sse-landing',
  ]);
  // The same pixels at the chat's end, where the rows left the reader, and
  // at its top.
  for (const [where, put] of [
    ['end', null],
    ['top', toTop],
  ]) {
    if (put) for (const p of pages) await put(p.page);
    const [a, b] = [await shot(own.page), await shot(htmx.page)];
    if (process.env.TESSALINE_BROWSER_ARTIFACTS) {
      mkdirSync(process.env.TESSALINE_BROWSER_ARTIFACTS, { recursive: true });
      writeFileSync(join(process.env.TESSALINE_BROWSER_ARTIFACTS, `live-rows-${where}-own.png`), a);
      writeFileSync(join(process.env.TESSALINE_BROWSER_ARTIFACTS, `live-rows-${where}-htmx.png`), b);
    }
    assert.deepEqual(await differingPixels(own.page, a, b, 4), [], `the same pixels at the ${where}`);
  }
  for (const p of pages) {
    assert.deepEqual(failures(p.log), CLEAN, p.htmxOnly ? "htmx's swap" : "the page's append");
    await p.context.close();
  }
});

test("a part out of band is swapped by htmx, a row's script is dropped unrun", async () => {
  const { context, page, log } = await open(false);
  const parsed = await send(page, [
    ['stream', `${promptRow(11, 4, 'Question 4')}<span id="status-pill" hx-swap-oob="true">idle now</span>`],
    ['stream', `${assistantRow(12, 4, 'Answer')}<script>window.ran = true</script>`],
  ]);
  const seen = await page.evaluate((parsed) => ({
    parsed,
    pill: document.getElementById('status-pill').textContent,
    ran: window.ran ?? false,
    scripts: document.querySelectorAll('#chat-turns script, #sse-landing script').length,
    reply: [...document.querySelectorAll('#turn-4 .chat-reply__text')].map((b) => b.textContent),
  }), parsed);
  assert.deepEqual(seen, { parsed: 1, pill: 'idle now', ran: false, scripts: 0, reply: ['Answer'] });
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});
