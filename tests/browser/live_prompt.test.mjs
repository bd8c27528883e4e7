// A person's prompt that the session stream brings while the chat page is
// open, in chromium, on the test server's chat page of the relay machine's
// "demo" session (three turns): the stream's row of the new turn's prompt,
// sent as the web host sends a daemon's turn (the prompt and the busy
// status). When the web host could number the turn, the row carries the
// person's message drawn whole, as the page draws a transcript prompt: the
// words as Markdown and a copy control with the turn's number and the words.
// The page then asks the copy route nothing for it (neither to match its
// turn nor to redraw its words), and Copy copies the words as written. A row
// without the drawn message (a stream that could not number the turn) is
// still dressed and matched by the copy script, which asks the copy route.
//
//   node live_prompt.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CLEAN, failures, record, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(2, 'node live_prompt.test.mjs SERVER_EXECUTABLE');
const CHAT = '/ui/m/sessions/demo/chat';
const COPY = '/ui/m/sessions/demo/copy';

// The person's words, with Markdown and text that looks like markup.
const WORDS = 'Run the **tests** & <b>then</b>\nship it';

// The message as the web host draws it for turn 4, on one line (the
// renderer's golden bytes hold its exact form).
const DRAWN =
  '<template class="event__card"><article class="xkr-message xkr-message--chat xkr-message--user" data-xkr="message" aria-label="You">' +
  '<div class="xkr-message__body-wrap"><div class="xkr-message__body"><span class="xkr-visually-hidden">You said:</span>' +
  '<div class="chat-prompt__text event__markdown" data-seq="11"><p>Run the <strong>tests</strong> &amp; &lt;b&gt;then&lt;/b&gt;<br>&#10;ship it</p>&#10;</div></div>' +
  '<span class="xkr-message__timestamp">10:30</span><div class="xkr-message__actions">' +
  '<span class="bubble-copy" data-copy-at="4" data-copy-part="prompt" data-copy-text="Run the **tests** &amp; &lt;b&gt;then&lt;/b&gt;&#10;ship it">' +
  '<button type="button" class="xkr-message__action bubble-copy__one" aria-label="Copy this message">copy</button>' +
  '<button type="button" class="xkr-message__action bubble-copy__more" aria-haspopup="menu" aria-expanded="false" aria-label="More ways to copy" title="More ways to copy">' +
  '<svg class="ui-ico" viewBox="0 0 20 20" aria-hidden="true"><path d="M6 8l4 4 4-4"></path></svg></button></span></div></div></article></template>';

// The prompt's row and the busy status, as the stream sends a new turn.
const turn = (card) => `event: stream
data: <li data-kind="user_prompt" data-event-date="2026-12-16" data-event-date-label="Wednesday 16 December 2026" data-event-zone="+00:00, UTC+00:00" class="event event--user_prompt" data-turn="4" data-live="1"><div class="event__turn-rule" aria-hidden="true"><span class="event__turn-rule-label" title="2026-12-16T10:30:10Z">10:30 · turn 4</span><span class="event__turn-rule-line"></span></div><span class="xkr-visually-hidden">You said:</span><pre class="event__body event__body--user">Run the **tests** &amp; &lt;b&gt;then&lt;/b&gt;<br>ship it</pre>${card}</li>

event: status_update
id: 458752
data: <span class="status-pill status-pill--busy" title="Status: busy"><span class="status-pill__dot">●</span><span class="status-pill__label">busy</span></span>

`;

function events(text) {
  return text
    .split('\n\n')
    .filter((block) => block.trim() !== '')
    .map((block) => {
      const event = { name: 'message', id: '', data: [] };
      for (const line of block.split('\n')) {
        const colon = line.indexOf(':');
        const field = line.slice(0, colon);
        const value = line.slice(colon + 1).replace(/^ /, '');
        if (field === 'event') event.name = value;
        else if (field === 'id') event.id = value;
        else if (field === 'data') event.data.push(value);
      }
      return { name: event.name, id: event.id, data: event.data.join('\n') };
    });
}

// The page's own session stream hands the events over, one task each.
async function send(page, text) {
  await page.evaluate(async (list) => {
    const source = window.tessalineSseLifecycle.source();
    let id = '';
    for (const e of list) {
      if (e.id) id = e.id;
      source.dispatchEvent(new MessageEvent(e.name, { data: e.data, lastEventId: id, origin: location.origin }));
      await new Promise((done) => setTimeout(done, 0));
    }
  }, events(text));
}

// Two animation frames: the copy script dresses what changed once a frame.
const frames = (page) =>
  page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

const CASES = [
  { what: 'drawn whole by the web host', card: DRAWN, asks: false },
  { what: 'bare (the turn not numbered)', card: '', asks: true },
];

for (const c of CASES) {
  test(`a live prompt ${c.what} ${c.asks ? 'is matched through the copy route' : 'asks the copy route nothing'}`, async () => {
    const context = await rig.browser.newContext({
      viewport: { width: 1400, height: 900 },
      reducedMotion: 'reduce',
      permissions: ['clipboard-read', 'clipboard-write'],
    });
    const page = await context.newPage();
    const log = record(page);
    const copies = [];
    // The machine's copy of the new turn's prompt, for the bare row's match.
    await page.route(
      (url) => url.pathname === COPY,
      (route) => {
        const asked = new URL(route.request().url()).searchParams;
        copies.push(asked.toString());
        if (asked.get('turn') !== '4') return route.fulfill({ status: 200, contentType: 'text/plain; charset=utf-8', body: 'other' });
        return asked.get('as') === 'html'
          ? route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: '<p>Run the <strong>tests</strong></p>' })
          : route.fulfill({ status: 200, contentType: 'text/plain; charset=utf-8', body: WORDS });
      },
    );
    assert.equal((await page.goto(`${rig.server.origin}${CHAT}`)).status(), 200);
    await page.waitForFunction(() => window.tessalineSseLifecycle && window.tessalineSseLifecycle.source());

    // Before any turn, a stream opened again starts where the page counted.
    assert.match(await page.evaluate(() => window.tessalineSseLifecycle.address()), /[?&]turns=3&turns_from=11&since=11$/);
    await send(page, turn(c.card));
    const bubble = page.locator('#chat-turns .turn-card[data-turn="4"] .xkr-message--user');
    await bubble.locator('.bubble-copy').waitFor({ state: 'attached' });
    if (c.asks) {
      // The script matches the live bubble by asking for the turn's words.
      await bubble.locator('.bubble-copy:not([data-copy-live])').waitFor({ state: 'attached' });
      assert.ok(copies.length > 0, c.what);
      await context.close();
      return;
    }
    await frames(page);
    const shown = await bubble.evaluate((el) => ({
      strong: el.querySelector('.chat-prompt__text strong')?.textContent,
      text: el.querySelector('.chat-prompt__text').textContent,
      tag: el.querySelector('.chat-prompt__text').tagName,
      at: el.querySelector('.bubble-copy').getAttribute('data-copy-at'),
      live: el.querySelector('.bubble-copy').hasAttribute('data-copy-live'),
      controls: el.querySelectorAll('.bubble-copy').length,
    }));
    assert.deepEqual(shown, {
      strong: 'tests',
      text: 'Run the tests & <b>then</b>\nship it\n',
      tag: 'DIV',
      at: '4',
      live: false,
      controls: 1,
    });
    assert.equal(await bubble.locator('.chat-prompt__text').isVisible(), true);

    await bubble.locator('.bubble-copy__one').click();
    await bubble.locator('.bubble-copy[data-copy-state="done"]').waitFor({ state: 'attached' });
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), WORDS);
    assert.deepEqual(copies, [], 'no request to the copy route');

    // The page counted a turn since it was drawn: a stream it opens again
    // is not told the count it was drawn with.
    const again = await page.evaluate(() => window.tessalineSseLifecycle.address());
    assert.match(again, /[?&](since|after)=\d+/);
    assert.doesNotMatch(again, /[?&]turns(_from)?=/);
    assert.deepEqual(failures(log), CLEAN);
    await context.close();
  });
}
