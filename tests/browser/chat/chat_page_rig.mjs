// What the chat page's script tests share: opening the demo session's chat
// page of the test server (the chat view's real routes over a relay
// machine), and live rows as the event renderer draws them, put into the
// page's landing element the way the stream's swap puts them there.
import { failures as rigFailures, record } from '../rig.mjs';

// The copy control asks the copy route for the turn of each live card it
// dresses; a turn the test machine's transcript does not hold answers 404,
// which the control reads as "not matched yet". Those asks are no failure
// of the page.
function liveTurnAsk(url) {
  return /\/ui\/m\/sessions\/demo\/copy\?turn=(?:[4-9]|\d\d+)&part=prompt&range=one$/.test(url ?? '');
}

export function failures(log) {
  const f = rigFailures(log);
  return {
    responses: f.responses.filter((r) => !(r.status === 404 && liveTurnAsk(r.url))),
    errors: f.errors,
    console: f.console.filter((m) => !liveTurnAsk(m.url)),
  };
}

export const CHAT = '/ui/m/sessions/demo/chat';

// Opens the chat page. `clock`: the page's timers stand still from the
// start and run only as the test moves the clock. `url` defaults to CHAT.
export async function openChat(rig, options = {}) {
  const { clock = false, url = CHAT, context: given, contextOptions = {}, beforeGoto } = options;
  const context =
    given ??
    (await rig.browser.newContext({ viewport: { width: 1280, height: 900 }, reducedMotion: 'reduce', ...contextOptions }));
  const page = await context.newPage();
  const log = record(page);
  if (clock) {
    // The clock starts an hour before its pause, so a starved machine cannot pass
    // the pause time before the pause is set (no page runs before it).
    await page.clock.install({ time: Date.UTC(2026, 11, 1, 11, 0, 1) });
    await page.clock.pauseAt(Date.UTC(2026, 11, 1, 12, 0, 1));
  }
  if (beforeGoto) await beforeGoto(page);
  await page.goto(`${rig.server.origin}${url}`);
  await page.waitForFunction(() => window.tessalineChatViewMount && window.morvaneBubbleCopy && window.morvaneReplyNotes);
  return { context, page, log };
}

// Scrolls the element into view and lets the scroll event it causes pass
// (the browser fires it on the next frame). The copy menu closes on any
// scroll, so a menu opened before that event would close again under the
// test's hands.
export async function scrolledTo(page, selector) {
  await page.locator(selector).scrollIntoViewIfNeeded();
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

// One live row of the session log as the stream sends it.
export function row(kind, seq, turn, inner = '', extra = '') {
  const seqAttr = seq === null ? '' : ` data-seq="${seq}"`;
  return `<li class="event event--${kind}"${seqAttr} data-kind="${kind}" data-turn="${turn}"${extra}>${inner}</li>`;
}

export function promptRow(seq, turn, text, extra = '') {
  return row('user_prompt', seq, turn, `<div class="event__body"><p>${text}</p></div>`, extra);
}

export function assistantRow(seq, turn, ...paragraphs) {
  const blocks = paragraphs.map((p) => `<div class="event__text-block"><p>${p}</p></div>`).join('');
  return row('assistant', seq, turn, `<div class="event__body"><div class="event__markdown">${blocks}</div></div>`);
}

export function resultRow(seq, turn) {
  return row('result', seq, turn, '<div class="event__body">done</div>');
}

// Puts rows into the landing element as the stream's swap does, one swap
// each, and lets the row watcher run.
export async function land(page, ...rows) {
  await page.evaluate(async (rows) => {
    const landing = document.getElementById('sse-landing');
    for (const html of rows) {
      landing.insertAdjacentHTML('beforeend', html);
      await Promise.resolve();
    }
    await new Promise((done) => queueMicrotask(done));
  }, rows);
}

// The session head's status pill reads `words` (the shared page script's
// stream writes it).
export async function setStatus(page, words) {
  await page.evaluate((w) => {
    document.getElementById('status-pill').textContent = w;
  }, words);
}

export async function turnIds(page) {
  return page.evaluate(() => [...document.querySelectorAll('#chat-turns > .turn-card')].map((c) => c.id));
}
