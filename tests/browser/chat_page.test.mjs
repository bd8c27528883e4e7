// The chat page end to end: the test server draws it with the chat view's
// real routes over the contract, from a relay machine on loopback that holds
// one scripted session ("demo": turns, a picture, a held prompt, a goal).
// The page opens in chromium with no failed request and no console error,
// fetches its late head, and shows every piece; screenshots in the light
// and the dark scheme are written to $TESSALINE_BROWSER_ARTIFACTS
// (chat-page-{light,dark}.png, the top, and chat-page-{light,dark}-end.png,
// scrolled to the message box) for a reviewer.
//
//   node chat_page.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { CLEAN, failures, openPage, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(2, 'node chat_page.test.mjs SERVER_EXECUTABLE');
const CHAT = '/ui/m/sessions/demo/chat';

async function open(colorScheme) {
  const { context, page, log, answer } = await openPage(rig, CHAT, colorScheme);
  // The late head replaces its placeholder once htmx has fetched it.
  await page.waitForSelector('#status-pill');
  return { context, page, log, answer };
}

for (const colorScheme of ['light', 'dark']) {
  test(`the chat page in the ${colorScheme} scheme: every piece, nothing failed`, async () => {
    const { context, page, log, answer } = await open(colorScheme);
    assert.equal(answer.status(), 200);
    assert.equal(answer.headers()['cache-control'], 'private, no-cache');
    const pieces = await page.evaluate(() => ({
      turns: [...document.querySelectorAll('#chat-turns > section.turn-card')].map((s) => s.id),
      order: document.querySelector('#chat-turns').dataset.order ?? null,
      held: document.querySelectorAll('#chat-queued > *').length,
      goal: document.querySelector('#goal-slot')?.textContent ?? '',
      picture: document.querySelector('#chat-turns [href*="/image?"], #chat-turns [data-src*="/image?"], #chat-turns button[data-picture], #chat-turns [data-image-src]') !== null ||
        document.querySelector('#chat-turns').innerHTML.includes('image?block=0'),
      note: document.querySelector('#chat-window-note')?.textContent ?? '',
      lateHead: document.querySelector('[data-head-late]') !== null,
      sse: document.querySelector('#sse-root')?.getAttribute('sse-connect') ?? '',
      composer: document.querySelector('.session-composer textarea') !== null,
      rail: [...document.querySelectorAll('.session-rail .rail-row__name')].map((a) => a.textContent),
      railSelected: document.querySelector('.session-rail a.rail-row[aria-current="page"] .rail-row__name')?.textContent,
      title: document.title,
    }));
    assert.deepEqual(pieces.turns.sort(), ['turn-1', 'turn-2', 'turn-3']);
    assert.equal(pieces.held, 1);
    assert.match(pieces.goal, /Ship the chat page/);
    assert.ok(pieces.picture, 'the picture of turn 1 is linked through the picture route');
    assert.equal(pieces.note, 'Showing turns 1\u20133 of 3');
    assert.equal(pieces.lateHead, false, 'the late head was replaced by the head');
    assert.equal(pieces.sse, '/ui/m/sessions/demo/events/stream?goal=1&turns=3&turns_from=11&since=11');
    assert.ok(pieces.composer);
    assert.deepEqual(pieces.rail, ['demo', 'notes']);
    assert.equal(pieces.railSelected, 'demo');
    assert.match(pieces.title, /demo · chat/);

    // The picture route answers the picture with its fences.
    const picture = await page.evaluate(async () => {
      const r = await fetch('/ui/m/sessions/demo/events/pic1/image?block=0&item=0');
      return {
        status: r.status,
        type: r.headers.get('content-type'),
        nosniff: r.headers.get('x-content-type-options'),
        csp: r.headers.get('content-security-policy'),
        size: (await r.arrayBuffer()).byteLength,
      };
    });
    assert.deepEqual(picture, {
      status: 200,
      type: 'image/png',
      nosniff: 'nosniff',
      csp: "default-src 'none'; style-src 'unsafe-inline'; sandbox; frame-ancestors 'self'",
      size: 70,
    });

    // Copying a reply through the copy route.
    const copied = await page.evaluate(async () => (await fetch('/ui/m/sessions/demo/copy?turn=2')).text());
    assert.match(copied, /^Answer 2: the \*\*change\*\*/);

    // The page as drawn, not only as markup: no icon of the head or the page
    // grows past an icon's size (an svg without its sheet fills its box), the
    // conversation starts on the first screen, and the turns and the message
    // box are shown inside the page's column; scrolled to its end, the page
    // shows the whole message box.
    const drawn = await page.evaluate(() => {
      const main = document.querySelector('main.detail');
      const column = main.getBoundingClientRect();
      const box = (el) => {
        const r = el.getBoundingClientRect();
        return {
          shown: el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }) && r.width > 0 && r.height > 0,
          inside: r.left >= column.left - 0.5 && r.right <= column.right + 0.5,
          top: r.top,
          bottom: r.bottom,
        };
      };
      const bigIcons = [...main.querySelectorAll('svg')]
        .map((svg) => ({ svg, r: svg.getBoundingClientRect() }))
        .filter(({ r }) => r.width > 32 || r.height > 32)
        .map(({ svg, r }) => `${svg.getAttribute('class')} ${Math.round(r.width)}x${Math.round(r.height)}`);
      const turns = [...document.querySelectorAll('#chat-turns > section.turn-card')].map((s) => ({ id: s.id, ...box(s) }));
      const conversationTop = document.querySelector('#chat-turns').getBoundingClientRect().top;
      main.scrollTo(0, main.scrollHeight);
      const composer = box(document.querySelector('.session-composer'));
      const textarea = box(document.querySelector('.session-composer textarea'));
      return {
        bigIcons,
        turns,
        conversationTop,
        composer,
        textarea,
        viewport: window.innerHeight,
        wide: main.scrollWidth > main.clientWidth,
      };
    });
    assert.deepEqual(drawn.bigIcons, [], 'no icon larger than 32 px');
    for (const turn of drawn.turns) {
      assert.ok(turn.shown, `${turn.id} is shown`);
      assert.ok(turn.inside, `${turn.id} lies inside the page's column`);
    }
    assert.ok(drawn.conversationTop < drawn.viewport, `the conversation starts on the first screen (${drawn.conversationTop})`);
    assert.ok(drawn.textarea.shown, 'the message box shows its text field');
    assert.ok(drawn.composer.shown && drawn.composer.inside, 'the message box is shown inside the column');
    assert.ok(
      drawn.composer.top >= 0 && drawn.composer.bottom <= drawn.viewport,
      `at the page's end the whole message box is on screen (${drawn.composer.top}..${drawn.composer.bottom})`,
    );
    assert.equal(drawn.wide, false, 'nothing is wider than the page');

    assert.deepEqual(failures(log), CLEAN);
    const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
    if (dir) {
      mkdirSync(dir, { recursive: true });
      // The page scrolls inside its column: one picture at its end (the
      // newest turns and the message box) and one at its top.
      await page.screenshot({ path: join(dir, `chat-page-${colorScheme}-end.png`), animations: 'disabled' });
      await page.evaluate(() => document.querySelector('main.detail').scrollTo(0, 0));
      await page.screenshot({ path: join(dir, `chat-page-${colorScheme}.png`), animations: 'disabled' });
    }
    await context.close();
  });
}
