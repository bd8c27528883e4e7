// In a wide window the rail and the page beside it take the whole height of
// their row as a definite height, not stretched to it, so that a change
// inside one column does not have the engine lay both out at two heights
// and repaint each one's whole background. That may not change what a
// person sees: the page's pixels at its top and at its end, in wide windows
// of several sizes and in a narrow one, are the same as with the rule
// undone; and after a line written into the chat or a change of a rail row,
// neither column is painted whole again, the short rail of the test page
// (its rows fit) as well as the long page (it scrolls).
//
//   node chat_columns.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { differingPixels, paintInvalidations, toEnd, toTop, twoFrames, withAndWithout } from './pixels.mjs';
import { failures, openPage, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(2, 'node chat_columns.test.mjs SERVER_EXECUTABLE');
const CHAT = '/ui/m/sessions/demo/chat';
const ARTIFACTS = process.env.TESSALINE_BROWSER_ARTIFACTS;

// The rule undone, as the sheet was without it.
const UNDONE =
  'body.app:not(.app--embed) > .app__body { flex-basis: auto !important; }' +
  ' body.app:not(.app--embed) > .app__body > .detail, body.app:not(.app--embed) > .app__body > .session-rail,' +
  ' body.app:not(.app--embed) > .app__body > .rail { height: auto !important; }';

async function open(viewport, colorScheme = 'light') {
  const { context, page, log, answer } = await openPage(rig, CHAT, colorScheme, viewport);
  assert.equal(answer.status(), 200);
  await page.waitForSelector('#status-pill');
  return { context, page, log };
}




// [window, scheme, whether the columns stand side by side]
const WINDOWS = [
  [{ width: 1280, height: 900 }, 'light', true],
  [{ width: 1280, height: 900 }, 'dark', true],
  [{ width: 900, height: 640 }, 'light', true],
  [{ width: 1600, height: 480 }, 'light', true],
  [{ width: 800, height: 900 }, 'light', false],
];

for (const [viewport, scheme, beside] of WINDOWS) {
  const name = `${viewport.width} × ${viewport.height} ${scheme}`;
  test(`the chat page in a window of ${name}: the columns as tall as their row change nothing seen`, async () => {
    const { context, page, log } = await open(viewport, scheme);
    const boxes = await page.evaluate(() => {
      const box = (el) => {
        const r = el.getBoundingClientRect();
        return { x: r.x, y: r.y, width: r.width, height: r.height };
      };
      const body = document.querySelector('.app__body');
      return {
        body: box(body),
        rail: box(document.querySelector('.app__body > .session-rail')),
        detail: box(document.getElementById('detail')),
        scrolls: document.getElementById('detail').scrollHeight > document.getElementById('detail').clientHeight,
      };
    });
    if (beside) {
      // The rail its own width and the page the rest, both the row's height.
      assert.equal(boxes.rail.height, boxes.body.height, `${name}: the rail fills the row's height`);
      assert.equal(boxes.detail.height, boxes.body.height, `${name}: the page fills the row's height`);
      assert.equal(boxes.rail.x + boxes.rail.width, boxes.detail.x, `${name}: the page starts where the rail ends`);
      assert.equal(boxes.detail.x + boxes.detail.width, boxes.body.x + boxes.body.width, `${name}: the page takes the rest`);
      assert.ok(boxes.rail.width > 200, `${name}: the rail keeps its width (${boxes.rail.width})`);
    }
    for (const [where, put] of [
      ['its top', toTop],
      ['its end', toEnd],
    ]) {
      await put(page);
      const { kept, undone } = await withAndWithout(page, UNDONE);
      assert.deepEqual(await differingPixels(page, kept, undone, 4), [], `${name} at ${where}: the same with the rule undone`);
    }
    // At its end the page shows its last line: the box the message is
    // written in sits inside the window.
    await toEnd(page);
    const box = await page.locator('#detail .xkr-composer').first().boundingBox();
    assert.ok(box && box.y + box.height <= viewport.height + 1, `${name}: the message box is in the window at the end`);
    if (ARTIFACTS && viewport.width === 1280) {
      mkdirSync(ARTIFACTS, { recursive: true });
      await page.screenshot({ path: join(ARTIFACTS, `chat_columns-${scheme}-end.png`) });
    }
    assert.deepEqual(failures(log), { responses: [], errors: [], console: [] });
    await context.close();
  });
}

test('a line written into the chat or a change of a rail row paints neither column whole again', async () => {
  const { context, page, log } = await open({ width: 1280, height: 900 });
  await toEnd(page);
  await twoFrames(page);
  // [what changes, how]
  const changes = [
    [
      'a line written at the end of the chat',
      () =>
        page.evaluate(() => {
          const bodies = document.querySelectorAll('#chat-turns .xkr-message__body');
          const p = document.createElement('p');
          p.textContent = 'one more line of the reply';
          bodies[bodies.length - 1].append(p);
          const d = document.getElementById('detail');
          d.scrollTop = d.scrollHeight;
        }),
    ],
    [
      "a rail row's time",
      () =>
        page.evaluate(() => {
          const time = document.querySelector('.session-rail .rail-row__time');
          time.textContent = time.textContent === '1m' ? '2m' : '1m';
        }),
    ],
    [
      'a class on a rail row',
      () => page.evaluate(() => document.querySelector('.session-rail a.rail-row').classList.toggle('rail-row--probe')),
    ],
  ];
  for (const [what, change] of changes) {
    const painted = await paintInvalidations(page, change);
    assert.ok(painted.length > 0, `${what}: the trace recorded the change's paint`);
    const whole = painted.filter((p) => /id='(detail|session-rail-panel)'.*: background$/.test(p));
    assert.deepEqual(whole, [], `${what}: neither column's background is painted whole again`);
  }
  assert.deepEqual(failures(log), { responses: [], errors: [], console: [] });
  await context.close();
});
