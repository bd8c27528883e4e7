// Reply notes on the chat page (islands/reply-notes.js) in chromium against
// the test server's demo session: the text format against the vectors the
// server's reader is tested with, a note on selected words and on a whole
// reply (marks, the note under its paragraph, the tray), what `take` sends
// and `sent` clears, a second tab that follows through the storage event,
// notes kept across a reload and gone after 30 days, the occurrence of
// repeated words, a browser that refuses to store, and a prompt drawn as
// plain text in the format. Selection settling runs on the paused clock.
//
//   node chat/reply_notes.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CLEAN, serverAndBrowser } from '../rig.mjs';
import { assistantRow, failures, land, openChat, promptRow, row, setStatus } from './chat_page_rig.mjs';

const rig = serverAndBrowser(2, 'node chat/reply_notes.test.mjs SERVER_EXECUTABLE');
const here = dirname(fileURLToPath(import.meta.url));
const VECTORS = JSON.parse(
  readFileSync(join(here, '../../../libs/tessaline-ui/tests/data/reply_notes_format.json'), 'utf8'),
);
const KEY = 'tessaline.reply-notes:/ui/m/sessions/demo';
const DAY = 24 * 3600 * 1000;

// Selects the `nth` occurrence of `words` inside one text node of the reply
// of turn `turn`.
function select(page, turn, words, nth = 0) {
  return page.evaluate(
    ({ turn, words, nth }) => {
      const body = document.querySelector(`#turn-${turn} .xkr-message--assistant .xkr-message__body`);
      const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
      let seen = 0;
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        for (let at = n.data.indexOf(words); at >= 0; at = n.data.indexOf(words, at + 1)) {
          if (seen++ === nth) {
            const range = document.createRange();
            range.setStart(n, at);
            range.setEnd(n, at + words.length);
            const sel = getSelection();
            sel.removeAllRanges();
            sel.addRange(range);
            return true;
          }
        }
      }
      return false;
    },
    { turn, words, nth },
  );
}

// Selects across elements: from `from` in the reply of turn `a` to `to` in
// the element matched by `toSelector`.
function selectAcross(page, fromSelector, toSelector) {
  return page.evaluate(
    ({ fromSelector, toSelector }) => {
      const range = document.createRange();
      range.setStart(document.querySelector(fromSelector).firstChild, 0);
      const end = document.querySelector(toSelector).firstChild;
      range.setEnd(end, end.data.length);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
    },
    { fromSelector, toSelector },
  );
}

function stored(page) {
  return page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? 'null'), KEY);
}

function drawn(page) {
  return page.evaluate(() => ({
    marks: [...document.querySelectorAll('#chat-turns mark.reply-note-mark')].map((m) => [
      m.closest('.turn-card').id,
      m.textContent,
    ]),
    inline: [...document.querySelectorAll('#chat-turns .reply-note-inline')].map((n) => [
      n.closest('.turn-card').id,
      n.parentElement.tagName,
      n.textContent,
    ]),
    tray: (() => {
      const t = document.querySelector('.session-pane .xkr-composer > .reply-notes-tray');
      if (!t) return null;
      return {
        first: t.parentElement.firstElementChild === t,
        head: t.querySelector('.reply-notes-tray__head').textContent,
        items: [...t.querySelectorAll('.reply-notes-tray__item')].map((i) => ({
          quote: i.querySelector('.reply-notes-tray__quote').textContent,
          where: i.querySelector('.reply-notes-tray__where')?.textContent ?? null,
          note: i.querySelector('.reply-notes-tray__note').textContent,
          disabled: i.querySelector('.reply-notes-tray__go').getAttribute('aria-disabled'),
          remove: i.querySelector('.reply-notes-tray__remove').getAttribute('aria-label'),
        })),
      };
    })(),
    trays: document.querySelectorAll('.reply-notes-tray').length,
  }));
}

// Selects words of turn 3's reply, lets the selection settle, opens the box
// from the offer and adds `note`.
async function noteOnWords(page, turn, words, note, nth = 0) {
  assert.ok(await select(page, turn, words, nth));
  await page.clock.runFor(180);
  await page.waitForSelector('.reply-note-pop--offer');
  await page.click('[data-reply-note-open]');
  await page.fill('.reply-note-pop__text', note);
  await page.keyboard.press('Enter');
}

test('the text format: the same vectors as the server\'s reader', async () => {
  const { context, page } = await openChat(rig);
  const got = await page.evaluate(
    (v) => ({
      parse: v.parse.map((c) => window.morvaneReplyNotes.parse(c.text)),
      compose: v.compose.map((c) => window.morvaneReplyNotes.compose(c.notes)),
      back: v.compose.map((c) => window.morvaneReplyNotes.parse(c.text)),
    }),
    VECTORS,
  );
  VECTORS.parse.forEach((c, i) => assert.deepEqual(got.parse[i], c.sent, JSON.stringify(c.text)));
  VECTORS.compose.forEach((c, i) => {
    assert.equal(got.compose[i], c.text);
    assert.deepEqual(got.back[i], c.sent);
  });
  await context.close();
});

test('a note on selected words and one on a whole reply: marks, notes, tray, take and sent', async () => {
  const { context, page, log } = await openChat(rig, { clock: true });
  await page.waitForSelector('.reply-note-add');
  assert.deepEqual(
    await page.evaluate(() =>
      [...document.querySelectorAll('#turn-3 .xkr-message--assistant .xkr-message__actions > *')]
        .slice(0, 2)
        .map((e) => e.className),
    ),
    ['bubble-copy', 'xkr-message__action reply-note-add'],
  );

  // A selection across two replies, or in a reply's buttons, offers nothing.
  await selectAcross(page, '#turn-2 .chat-reply__text p', '#turn-3 .chat-reply__text p');
  await page.clock.runFor(180);
  assert.equal(await page.locator('.reply-note-pop--offer').count(), 0);

  await noteOnWords(page, 3, 'is in ', 'Check this file');
  const notes = await stored(page);
  assert.equal(notes.length, 1);
  const [n] = notes;
  assert.match(n.id, /^n[0-9a-z]+[0-9a-z]{5}$/);
  assert.deepEqual(
    { turn: n.turn, fp: n.fp, quote: n.quote, occ: n.occ, note: n.note, opening: n.opening, at: n.at },
    {
      turn: '3',
      fp: 'Answer3:thechangeisinstep_3.cpp.firstpointsecondpoint',
      quote: 'is in',
      occ: 0,
      note: 'Check this file',
      opening: 'Answer 3: the change is in step_3.cpp. first point second…',
      at: await page.evaluate(() => Date.now()),
    },
  );
  let d = await drawn(page);
  assert.deepEqual(d.marks, [['turn-3', 'is in']]);
  assert.deepEqual(d.inline, [['turn-3', 'P', 'Your note on \u201cis in\u201dCheck this file']]);
  assert.deepEqual(d.tray, {
    first: true,
    head: 'Notes on the reply',
    items: [
      {
        quote: '\u201cis in\u201d',
        where: null,
        note: 'Check this file',
        disabled: null,
        remove: 'Remove the note on \u201cis in\u201d',
      },
    ],
  });
  assert.equal(await page.textContent('#reply-notes-said'), 'Note added. It goes with your next message.');
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('xkr-composer__input')), true);
  assert.equal(await page.locator('.reply-note-pop').count(), 0);

  // "add note" with no selection: a note on the whole of turn 2's reply;
  // Escape first forgets what was typed, Cancel too.
  await page.evaluate(() => getSelection().removeAllRanges());
  await page.click('#turn-2 .reply-note-add');
  assert.equal(await page.getAttribute('.reply-note-pop--box', 'aria-label'), 'Note on this reply');
  assert.equal(await page.textContent('.reply-note-pop__on'), 'Note on this reply');
  await page.keyboard.type('dropped');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.reply-note-pop--box').count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('reply-note-add')), true);
  await page.click('#turn-2 .reply-note-add');
  assert.equal(await page.inputValue('.reply-note-pop__text'), '');
  // An empty note adds nothing.
  await page.click('[data-reply-note-save]');
  assert.equal(await page.locator('.reply-note-pop--box').count(), 1);
  await page.fill('.reply-note-pop__text', '  Whole reply:\n\nlooks right  ');
  await page.click('[data-reply-note-save]');
  d = await drawn(page);
  assert.deepEqual(d.inline, [
    ['turn-2', 'DIV', 'Your note on this replyWhole reply:\n\nlooks right'],
    ['turn-3', 'P', 'Your note on \u201cis in\u201dCheck this file'],
  ]);
  assert.equal(d.tray.head, 'Notes on the replies');
  assert.deepEqual(
    d.tray.items.map((i) => [i.quote, i.where]),
    [
      ['\u201cis in\u201d', null],
      ['On the whole reply', 'On an earlier reply'],
    ],
  );

  // What goes with the next message.
  const taken = await page.evaluate(() => window.morvaneReplyNotes.take('  Please look  '));
  assert.equal(taken.key, KEY);
  assert.deepEqual(taken.ids, (await stored(page)).map((x) => x.id));
  assert.equal(
    taken.message,
    'Notes on your last reply:\n\n> is in\nCheck this file\n\n' +
      'Notes on your earlier reply that starts \u201cAnswer 2: the change is in step_2.cpp. first point second\u2026\u201d:' +
      '\n\nWhole reply:\nlooks right\n\n---\n\nPlease look',
  );
  assert.deepEqual(await page.evaluate((m) => window.morvaneReplyNotes.parse(m), taken.message), {
    groups: [
      { head: 'Notes on your last reply', notes: [{ quote: 'is in', note: 'Check this file' }] },
      {
        head: 'Notes on your earlier reply that starts \u201cAnswer 2: the change is in step_2.cpp. first point second\u2026\u201d',
        notes: [{ quote: '', note: 'Whole reply:\nlooks right' }],
      },
    ],
    message: 'Please look',
  });
  // A command waits; an empty box sends the notes alone, without the rule.
  assert.equal(await page.evaluate(() => window.morvaneReplyNotes.take(' /compact')), undefined);
  const alone = await page.evaluate(() => window.morvaneReplyNotes.take('   '));
  assert.equal(alone.message, taken.message.slice(0, taken.message.indexOf('\n\n---')));
  // A failed send put the whole text back: it goes as it is.
  const again = await page.evaluate((m) => window.morvaneReplyNotes.take(m), taken.message);
  assert.deepEqual([again.message, again.ids], [taken.message, taken.ids]);

  // Sent: the carried notes go from storage and from the page.
  await page.evaluate((t) => window.morvaneReplyNotes.sent(t), taken);
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), KEY), null);
  d = await drawn(page);
  assert.deepEqual([d.marks, d.inline, d.tray, d.trays], [[], [], null, 0]);
  assert.equal(
    await page.textContent('#turn-3 .chat-reply__text p'),
    'Answer 3: the change is in step_3.cpp.',
  );
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('a second tab follows through the storage event; Remove there removes it here', async () => {
  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 900 }, reducedMotion: 'reduce' });
  const a = await openChat(rig, { context, clock: true });
  const b = await openChat(rig, { context });
  await noteOnWords(a.page, 3, 'first point', 'Seen in the other tab');
  await b.page.waitForSelector('.reply-notes-tray');
  let d = await drawn(b.page);
  assert.deepEqual(d.marks, [['turn-3', 'first point']]);
  assert.deepEqual(d.tray.items.map((i) => i.note), ['Seen in the other tab']);
  // Remove in tab B: the focus goes to the message box (no note left).
  await b.page.click('[data-reply-note-remove]');
  assert.equal(await b.page.textContent('#reply-notes-said'), 'Note removed.');
  assert.equal(await b.page.evaluate(() => document.activeElement.classList.contains('xkr-composer__input')), true);
  await a.page.waitForFunction(() => !document.querySelector('.reply-notes-tray'));
  d = await drawn(a.page);
  assert.deepEqual([d.marks, d.inline], [[], []]);
  assert.deepEqual(failures(a.log), CLEAN);
  assert.deepEqual(failures(b.log), CLEAN);
  await context.close();
});

test('the occurrence selected is marked again after a reload; kept 30 days, then gone', async () => {
  const { context, page, log } = await openChat(rig, { clock: true });
  // "point" occurs twice in turn 3's reply: the second is noted.
  await noteOnWords(page, 3, 'point', 'The second one', 1);
  const [{ occ, at: start }] = await stored(page);
  assert.equal(occ, 1);
  const secondPoint = () =>
    page.evaluate(() => {
      const m = document.querySelector('#turn-3 mark.reply-note-mark');
      return m ? m.closest('li').textContent.startsWith('second') : null;
    });
  assert.equal(await secondPoint(), true);

  await page.clock.setSystemTime(start + 30 * DAY - 1);
  await page.reload();
  await page.waitForFunction(() => window.morvaneReplyNotes);
  await page.clock.runFor(20);
  assert.equal(await secondPoint(), true);
  assert.equal((await drawn(page)).tray.items.length, 1);

  await page.clock.setSystemTime(start + 30 * DAY);
  await page.reload();
  await page.waitForFunction(() => window.morvaneReplyNotes);
  await page.clock.runFor(20);
  const d = await drawn(page);
  assert.deepEqual([d.marks, d.tray], [[], null]);
  assert.equal(await page.evaluate(() => window.morvaneReplyNotes.take('hi')), undefined);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('a note on words no longer on the page stays in the tray and still goes; unreadable storage is no notes', async () => {
  const { context, page } = await openChat(rig, {
    beforeGoto: (p) =>
      p.addInitScript(
        ({ key }) => {
          if (sessionStorage.getItem('seeded')) return;
          sessionStorage.setItem('seeded', '1');
          localStorage.setItem(
            key,
            JSON.stringify([
              { id: 'nold', turn: '1', fp: 'gone', quote: 'words that are gone', occ: 0, note: 'still sent', opening: 'Gone', at: Date.now() },
              { id: 7, note: 'no id', quote: '' },
              'not an object',
            ]),
          );
        },
        { key: KEY },
      ),
  });
  await page.waitForSelector('.reply-notes-tray');
  const d = await drawn(page);
  assert.deepEqual(d.tray.items, [
    {
      quote: '\u201cwords that are gone\u201d',
      where: 'On an earlier reply, not shown on this page',
      note: 'still sent',
      disabled: 'true',
      remove: 'Remove the note on \u201cwords that are gone\u201d',
    },
  ]);
  assert.equal(
    (await page.evaluate(() => window.morvaneReplyNotes.take(''))).message,
    'Notes on your earlier reply that starts \u201cGone\u201d:\n\n> words that are gone\nstill sent',
  );
  await page.evaluate((key) => localStorage.setItem(key, '{"not":"a list"}'), KEY);
  assert.equal(await page.evaluate(() => window.morvaneReplyNotes.take('hi')), undefined);
  await context.close();
});

test('a browser that refuses to store: an error toast, nothing added, the box stays', async () => {
  const { context, page } = await openChat(rig, {
    clock: true,
    beforeGoto: (p) =>
      p.addInitScript(() => {
        Storage.prototype.setItem = () => {
          throw new DOMException('full', 'QuotaExceededError');
        };
      }),
  });
  await noteOnWords(page, 3, 'first point', 'Cannot keep');
  const toast = await page.evaluate(() => {
    const t = document.querySelector('#xkr-toast-viewport .xkr-toast--danger[role="alert"]');
    return t && [t.querySelector('.xkr-toast__title').textContent, t.querySelector('details .err-body').textContent];
  });
  assert.deepEqual(toast, [
    'Your note could not be kept in this browser, so it was not added. Copy it, then try again.',
    'reply_notes_store; cause: localStorage refused the write (full, or blocked for this site); fix: free browser storage for this site or allow it, then add the note again',
  ]);
  assert.equal(await page.locator('mark.reply-note-mark').count(), 0);
  assert.equal(await page.inputValue('.reply-note-pop__text'), 'Cannot keep');
  await page.clock.runFor(8000);
  assert.equal(await page.locator('#xkr-toast-viewport .xkr-toast--danger').count(), 0);
  await context.close();
});

test('a prompt the live stream draws as plain text in the format is dressed with exactly the same text', async () => {
  const { context, page, log } = await openChat(rig);
  await page.waitForSelector('#status-pill');
  await setStatus(page, 'busy');
  const text =
    'Notes on your last reply:\n\n> the words\n> more words\n\\> not a quote\n\nNotes on your earlier reply that starts \u201cHi\u201d:\n\nwhole\n\n---\n\n  the message\nsecond line';
  const html = (t) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  await land(page, promptRow(11, 4, html(text)), promptRow(12, 5, 'Notes on your mind: not the format'));
  await page.waitForSelector('#turn-4 .sent-notes--plain');
  const dressed = await page.evaluate(() => {
    const el = document.querySelector('#turn-4 .chat-prompt__text');
    return {
      text: el.textContent,
      notes: el.classList.contains('chat-prompt__text--notes'),
      kinds: [...el.querySelectorAll('.sent-notes__line')].map((l) =>
        l.className.replace('sent-notes__line sent-notes__line--', ''),
      ),
      markers: [...el.querySelectorAll('.sent-notes__marker')].map((m) => m.textContent),
      colons: el.querySelectorAll('.sent-notes__colon').length,
      message: el.querySelector('.sent-notes__message')?.textContent ?? null,
      plain: document.querySelector('#turn-5 .chat-prompt__text').children.length,
    };
  });
  assert.deepEqual(dressed, {
    text: text.trim(),
    notes: true,
    kinds: ['head', 'blank', 'quote is-first', 'quote is-last', 'note', 'blank', 'head', 'blank', 'note', 'blank', 'rule'],
    markers: ['> ', '> ', '\\'],
    colons: 2,
    message: 'the message\nsecond line',
    plain: 0,
  });
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

// A finished turn is drawn as a layer of its own, and the pop a reply note
// opens may reach over the next turn: while it is open its turn is drawn
// flat, so that the pop stands above the next turn's words, and the turn
// is a layer again once it is gone.
test("a reply note's pop that reaches over the next turn is drawn above it", async () => {
  const { context, page, log } = await openChat(rig, { clock: true });
  await page.waitForSelector('.reply-note-add');
  const isolation = () => page.evaluate(() => getComputedStyle(document.getElementById('turn-2')).isolation);
  assert.equal(await isolation(), 'isolate');
  assert.ok(await select(page, 2, 'Answer'));
  await page.clock.runFor(180);
  await page.waitForSelector('#turn-2 .reply-note-pop--offer');
  assert.equal(await isolation(), 'auto');
  // The pop moved down onto the next turn's first words: what the pointer
  // hits there is the pop.
  const hit = await page.evaluate(() => {
    const pop = document.querySelector('#turn-2 .reply-note-pop--offer');
    const next = document.querySelector('#turn-3 .chat-prompt__text').getBoundingClientRect();
    const host = pop.offsetParent.getBoundingClientRect();
    pop.style.top = Math.round(next.top - host.top) + 'px';
    pop.style.left = Math.round(next.left - host.left) + 'px';
    const box = pop.getBoundingClientRect();
    const under = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return { overlaps: box.top < next.bottom && box.bottom > next.top, pop: pop.contains(under) };
  });
  assert.deepEqual(hit, { overlaps: true, pop: true });
  await page.evaluate(() => getSelection().removeAllRanges());
  await page.mouse.click(5, 5);
  await page.waitForFunction(() => !document.querySelector('.reply-note-pop'));
  assert.equal(await isolation(), 'isolate');
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

// A reply that reaches the page after it was drawn gets its "add note"
// button like those drawn with the page, and a note on it is kept and
// drawn in it: a reply the live stream writes (its actions drawn as the
// turn ends) and the older turns Load older puts above the shown ones.
const ARRIVALS = [
  [
    'a reply the live stream writes',
    ['turn-4'],
    async (page) => {
      const actions = '<template class="event__actions" data-turn="4"><a class="xkr-message__action" href="#turn-4">Link</a></template>';
      await land(
        page,
        promptRow(20, 4, 'A fourth question'),
        assistantRow(21, 4, 'Answer 4: written live.'),
        row('result', 22, 4, `<div class="event__body">done</div>${actions}`),
      );
    },
  ],
  [
    'the turns Load older draws',
    ['turn-1', 'turn-2'],
    async (page) => {
      await page.evaluate(() => {
        document.getElementById('turn-1').remove();
        document.getElementById('turn-2').remove();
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
      await page.click('#load-older-btn');
      await page.waitForFunction(() => document.querySelectorAll('#chat-turns > .turn-card').length === 4);
    },
  ],
];
for (const [what, turns, arrive] of ARRIVALS) {
  test(`${what}: each new reply takes notes`, async () => {
    const { context, page, log } = await openChat(rig);
    await page.waitForSelector('#turn-3 .reply-note-add');
    await arrive(page);
    for (const turn of turns) {
      const add = `#${turn} .xkr-message--assistant .reply-note-add`;
      await page.waitForSelector(add);
      await page.locator(add).scrollIntoViewIfNeeded();
      const seen = await page.evaluate((selector) => {
        const b = document.querySelector(selector);
        const box = b.getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return { shown: box.width > 0 && box.height > 0 && getComputedStyle(b).visibility === 'visible', hit: b.contains(hit) };
      }, add);
      assert.deepEqual(seen, { shown: true, hit: true }, turn);
      await page.evaluate(() => getSelection().removeAllRanges());
      await page.click(add);
      await page.fill('.reply-note-pop__text', `On ${turn}`);
      await page.click('[data-reply-note-save]');
      await page.waitForFunction((t) => document.querySelector(`#${t} .reply-note-inline`), turn);
    }
    const kept = (await stored(page)).map((n) => [`turn-${n.turn}`, n.note]);
    assert.deepEqual(kept.sort(), turns.map((t) => [t, `On ${t}`]).sort());
    const inline = (await drawn(page)).inline.map(([turn, , text]) => [turn, text]);
    assert.deepEqual(inline.sort(), turns.map((t) => [t, `Your note on this replyOn ${t}`]).sort());
    assert.deepEqual(failures(log), CLEAN);
    await context.close();
  });
}
