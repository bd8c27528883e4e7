// The chat page's own script (chat-view.js) in chromium against the test
// server's demo session: the turn list in reading order, live rows routed
// into their turns (duplicates and replays dropped), the fold and the stack,
// a pending card becoming its turn, held messages, drafts from pieces,
// stepping a stack by button, key and swipe (with and without reduced
// motion), load-older, a late head that failed and a link to a turn. Timers
// run on the browser's paused clock.
//
//   node chat/chat_view.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { paintInvalidations, twoFrames } from '../pixels.mjs';
import { CLEAN, serverAndBrowser } from '../rig.mjs';
import { CHAT, assistantRow, failures, land, openChat, promptRow, resultRow, row, setStatus, turnIds } from './chat_page_rig.mjs';

const rig = serverAndBrowser(2, 'node chat/chat_view.test.mjs SERVER_EXECUTABLE');

function reply(page, id) {
  return page.evaluate((id) => {
    const body = document.querySelector(`#${id} .xkr-message--assistant .xkr-message__body`);
    if (!body) return null;
    const stack = body.querySelector('.chat-stack');
    return {
      blocks: [...body.querySelectorAll('.chat-reply__text')].map((b) => ({
        text: b.textContent,
        kind: ['note', 'live', 'final'].find((k) => b.classList.contains(`chat-reply__text--${k}`)) ?? null,
        hidden: b.hidden,
      })),
      fold: body.querySelector('.chat-notes__summary')?.textContent ?? null,
      count: stack?.querySelector('.chat-stack__count')?.textContent ?? null,
      earlier: stack ? !stack.querySelector('[data-stack-step="-1"]').disabled : null,
      later: stack ? !stack.querySelector('[data-stack-step="1"]').disabled : null,
      caret: body.lastElementChild?.id === 'chat-caret',
    };
  }, id);
}

test('the turns read 1, 2, 3 after the mount and stand where the server drew them', async () => {
  // The same page without the script, for where the cards stood.
  const bare = await openChat(rig, {
    beforeGoto: (page) =>
      page.route('**/static/chat-view.js*', (route) =>
        route.fulfill({ status: 200, contentType: 'text/javascript', body: 'window.tessalineChatViewMount = 1;' }),
      ),
  });
  await bare.page.waitForSelector('#status-pill');
  // Where each card stands in the conversation (its top in the scrolled
  // content, so that the script's opening at the newest turn does not count
  // as a move).
  const boxes = (page) =>
    page.evaluate(() => {
      let sc = document.getElementById('chat-turns').parentElement;
      while (sc && !/auto|scroll/.test(getComputedStyle(sc).overflowY)) sc = sc.parentElement;
      const scrolled = sc ? sc.scrollTop : window.scrollY;
      return Object.fromEntries(
        [...document.querySelectorAll('#chat-turns > .turn-card')].map((c) => {
          const r = c.getBoundingClientRect();
          return [c.id, [Math.round(r.top + scrolled), Math.round(r.height)]];
        }),
      );
    });
  const before = await boxes(bare.page);
  assert.deepEqual(await turnIds(bare.page), ['turn-3', 'turn-2', 'turn-1']);
  await bare.context.close();

  const { context, page, log } = await openChat(rig);
  await page.waitForSelector('#status-pill');
  assert.deepEqual(await turnIds(page), ['turn-1', 'turn-2', 'turn-3']);
  assert.equal(await page.getAttribute('#chat-turns', 'data-order'), null);
  assert.deepEqual(await boxes(page), before);
  // A second mount (a pane swap) leaves the order alone.
  await page.evaluate(() => window.tessalineChatViewMount());
  assert.deepEqual(await turnIds(page), ['turn-1', 'turn-2', 'turn-3']);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('live rows: replays and repeats are drawn once, a prompt opens a turn, replies fold then stack', async () => {
  const { context, page, log } = await openChat(rig);
  await page.waitForSelector('#status-pill');
  await setStatus(page, 'busy');
  // The page drew up to position 10 (data-sse-since 11): a replayed row of
  // turn 3 is dropped; the prompt of turn 4 arrives twice and out of turn
  // with a replay between; drawn once.
  await land(
    page,
    assistantRow(9, 3, 'replayed answer'),
    promptRow(11, 4, 'Question 4'),
    promptRow(11, 4, 'Question 4'),
    assistantRow(10, 3, 'late replay'),
  );
  assert.deepEqual(await turnIds(page), ['turn-1', 'turn-2', 'turn-3', 'turn-4']);
  assert.equal(await page.getAttribute('#chat-turns', 'data-total-turns'), '4');
  const card = await page.evaluate(() => {
    const c = document.getElementById('turn-4');
    return {
      cls: c.className,
      turn: c.dataset.turn,
      before: c.dataset.before,
      stream: c.dataset.streamTurn,
      prompt: c.querySelector('.xkr-message--user .chat-prompt__text').textContent,
      landing: document.getElementById('sse-landing').children.length,
      turn3: document.querySelector('#turn-3 .xkr-message--assistant').textContent.includes('replay'),
    };
  });
  assert.deepEqual(card, {
    cls: 'turn-card chat-turn chat-turn--live',
    turn: '4',
    before: '3',
    stream: '4',
    prompt: 'Question 4',
    landing: 0,
    turn3: false,
  });
  assert.equal((await reply(page, 'turn-4')).caret, true);

  // Three replies while the turn runs: two notes in the fold, one live.
  await land(page, assistantRow(12, 4, 'First'), assistantRow(13, 4, 'Second'), assistantRow(14, 4, 'Third'));
  let r = await reply(page, 'turn-4');
  assert.equal(r.fold, '2 notes');
  assert.deepEqual(
    r.blocks.map((b) => [b.text, b.kind]),
    [
      ['First', 'note'],
      ['Second', 'note'],
      ['Third', 'live'],
    ],
  );
  assert.equal(r.caret, true);
  // The same row again (a reconnect replays it) changes nothing.
  await land(page, assistantRow(14, 4, 'Third'));
  assert.equal((await reply(page, 'turn-4')).blocks.length, 3);

  // The turn's result makes the stack, showing the last message.
  await land(page, resultRow(15, 4));
  r = await reply(page, 'turn-4');
  assert.equal(r.fold, null);
  assert.equal(r.count, 'Message 3 of 3');
  assert.deepEqual(
    r.blocks.map((b) => [b.kind, b.hidden]),
    [
      ['note', true],
      ['note', true],
      ['final', false],
    ],
  );
  assert.deepEqual([r.earlier, r.later, r.caret], [true, false, false]);
  assert.equal(await page.getAttribute('#turn-4', 'data-settled'), '1');

  // Stepping back by button, then by keys: at the first card nothing moves.
  const held = page.evaluate(
    () => new Promise((done) => document.addEventListener('tessaline:hold-place', () => done(true), { once: true })),
  );
  await page.click('#turn-4 [data-stack-step="-1"]');
  assert.equal(await held, true);
  r = await reply(page, 'turn-4');
  assert.deepEqual([r.count, r.earlier, r.later], ['Message 2 of 3', true, true]);
  await page.keyboard.press('ArrowLeft');
  assert.equal((await reply(page, 'turn-4')).count, 'Message 1 of 3');
  await page.keyboard.press('ArrowLeft');
  r = await reply(page, 'turn-4');
  assert.deepEqual([r.count, r.earlier, r.later], ['Message 1 of 3', false, true]);
  await page.keyboard.press('ArrowRight');
  assert.equal((await reply(page, 'turn-4')).count, 'Message 2 of 3');

  // A stopped row replayed for an older turn adds no stopped line.
  await land(
    page,
    row('result-stopped', 16, 3, '<p class="chat-reply__stopped">Stopped before it finished.</p>', ''),
  );
  assert.equal(await page.locator('#turn-4 .chat-reply__stopped').count(), 0);

  // The shared script moves data-sse-since on as the stream advances; when
  // it moves back (the stream was rebased), positions from there count again.
  await page.evaluate(() => document.getElementById('sse-root').setAttribute('data-sse-since', '17'));
  await land(page, promptRow(17, 5, 'Question 5'), promptRow(16, 5, 'Question 5 again'));
  assert.deepEqual(await turnIds(page), ['turn-1', 'turn-2', 'turn-3', 'turn-4', 'turn-5']);
  await page.evaluate(() => document.getElementById('sse-root').setAttribute('data-sse-since', '16'));
  await land(page, promptRow(16, 6, 'Question 6'));
  assert.deepEqual(await turnIds(page), ['turn-1', 'turn-2', 'turn-3', 'turn-4', 'turn-5', 'turn-6']);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test("the live reply's caret blinks on in its place as rows are written before it; a new turn takes it", async () => {
  const { context, page, log } = await openChat(rig, { contextOptions: { reducedMotion: 'no-preference' } });
  await page.waitForSelector('#status-pill');
  await setStatus(page, 'busy');
  await land(page, promptRow(11, 4, 'Question 4'));
  // The blink running now, kept in the page to be compared after each row.
  const blink = () =>
    page.evaluate(() => {
      const cursor = document.querySelector('#chat-caret .xkr-streaming__cursor');
      const now = cursor?.getAnimations()[0] ?? null;
      const kept = window.keptBlink ?? null;
      window.keptBlink = now;
      return { running: now?.playState === 'running', same: kept !== null && now === kept };
    });
  assert.deepEqual(await blink(), { running: true, same: false });
  // [what is written, its rows, the reply's blocks after it]
  const steps = [
    ['one reply', [assistantRow(12, 4, 'First')], ['First']],
    ['two replies in one swap', [assistantRow(13, 4, 'Second'), assistantRow(14, 4, 'Third')], ['First', 'Second', 'Third']],
    ['a reply of two blocks', [assistantRow(15, 4, 'Fourth', 'Fifth')], ['First', 'Second', 'Third', 'Fourth', 'Fifth']],
    ['an error', [row('error', 16, 4, '<div class="event__body">a failed call</div>')], ['First', 'Second', 'Third', 'Fourth', 'Fifth']],
  ];
  for (const [what, rows, blocks] of steps) {
    await land(page, ...rows);
    const r = await reply(page, 'turn-4');
    assert.deepEqual(
      r.blocks.map((b) => b.text),
      blocks,
      `${what}: the reply's blocks in order`,
    );
    assert.equal(r.caret, true, `${what}: the caret ends the reply`);
    assert.deepEqual(await blink(), { running: true, same: true }, `${what}: the caret's blink goes on, not started again`);
  }
  assert.equal(
    await page.evaluate(() => document.querySelector('#turn-4 .xkr-message__body ol')?.nextElementSibling?.id ?? null),
    'chat-caret',
    'the error list stands before the caret',
  );
  // The next turn's reply takes the caret, which blinks there.
  await land(page, promptRow(17, 5, 'Question 5'), assistantRow(18, 5, 'Next'));
  assert.equal((await reply(page, 'turn-5')).caret, true);
  assert.equal((await reply(page, 'turn-4')).caret, false);
  assert.equal(await page.locator('#chat-caret').count(), 1);
  assert.equal((await blink()).running, true);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('settled or running: an idle status pill settles the newest turn, a page without a pill keeps it running', async () => {
  const { context, page } = await openChat(rig);
  await page.waitForSelector('#status-pill');
  await setStatus(page, 'idle');
  await land(page, promptRow(11, 4, 'Question 4'), assistantRow(12, 4, 'One'), assistantRow(13, 4, 'Two'));
  let r = await reply(page, 'turn-4');
  assert.equal(r.count, 'Message 2 of 2');
  assert.equal(r.caret, false);

  await page.evaluate(() => document.getElementById('status-pill').remove());
  await land(page, promptRow(14, 5, 'Question 5'), assistantRow(15, 5, 'One'), assistantRow(16, 5, 'Two'));
  r = await reply(page, 'turn-5');
  assert.deepEqual([r.fold, r.count, r.caret], ['1 note', null, true]);
  // The status pill leaving busy settles every running card.
  await page.evaluate(() => document.dispatchEvent(new CustomEvent('tessaline:turn-settled')));
  r = await reply(page, 'turn-5');
  assert.equal(r.count, 'Message 2 of 2');
  await context.close();
});

test('a pending card becomes its turn and keeps its caret; a voice prompt shows only its words', async () => {
  const { context, page, log } = await openChat(rig);
  await page.waitForSelector('#status-pill');
  await setStatus(page, 'busy');
  // The card the server draws for a prompt the machine has not written yet.
  await page.evaluate(() => {
    const card = document.createElement('section');
    card.className = 'turn-card chat-turn chat-turn--live chat-turn--pending';
    card.id = 'turn-4';
    card.dataset.turn = '4';
    card.dataset.before = '3';
    card.dataset.echo = '1';
    card.dataset.echoText = 'Pending words';
    card.innerHTML =
      '<article class="xkr-message xkr-message--chat xkr-message--user" data-xkr="message"><div class="xkr-message__body-wrap"><div class="xkr-message__body"><span class="chat-prompt__text">Pending words</span></div></div></article>' +
      '<article class="xkr-message xkr-message--chat xkr-message--assistant" data-xkr="message"><div class="xkr-message__body-wrap"><div class="xkr-message__body xkr-message__body--live"><span id="chat-caret" class="xkr-streaming xkr-streaming--cursor" role="status"><span class="xkr-streaming__cursor" aria-hidden="true"></span></span></div></div></article>';
    document.getElementById('chat-turns').appendChild(card);
  });
  // A piece for the pending card is not drawn: it is not yet a turn.
  await page.evaluate(() =>
    document.dispatchEvent(new CustomEvent('tessaline:piece', { detail: { text: 'x', message_id: 'm', index: 0, offset: 0 } })),
  );
  assert.equal(await page.locator('.chat-reply__draft').count(), 0);

  await land(
    page,
    promptRow(11, 7, ' Pending words ', ' data-talk-turn="t1"').replace(
      '</div></li>',
      '</div><p class="seen-from">seen from the chat</p></li>',
    ),
  );
  const card = await page.evaluate(() => {
    const c = document.getElementById('turn-5') ?? document.getElementById('turn-4');
    return {
      cards: document.querySelectorAll('#chat-turns > .turn-card').length,
      id: c.id,
      turn: c.dataset.turn,
      before: c.dataset.before,
      echo: c.hasAttribute('data-echo') || c.hasAttribute('data-echo-text'),
      pending: c.classList.contains('chat-turn--pending'),
      stream: c.dataset.streamTurn,
      footer: c.querySelector('.xkr-message--user .xkr-message__footer .seen-from')?.textContent ?? null,
      caret: c.querySelector('#chat-caret') !== null,
      total: document.getElementById('chat-turns').dataset.totalTurns,
    };
  });
  assert.deepEqual(card, {
    cards: 4,
    id: 'turn-4',
    turn: '4',
    before: '3',
    echo: false,
    pending: false,
    stream: '7',
    footer: 'seen from the chat',
    caret: true,
    total: '4',
  });

  // Pieces now grow a draft; a gap removes it.
  const piece = (detail) =>
    page.evaluate((d) => document.dispatchEvent(new CustomEvent('tessaline:piece', { detail: d })), detail);
  await piece({ text: 'Hel', message_id: 'm1', index: 0, offset: 0, turn: 7 });
  await piece({ text: 'lo 👋', message_id: 'm1', index: 0, offset: 3, turn: 7 });
  const draft = () =>
    page.evaluate(() => {
      const d = document.querySelector('#turn-4 .chat-reply__draft');
      return d ? [d.textContent, d.dataset.draftLength, d.nextElementSibling?.id ?? null] : null;
    });
  assert.deepEqual(await draft(), ['Hello 👋', '7', 'chat-caret']);
  await piece({ text: 'other turn', message_id: 'm1', index: 0, offset: 7, turn: 6 });
  assert.deepEqual(await draft(), ['Hello 👋', '7', 'chat-caret']);
  await piece({ text: '!', message_id: 'm1', index: 0, offset: 9, turn: 7 });
  assert.equal(await draft(), null);
  // The key is finished: a later piece of it is ignored.
  await piece({ text: 'x', message_id: 'm1', index: 0, offset: 0, turn: 7 });
  assert.equal(await draft(), null);
  // The whole message's row takes the draft's place.
  await piece({ text: 'Draft', message_id: 'm2', index: 0, offset: 0, turn: 7 });
  await land(page, assistantRow(12, 7, 'Draft done'));
  assert.equal(await draft(), null);
  assert.deepEqual(
    (await reply(page, 'turn-4')).blocks.map((b) => b.text),
    ['Draft done'],
  );

  // A prompt that opens with the voice marker shows the words after it.
  const marker = await page.getAttribute('#chat-turns', 'data-voice-marker');
  await land(page, promptRow(13, 8, `${marker} Spoken words`));
  assert.equal(await page.textContent('#turn-5 .chat-prompt__text'), 'Spoken words');
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('a row the stream swaps in is settled a moment after its swap, not 20 ms later', async () => {
  const { context, page, log } = await openChat(rig, { clock: true });
  await page.waitForFunction(() => window.tessalineSseLifecycle?.source());
  const row = promptRow(40, 9, 'Settle this row, please.');
  const before = await page.evaluate((html) => {
    window.landingSettled = 0;
    document.getElementById('sse-landing').addEventListener('htmx:afterSettle', () => {
      window.landingSettled += 1;
    });
    window.tessalineSseLifecycle.source().dispatchEvent(new MessageEvent('stream', { data: html }));
    return window.landingSettled;
  }, row);
  // Not in the swap's own task, which the row's watcher and the page's
  // first look at the row follow.
  assert.equal(before, 0);
  await page.clock.runFor(1);
  const after = await page.evaluate(() => {
    const cards = [...document.querySelectorAll('#chat-turns .turn-card')].filter((c) => c.textContent.includes('Settle this row'));
    const marked = document.querySelectorAll('#chat-turns .htmx-added, #sse-landing .htmx-added').length;
    return { settled: window.landingSettled, cards: cards.length, marked };
  });
  assert.deepEqual(after, { settled: 1, cards: 1, marked: 0 });
  const turn = page.locator('#chat-turns .turn-card', { hasText: 'Settle this row, please.' }).last();
  const box = await turn.boundingBox();
  assert.ok(box && box.width > 0 && box.height > 0);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('a prompt settles the live turn before it; a turn settled already is left as it stands', async () => {
  const { context, page, log } = await openChat(rig);
  await page.waitForSelector('#status-pill');
  await setStatus(page, 'busy');
  await land(page, promptRow(11, 4, 'Question 4'), assistantRow(12, 4, 'Four one'), assistantRow(13, 4, 'Four two'));
  await land(page, promptRow(14, 5, 'Question 5'), assistantRow(15, 5, 'Five'));
  // Turn 4 settled as turn 5 began; its reader steps back to its first message.
  await page.click('#turn-4 [data-stack-step="-1"]');
  assert.equal((await reply(page, 'turn-4')).count, 'Message 1 of 2');
  const changed = await page.evaluate(async (row) => {
    const seen = [];
    const watch = new MutationObserver((records) => {
      for (const r of records) seen.push(r.target.closest('.turn-card')?.id ?? '?');
    });
    // The settle's own mark: the copy control and the reply notes dress
    // earlier turns on their own time, in other attributes.
    watch.observe(document.getElementById('chat-turns'), { attributes: true, attributeFilter: ['data-settled'], subtree: true });
    document.getElementById('sse-landing').insertAdjacentHTML('beforeend', row);
    await new Promise((done) => setTimeout(done, 0));
    watch.disconnect();
    return [...new Set(seen)];
  }, promptRow(16, 6, 'Question 6'));
  // Turn 5 settles now; turn 4, settled before, is not written again.
  assert.ok(changed.includes('turn-5'), `turn 5 settled: ${changed}`);
  assert.ok(!changed.includes('turn-4'), `turn 4 left as it stands: ${changed}`);
  const shown = await page.evaluate(() => ({
    settled: ['turn-4', 'turn-5', 'turn-6'].map((id) => document.getElementById(id).hasAttribute('data-settled')),
    carets: [...document.querySelectorAll('#chat-caret')].map((c) => c.closest('.turn-card').id),
    live: document.querySelectorAll('#chat-turns .xkr-message__body--live').length,
  }));
  assert.deepEqual(shown, { settled: [true, true, false], carets: ['turn-6'], live: 1 });
  assert.equal((await reply(page, 'turn-4')).count, 'Message 1 of 2');
  assert.equal((await reply(page, 'turn-5')).blocks.map((b) => [b.text, b.kind]).join(), 'Five,final');
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('held messages: delivered waits for the turn (150 ms), the prompt row takes it, a cancel removes it', async () => {
  const { context, page } = await openChat(rig, { clock: true });
  await page.waitForSelector('#status-pill');
  await setStatus(page, 'busy');
  const mark = () => page.evaluate(() => document.querySelector('#chat-queued [data-held-id="h1"] .xkr-message__meta')?.textContent ?? null);
  assert.equal(await mark(), 'Queued, sends when the current turn ends.');
  await land(page, row('prompt_delivered', 11, 3, '', ' data-held-id="h1"'));
  assert.equal(await page.locator('#chat-queued [data-held-id="h1"] form').count(), 0);
  assert.equal(await page.getAttribute('#chat-queued [data-held-id="h1"]', 'data-delivered'), '1');
  await page.clock.runFor(149);
  assert.equal(await mark(), 'Queued, sends when the current turn ends.');
  await page.clock.runFor(1);
  assert.equal(await mark(), 'Waiting: joins the current turn');
  // The prompt with the same words removes the card and its box.
  await land(page, promptRow(12, 4, 'Also check the tests, please.'));
  assert.equal(await page.locator('#chat-queued').count(), 0);
  assert.deepEqual(await turnIds(page), ['turn-1', 'turn-2', 'turn-3', 'turn-4']);

  // A queued row whose words match the shared script's waiting card takes
  // its place: first with the waiting card's mark, 800 ms later its own.
  await page.evaluate(() => {
    const box = document.createElement('div');
    box.id = 'chat-queued';
    box.innerHTML =
      '<article class="xkr-message xkr-message--user chat-pending chat-pending--waiting"><div class="xkr-message__body"><span class="chat-prompt__text">Later  words</span></div><span class="xkr-message__meta">Sending when the turn ends</span></article>';
    document.getElementById('chat-turns').after(box);
    const sending = document.createElement('div');
    sending.id = 'chat-pending';
    document.body.appendChild(sending);
  });
  // The queued message makes the head's permission list ask again (the
  // shared page script fires permissions-changed when the list is there).
  const asks = await page.evaluateHandle(() => {
    if (!document.getElementById('pending-permissions')) {
      const list = document.createElement('div');
      list.id = 'pending-permissions';
      document.body.appendChild(list);
    }
    const seen = { count: 0 };
    document.body.addEventListener('permissions-changed', () => {
      seen.count += 1;
    });
    return seen;
  });
  const held =
    '<div class="turn-card chat-turn" data-held-id="h2"><article class="xkr-message xkr-message--user"><div class="xkr-message__body"><span class="chat-prompt__text">Later words</span></div><span class="xkr-message__meta">Queued, sends when the current turn ends.</span><form><button>Cancel</button></form></article></div>';
  await land(page, row('prompt_queued', 13, 4, held, ' data-held-id="h2"'));
  const h2 = () => page.evaluate(() => {
    const c = document.querySelector('#chat-queued [data-held-id="h2"]');
    return c ? c.querySelector('.xkr-message__meta').textContent : null;
  });
  assert.equal(await h2(), 'Sending when the turn ends');
  assert.deepEqual(await asks.jsonValue(), { count: 1 });
  assert.equal(await page.locator('.chat-pending--waiting').count(), 0);
  assert.equal(await page.locator('#chat-pending').count(), 0);
  await page.clock.runFor(800);
  assert.equal(await h2(), 'Queued, sends when the current turn ends.');
  // Cancelled: the card and the empty box go.
  await land(page, row('prompt_cancelled', 14, 4, '', ' data-held-id="h2"'));
  assert.equal(await page.locator('#chat-queued').count(), 0);
  await context.close();
});

for (const motion of ['reduce', 'no-preference']) {
  test(`swipes step a stack (touch, reduced motion: ${motion})`, async () => {
    const { context, page, log } = await openChat(rig, {
      clock: true,
      contextOptions: { viewport: { width: 390, height: 800 }, hasTouch: true, isMobile: true, reducedMotion: motion },
    });
    await page.waitForSelector('#status-pill');
    await setStatus(page, 'idle');
    await land(page, promptRow(11, 4, 'Q4'), assistantRow(12, 4, 'One', 'Two', 'Three'));
    assert.equal((await reply(page, 'turn-4')).count, 'Message 3 of 3');
    const swipe = (dx, dy, inside = '#turn-4 .chat-stack__deck') =>
      page.evaluate(
        ({ dx, dy, inside }) => {
          const el = document.querySelector(inside);
          const r = el.getBoundingClientRect();
          const x = r.left + r.width / 2;
          const y = r.top + 5;
          const touch = (cx, cy) => new Touch({ identifier: 1, target: el, clientX: cx, clientY: cy });
          el.dispatchEvent(new TouchEvent('touchstart', { bubbles: true, touches: [touch(x, y)], changedTouches: [touch(x, y)] }));
          el.dispatchEvent(
            new TouchEvent('touchend', { bubbles: true, touches: [], changedTouches: [touch(x + dx, y + dy)] }),
          );
          const deck = document.querySelector('#turn-4 .chat-stack__deck');
          return { moving: deck.hasAttribute('data-moving'), cls: [...deck.querySelectorAll('.chat-stack__card--in')].length };
        },
        { dx, dy, inside },
      );
    // Too short, too steep: nothing.
    await swipe(47, 0);
    await swipe(60, 41);
    assert.equal((await reply(page, 'turn-4')).count, 'Message 3 of 3');
    // Right: an earlier card.
    const moved = await swipe(60, 40);
    assert.equal((await reply(page, 'turn-4')).count, 'Message 2 of 3');
    if (motion === 'reduce') {
      assert.deepEqual(moved, { moving: false, cls: 0 });
    } else {
      assert.deepEqual(moved, { moving: true, cls: 1 });
      // The move ends at the latest 80 ms after the 180 ms animation.
      await page.clock.runFor(260);
      const after = await page.evaluate(() => {
        const deck = document.querySelector('#turn-4 .chat-stack__deck');
        return { moving: deck.hasAttribute('data-moving'), cls: deck.querySelectorAll('.chat-stack__card--in').length };
      });
      assert.deepEqual(after, { moving: false, cls: 0 });
    }
    // Left: a later card.
    await swipe(-80, 10);
    await page.clock.runFor(260);
    assert.equal((await reply(page, 'turn-4')).count, 'Message 3 of 3');
    // A swipe that starts in a code block scrolls the code, not the stack.
    await page.evaluate(() => {
      const pre = document.createElement('pre');
      pre.textContent = 'code';
      document.querySelector('#turn-4 .chat-reply__text:not([hidden])').appendChild(pre);
    });
    await swipe(80, 0, '#turn-4 pre');
    assert.equal((await reply(page, 'turn-4')).count, 'Message 3 of 3');
    assert.deepEqual(failures(log), CLEAN);
    await context.close();
  });
}

test('load older puts the older turns, written newest first, in reading order above the shown ones', async () => {
  const { context, page, log } = await openChat(rig);
  await page.waitForSelector('#status-pill');
  // The page as it stands on a window of its last turn: turns 1 and 2 are
  // not drawn, and the load-older link asks the chat route for them.
  await page.evaluate(() => {
    document.getElementById('turn-1').remove();
    document.getElementById('turn-2').remove();
    document.getElementById('turn-3').dataset.old = '1';
    const link = document.createElement('a');
    link.id = 'load-older-btn';
    link.href = '#';
    link.setAttribute('hx-get', '/ui/m/sessions/demo/chat?before=2&n=2');
    link.setAttribute('hx-select', '#chat-turns > *');
    link.setAttribute('hx-target', '#chat-turns');
    link.setAttribute('hx-swap', 'afterbegin');
    link.textContent = 'Load older (2)';
    document.querySelector('.event-toolbar').appendChild(link);
    window.htmx.process(link);
  });
  const answered = page.waitForResponse((r) => r.url().includes('chat?before=2'));
  await page.click('#load-older-btn');
  await answered;
  await page.waitForFunction(() => document.querySelectorAll('#chat-turns > .turn-card').length === 4);
  const order = await page.evaluate(() =>
    [...document.querySelectorAll('#chat-turns > .turn-card')].map((c) => c.id + (c.dataset.old ? ' (shown)' : '')),
  );
  // The test machine answers every window whole: its three turns arrive.
  assert.deepEqual(order, ['turn-1', 'turn-2', 'turn-3', 'turn-3 (shown)']);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('a late head that failed says so, with the answer in its title', async () => {
  const { context, page } = await openChat(rig, {
    beforeGoto: (page) =>
      page.route('**/chat?part=head', (route) => route.fulfill({ status: 502, contentType: 'text/html', body: 'gone' })),
  });
  const line = page.locator('[data-head-late-line]');
  await assert.doesNotReject(
    page.waitForFunction(() => document.querySelector('[data-head-late-line]')?.title?.startsWith('chat?part=head')),
  );
  assert.equal(await line.textContent(), 'Details could not be loaded. Reload the page to try again.');
  assert.equal(await line.getAttribute('title'), 'chat?part=head answered 502');
  await context.close();
});

test('a link to a turn outlines it for 2000 ms', async () => {
  const { context, page } = await openChat(rig, { clock: true, url: `${CHAT}#turn-2` });
  const outline = () => page.evaluate(() => document.getElementById('turn-2').style.outline);
  assert.match(await outline(), /2px solid var\(--accent\)/);
  await page.clock.runFor(1999);
  assert.match(await outline(), /2px solid/);
  await page.clock.runFor(1);
  assert.equal(await outline(), '');
  await context.close();
});

// What the stream draws for a card: the reply's actions at the turn's end
// are taken for the card with the same turn number only, and in embed form
// only their copy control; a note another script put in the row stays.
test("the turn's end: its card takes the reply's actions the stream drew, for its own number", async () => {
  const actions = (turn) =>
    `<template class="event__actions" data-turn="${turn}"><span class="bubble-copy" data-copy-at="${turn}" data-copy-part="reply">` +
    '<button type="button" class="xkr-message__action bubble-copy__one">copy</button></span>' +
    `<a class="xkr-message__action" href="/ui/m/sessions/demo/fork?turn=${turn}">fork from here</a>` +
    `<span class="xkr-message__meta">m-1</span><a class="xkr-message__meta chat-turn__anchor" href="#turn-${turn}">turn ${turn}</a></template>`;
  const cases = [
    { name: 'its own number', drawn: 4, embed: false, want: 'copy add note fork from here m-1 turn 4' },
    { name: 'another number', drawn: 9, embed: false, want: null },
    { name: 'embed form', drawn: 4, embed: true, want: 'copy add note' },
  ];
  for (const c of cases) {
    const { context, page, log } = await openChat(rig);
    await page.waitForSelector('#status-pill');
    await setStatus(page, 'busy');
    if (c.embed) await page.evaluate(() => document.getElementById('chat-turns').setAttribute('data-embed', '1'));
    await land(page, promptRow(11, 4, 'Question 4'), assistantRow(12, 4, 'Answer'));
    // The note control another script adds beside the copy control.
    await page.waitForSelector('#turn-4 .xkr-message--assistant [data-reply-note-ui]');
    await land(page, row('result', 13, 4, '<div class="event__body">done</div>' + actions(c.drawn)));
    const seen = await page.evaluate(() => {
      const row = document.querySelector('#turn-4 .xkr-message--assistant .xkr-message__actions');
      return {
        words: row ? row.innerText.replace(/\s+/g, ' ').trim() : null,
        templates: document.querySelectorAll('#sse-landing template.event__actions').length,
      };
    });
    if (c.want === null) assert.doesNotMatch(seen.words ?? '', /fork from here/, c.name);
    else assert.equal(seen.words, c.want, c.name);
    assert.equal(seen.templates, 0, `${c.name}: no template stays behind`);
    assert.deepEqual(failures(log), CLEAN);
    await context.close();
  }
});

// A stop keeps the words the reply had written, and the turn's end takes
// the note of the answer given during it from the head, not a failure's.
test('a stop keeps the draft as the reply; the answer note goes with the turn, a failure note stays', async () => {
  for (const note of ['<p>Allowed once.</p>', '<p role="alert">This session was renamed or deleted.</p>']) {
    const { context, page, log } = await openChat(rig);
    await page.waitForSelector('#status-pill');
    await setStatus(page, 'busy');
    await land(page, promptRow(11, 7, 'Question 7'));
    await page.evaluate((html) => {
      let box = document.getElementById('permission-feedback');
      if (!box) {
        box = document.createElement('div');
        box.id = 'permission-feedback';
        document.body.appendChild(box);
      }
      box.innerHTML = html;
    }, note);
    await page.evaluate(() =>
      document.dispatchEvent(
        new CustomEvent('tessaline:piece', { detail: { text: 'Half a sentence', message_id: 'm1', index: 0, offset: 0, turn: 7 } }),
      ),
    );
    await land(
      page,
      row('result event--result-stopped', null, 7, '<p class="chat-reply__stopped">Stopped before it finished.</p>', ' data-live="1"'),
    );
    const r = await reply(page, 'turn-4');
    assert.deepEqual(r.blocks.map((b) => [b.text, b.kind]), [['Half a sentence', 'final']]);
    assert.equal(await page.locator('#turn-4 .chat-reply__stopped').count(), 1);
    assert.equal(await page.locator('#turn-4 .chat-reply__draft').count(), 0);
    // Later pieces of the stopped message are not drawn.
    await page.evaluate(() =>
      document.dispatchEvent(
        new CustomEvent('tessaline:piece', { detail: { text: ' more', message_id: 'm1', index: 0, offset: 15, turn: 7 } }),
      ),
    );
    assert.deepEqual((await reply(page, 'turn-4')).blocks.map((b) => b.text), ['Half a sentence']);
    const left = await page.evaluate(() => document.getElementById('permission-feedback').textContent);
    assert.equal(left, note.includes('alert') ? 'This session was renamed or deleted.' : '');
    assert.deepEqual(failures(log), CLEAN);
    await context.close();
  }
});

// A live row that begins the next turn leaves the turn before it as it was
// drawn: no part of it is painted again (a turn made a layer of its own only
// once it was no longer the newest had all of it painted and drawn again).
test('a live row that begins the next turn paints no part of the turn before it again', async () => {
  const { context, page, log } = await openChat(rig);
  await page.waitForSelector('#status-pill');
  await land(page, promptRow(900, 4, 'A fourth question'), assistantRow(901, 4, 'The fourth answer'), resultRow(902, 4));
  await page.waitForFunction(() => document.querySelector('#chat-turns > .turn-card:last-child')?.id === 'turn-4');
  // Every element of the turn before carries a mark of its own, so that an
  // invalidation naming it is a part of that turn painted again.
  await page.evaluate(() => {
    const turn = document.getElementById('turn-4');
    for (const el of [turn, ...turn.querySelectorAll('*')]) el.classList.add('probe-before');
  });
  await twoFrames(page);
  const painted = await paintInvalidations(page, async () => {
    await land(page, promptRow(903, 5, 'A fifth question'));
    await page.waitForFunction(() => document.querySelector('#chat-turns > .turn-card:last-child')?.id === 'turn-5');
  });
  assert.ok(painted.some((p) => !p.includes('probe-before')), "the trace recorded the new turn's paint");
  assert.deepEqual(
    painted.filter((p) => p.includes('probe-before')),
    [],
    'no part of the turn before is painted again',
  );
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

// A turn is drawn as a layer of its own (the frame after a live row reuses
// it), the newest one too from its first row, so that it is not painted
// whole again as the next one begins; and each stays a whole part of the
// page: its words are what the pointer hits at their centre, find-in-page
// finds them, a selection of its reply reads its words.
test('turns are layers of their own, the newest too, that the pointer, find and a selection reach', async () => {
  const { context, page, log } = await openChat(rig);
  await page.waitForSelector('#status-pill');
  await land(page, promptRow(900, 4, 'A fourth question'));
  await page.waitForFunction(() => document.querySelector('#chat-turns > .turn-card:last-child')?.id === 'turn-4');
  assert.deepEqual(
    await page.evaluate(() =>
      [...document.querySelectorAll('#chat-turns > .turn-card')].map((c) => [c.id, getComputedStyle(c).isolation]),
    ),
    [
      ['turn-1', 'isolate'],
      ['turn-2', 'isolate'],
      ['turn-3', 'isolate'],
      ['turn-4', 'isolate'],
    ],
  );
  // The finished turns' replies, and the newest turn's prompt (it has no
  // reply yet).
  for (const [turn, words] of [
    ['turn-1', '#turn-1 .xkr-message--assistant .chat-reply__text p'],
    ['turn-2', '#turn-2 .xkr-message--assistant .chat-reply__text p'],
    ['turn-3', '#turn-3 .xkr-message--assistant .chat-reply__text p'],
    ['turn-4', '#turn-4 .chat-prompt__text'],
  ]) {
    await page.locator(words).first().scrollIntoViewIfNeeded();
    const reached = await page.evaluate((selector) => {
      const p = document.querySelector(selector);
      const box = p.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + Math.min(8, box.width / 2), box.top + box.height / 2);
      getSelection().removeAllRanges();
      const text = p.firstChild.data.trim().split(/\s+/).slice(0, 3).join(' ');
      const found = window.find(text, true, false, true);
      const at = getSelection().anchorNode?.parentElement?.closest('.turn-card')?.id ?? null;
      const range = document.createRange();
      range.selectNodeContents(p);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      return { hit: p.contains(hit), found, at, selected: getSelection().toString() === p.textContent };
    }, words);
    assert.deepEqual(reached, { hit: true, found: true, at: turn, selected: true }, turn);
  }
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});
