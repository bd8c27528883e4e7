// Real-browser tests of the reply widgets' live host (islands/live-replies.js)
// on a page of replies and prompts laid out as the session log and the chat
// view draw them, the page's timers on playwright's clock: blocks of
// replies are drawn at load and 60 ms after an addition, never those of a
// person's own message; an open decision folds to a later prompt that
// answers it and stays open otherwise; a conversation drawn from its end is
// marked once drawing is done, at once when there is nothing to wait for,
// and after 1 s when a kind's file does not arrive; the page's sheet keeps
// such a conversation, when the page marked it to wait, hidden until it is
// marked, and for at most 1.5 s.
//
//   node live_replies.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { serverAndBrowser } from '../rig.mjs';
import { openWidgetPage } from './widget_page.mjs';

const rig = serverAndBrowser(2, 'node live_replies.test.mjs SERVER_EXECUTABLE');

const DECISION = {
  call: 'Clear the cache?',
  options: [
    { label: 'Keep it', send: 'Keep the cache' },
    { label: 'Clear it', send: 'Clear the cache', recommended: true },
  ],
};

// A conversation drawn from its end: replies (`li.event` with an
// `.event__markdown`) and prompts (a log row with its turn rule, or a chat
// bubble), each [kind, …] in order.
function layout(page, items) {
  return page.evaluate((items) => {
    const scroll = document.createElement('div');
    scroll.className = 'chat-scroll chat-scroll--from-end';
    scroll.id = 'conversation';
    const list = document.createElement('ol');
    scroll.appendChild(list);
    for (const item of items) list.appendChild(window.__row(item));
    document.querySelector('main').appendChild(scroll);
  }, items);
}

// Defines window.__row(item) on the page: the element of a reply or prompt.
function rowMaker(page) {
  return page.evaluate(() => {
    window.__row = ([kind, a, b, withBlock]) => {
      const li = document.createElement('li');
      if (kind === 'reply') {
        li.className = 'event event--assistant';
        const md = document.createElement('div');
        md.className = 'event__markdown';
        for (const [widget, source] of a) {
          const pre = document.createElement('pre');
          const code = document.createElement('code');
          code.className = 'language-widget:' + widget;
          code.textContent = source;
          pre.appendChild(code);
          md.appendChild(pre);
        }
        li.appendChild(md);
      } else if (kind === 'logPrompt') {
        li.className = 'event event--user_prompt';
        const rule = document.createElement('div');
        rule.className = 'event__turn-rule';
        const label = document.createElement('span');
        label.className = 'event__turn-rule-label';
        label.title = b;
        rule.appendChild(label);
        const body = document.createElement('div');
        body.className = 'event__body--user';
        body.textContent = a;
        li.append(rule, body);
      } else {
        // a chat bubble of the person, with a widget block of its own when
        // asked
        const msg = document.createElement('div');
        msg.className = 'xkr-message';
        const stamp = document.createElement('span');
        stamp.className = 'xkr-message__timestamp';
        stamp.textContent = b;
        const text = document.createElement('div');
        text.className = 'chat-prompt__text event__markdown';
        text.appendChild(document.createTextNode(a));
        if (withBlock) {
          const pre = document.createElement('pre');
          const code = document.createElement('code');
          code.className = 'language-widget:buttons';
          code.textContent = '["Not a widget"]';
          pre.appendChild(code);
          text.appendChild(pre);
        }
        msg.append(stamp, text);
        li.appendChild(msg);
      }
      return li;
    };
  });
}

async function startHost(page) {
  await page.evaluate(
    () =>
      new Promise((done, fail) => {
        const s = document.createElement('script');
        s.src = document.querySelector('script[src*="reply-widgets.js"]').src.replace('reply-widgets.js', 'live-replies.js');
        s.onload = done;
        s.onerror = fail;
        document.head.appendChild(s);
      }),
  );
}

async function openPage() {
  const start = new Date('2026-10-11T12:00:00Z').getTime();
  const opened = await openWidgetPage(rig, { before: (p) => p.clock.install({ time: start }) });
  // From here the page's time moves only when a test moves it.
  await opened.page.clock.pauseAt(start + 60000);
  await rowMaker(opened.page);
  return opened;
}

function state(page) {
  return page.evaluate(() => ({
    marked: document.getElementById('conversation')?.getAttribute('data-replies-drawn') ?? null,
    pieces: [...document.querySelectorAll('#conversation [data-kit-rw]')].map((el) => el.getAttribute('data-kit-rw') + (el.hasAttribute('data-kit-rw-answered') ? ':answered' : '')),
    leftInPrompts: document.querySelectorAll('.chat-prompt__text code[class*="language-widget:"]').length,
    chosen: [...document.querySelectorAll('#conversation [data-kit-rw-answered] .kit-rw-decision-chosen-words')].map((el) => el.textContent),
  }));
}

test('at load: replies drawn, prompts left alone, a later prompt answers a decision, the conversation marked', async () => {
  const { context, page, log } = await openPage();
  await layout(page, [
    ['reply', [['buttons', '["Yes","No"]'], ['decision', JSON.stringify(DECISION)]]],
    ['bubble', 'Something first', '10:00', true],
    ['reply', [['decision', JSON.stringify(DECISION)]]],
    ['logPrompt', '  clear the CACHE! ', '2020-01-02T10:00:00Z'],
    ['reply', [['decision', JSON.stringify(DECISION)]]],
  ]);
  await startHost(page);
  await page.waitForFunction(() => document.getElementById('conversation').hasAttribute('data-replies-drawn'));
  const s = await state(page);
  assert.deepEqual(s.pieces, ['buttons', 'decision:answered', 'decision:answered', 'decision']);
  assert.equal(s.leftInPrompts, 1, "a person's own message keeps its block as text");
  assert.equal(s.chosen.length, 2);
  assert.ok(s.chosen.every((c) => c.startsWith('You chose: Clear it \u00B7 Jan 2, 2020, ')), s.chosen.join(' | '));
  assert.deepEqual(log.errors, []);
  await context.close();
});

test('an addition is drawn 60 ms later; a decision no later prompt answers stays open', async () => {
  const { context, page, log } = await openPage();
  await layout(page, [['reply', [['decision', JSON.stringify(DECISION)]]]]);
  await startHost(page);
  await page.waitForFunction(() => document.querySelector('#conversation [data-kit-rw="decision"]'));
  await page.evaluate(() => {
    const list = document.querySelector('#conversation ol');
    list.appendChild(window.__row(['logPrompt', 'Maybe later', '2026-10-11T11:00:00Z']));
    list.appendChild(window.__row(['reply', [['timeline', '[{"label":"Built"}]']]]));
  });
  await page.clock.runFor(59);
  assert.equal(await page.locator('#conversation [data-kit-rw="timeline"]').count(), 0);
  await page.clock.runFor(1);
  await page.waitForFunction(() => {
    const t = document.querySelector('#conversation [data-kit-rw="timeline"]');
    return t && !t.classList.contains('kit-rw-loading');
  });
  const s = await state(page);
  assert.deepEqual(s.pieces, ['decision', 'timeline']);
  // A prompt that answers arrives: the open decision folds to it.
  await page.evaluate(() => document.querySelector('#conversation ol').appendChild(window.__row(['bubble', 'keep the cache', '11:05'])));
  await page.clock.runFor(60);
  await page.waitForFunction(() => document.querySelector('#conversation [data-kit-rw="decision"][data-kit-rw-answered]'));
  assert.deepEqual((await state(page)).chosen, ['You chose: Keep it \u00B7 11:05']);
  assert.deepEqual(log.errors, []);
  await context.close();
});

// Blocks that reach the page after its load, in each shape the pages bring
// them, are drawn 60 ms later: a reply added whole, a block added into a
// reply already drawn and one added by itself into its frame, a reply whose
// contents move into the conversation out of a row that leaves (as the
// chat view takes a live row into its turn), and replies put above the
// shown ones (the turns Load older draws). A person's own message added
// keeps its block as text.
const ADDITIONS = [
  ['a reply added whole', ['buttons', 'timeline'], () => {
    document.querySelector('#conversation ol').appendChild(window.__row(['reply', [['timeline', '[{"label":"Built"}]']]]));
  }],
  ['a block added into a reply already drawn', ['buttons', 'timeline'], () => {
    const pre = document.createElement('pre');
    const code = document.createElement('code');
    code.className = 'language-widget:timeline';
    code.textContent = '[{"label":"Built"}]';
    pre.appendChild(code);
    document.querySelector('#conversation .event__markdown').appendChild(pre);
  }],
  ['a block added by itself into its frame', ['buttons', 'timeline'], () => {
    const pre = document.createElement('pre');
    document.querySelector('#conversation .event__markdown').appendChild(pre);
    return new Promise((done) => setTimeout(done, 0)).then(() => {
      const code = document.createElement('code');
      code.className = 'language-widget:timeline';
      code.textContent = '[{"label":"Built"}]';
      pre.appendChild(code);
    });
  }],
  ['a reply moved out of a row that leaves', ['buttons', 'timeline'], () => {
    const list = document.querySelector('#conversation ol');
    const landing = window.__row(['reply', [['timeline', '[{"label":"Built"}]']]]);
    document.body.appendChild(landing);
    return new Promise((done) => setTimeout(done, 0)).then(() => {
      const li = document.createElement('li');
      const md = document.createElement('div');
      md.className = 'event__markdown';
      const from = landing.querySelector('.event__markdown');
      while (from.firstChild) md.appendChild(from.firstChild);
      li.appendChild(md);
      list.appendChild(li);
      landing.remove();
    });
  }],
  ['replies put above the shown ones', ['timeline', 'tiles', 'buttons'], () => {
    const list = document.querySelector('#conversation ol');
    const older = document.createDocumentFragment();
    older.appendChild(window.__row(['reply', [['timeline', '[{"label":"Built"}]']]]));
    older.appendChild(window.__row(['bubble', 'and then', '10:00']));
    older.appendChild(window.__row(['reply', [['tiles', '[{"label":"Tests","value":"12"}]']]]));
    list.insertBefore(older, list.firstChild);
  }],
  ["a person's own message added", ['buttons'], () => {
    document.querySelector('#conversation ol').appendChild(window.__row(['bubble', 'mine', '10:01', true]));
  }],
];
for (const [what, pieces, add] of ADDITIONS) {
  test(`after load, ${what}: drawn 60 ms later`, async () => {
    const { context, page, log } = await openPage();
    await layout(page, [['reply', [['buttons', '["Yes","No"]']]]]);
    await startHost(page);
    await page.waitForFunction(() => document.querySelector('#conversation [data-kit-rw="buttons"]'));
    const adding = page.evaluate(`(${add.toString()})()`);
    await page.clock.runFor(1);
    await adding;
    await page.clock.runFor(60);
    await page.waitForFunction(
      (n) => [...document.querySelectorAll('#conversation [data-kit-rw]')].filter((el) => !el.classList.contains('kit-rw-loading')).length === n,
      pieces.length,
    );
    const s = await state(page);
    assert.deepEqual(s.pieces, pieces);
    assert.equal(s.leftInPrompts, what.startsWith("a person's") ? 1 : 0);
    assert.deepEqual(log.errors, []);
    await context.close();
  });
}

test('the conversation is marked at once without blocks, and after 1 s when a kind does not arrive', async () => {
  const { context, page } = await openPage();
  await layout(page, [['logPrompt', 'hello', '']]);
  await startHost(page);
  assert.equal((await state(page)).marked, '1', 'nothing to wait for');

  let release;
  const held = new Promise((r) => (release = r));
  await page.route('**/islands/reply-widgets.chart.js*', async (route) => {
    await held;
    // the page may be gone by then
    await route.abort().catch(() => {});
  });
  await page.evaluate(() => {
    document.getElementById('conversation').remove();
  });
  await layout(page, [['reply', [['chart', '{"values":[1,2]}']]]]);
  await page.clock.runFor(60);
  await page.waitForFunction(() => document.querySelector('#conversation .kit-rw-loading'));
  await page.clock.runFor(999);
  assert.equal((await state(page)).marked, null);
  await page.clock.runFor(1);
  assert.equal((await state(page)).marked, '1');
  release();
  await context.close();
});

test("the page's sheet keeps a conversation the page marked to wait hidden until it is marked drawn, and at most 1.5 s", async () => {
  const { context, page, log } = await openWidgetPage(rig);
  await page.evaluate(async () => {
    const sheets = await (await fetch('/ui/assets.json')).json();
    await new Promise((done, fail) => {
      const link = document.createElement('link');
      link.rel = 'stylesheet';
      link.href = sheets.find((s) => s.name === 'tessaline.css').href;
      link.onload = done;
      link.onerror = fail;
      document.head.appendChild(link);
    });
  });
  // The page that draws a conversation marks it `data-replies-wait` when a
  // reply in it holds a widget block (the chat page's own test holds which
  // ones); the sheet reads that mark and nothing the conversation holds, so
  // that no rule looks through the conversation at every live row.
  // [conversation class, the page's mark, what it holds, marked drawn, hidden while not marked drawn]
  const cases = [
    ['chat-scroll chat-scroll--from-end', true, 'block', false, true],
    ['chat-scroll chat-scroll--from-end', true, 'upper-case block', false, true],
    ['chat-scroll chat-scroll--from-end', true, 'piece', false, true],
    ['chat-scroll chat-scroll--from-end', true, 'block', true, false],
    ['chat-scroll chat-scroll--from-end', false, 'text', false, false],
    ['chat-scroll chat-scroll--from-end', false, 'block', false, false],
    ['chat-scroll chat-scroll--from-end', false, 'piece', false, false],
    ['chat-scroll', true, 'block', false, false],
  ];
  // Built, read and moved through the sheet's animation in one go, its
  // time set by hand, so nothing depends on how long the page takes.
  const got = await page.evaluate((cases) => {
    const made = cases.map(([cls, waits, holds, marked]) => {
      const scroll = document.createElement('div');
      scroll.className = cls;
      if (waits) scroll.setAttribute('data-replies-wait', '1');
      if (marked) scroll.setAttribute('data-replies-drawn', '1');
      const reply = document.createElement('div');
      reply.className = 'event__markdown';
      if (holds === 'piece') {
        const piece = document.createElement('div');
        piece.className = 'kit-rw kit-rw--buttons';
        piece.setAttribute('data-kit-rw', 'buttons');
        reply.appendChild(piece);
      } else if (holds === 'text') {
        reply.textContent = 'Just words.';
      } else {
        const code = document.createElement('code');
        code.className = holds === 'block' ? 'language-widget:buttons' : 'language-WIDGET:Buttons';
        code.textContent = '["Yes"]';
        reply.appendChild(document.createElement('pre')).appendChild(code);
      }
      scroll.appendChild(reply);
      document.querySelector('main').appendChild(scroll);
      return scroll;
    });
    const waits = made.map((el) => el.getAnimations());
    waits.flat().forEach((a) => {
      a.pause();
      a.currentTime = 0;
    });
    const seen = () => made.map((el) => getComputedStyle(el).visibility);
    const atStart = seen();
    const delays = waits.map((list) => list.map((a) => a.effect.getTiming().delay));
    waits.flat().forEach((a) => (a.currentTime = 1499));
    const justBefore = seen();
    waits.flat().forEach((a) => (a.currentTime = 1500));
    const atLimit = seen();
    waits.flat().forEach((a) => (a.currentTime = 0));
    made.forEach((el) => el.setAttribute('data-replies-drawn', '1'));
    return { atStart, delays, justBefore, atLimit, marked: seen() };
  }, cases);
  const hiddenOrNot = (hidden) => (hidden ? 'hidden' : 'visible');
  assert.deepEqual(got.atStart, cases.map(([, , , , hidden]) => hiddenOrNot(hidden)));
  assert.deepEqual(got.delays, cases.map(([, , , , hidden]) => (hidden ? [1500] : [])));
  assert.deepEqual(got.justBefore, got.atStart);
  assert.deepEqual(got.atLimit, cases.map(() => 'visible'), 'shown after 1.5 s whatever happens');
  assert.deepEqual(got.marked, cases.map(() => 'visible'), 'shown once marked');
  assert.deepEqual(log.errors, []);
  await context.close();
});
