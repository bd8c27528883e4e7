// The page's column (#detail) is scrolled as a layer of its own
// (`will-change: scroll-position`), so that the scroll following the chat's
// end at each live row moves the layer rather than drawing the tiles under
// the whole column again inside the page's own layer. That may not change
// what a person sees: the page's pixels at the top and at the end of the
// chat, and scrolled up part of the way, in wide and narrow windows and
// both schemes, are the same as with the hint undone; the column still
// scrolls, and a wheel over it still moves it.
//
//   node chat_column_layer.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { differingPixels, toEnd, toTop, twoFrames, withAndWithout } from './pixels.mjs';
import { eventually, failures, openPage, serverAndBrowser, WAIT_LIMIT } from './rig.mjs';

const rig = serverAndBrowser(2, 'node chat_column_layer.test.mjs SERVER_EXECUTABLE');
const CHAT = '/ui/m/sessions/demo/chat';

// The hint undone, as the sheet was without it.
const UNDONE = '.app__body > .detail { will-change: auto !important; }';

async function open(viewport, colorScheme = 'light') {
  const { context, page, log, answer } = await openPage(rig, CHAT, colorScheme, viewport);
  assert.equal(answer.status(), 200);
  await page.waitForSelector('#status-pill');
  await page.waitForSelector('.session-composer .cset--on > .cset__btn');
  return { context, page, log };
}

const partWay = (page) =>
  page.evaluate(() => {
    const d = document.getElementById('detail');
    d.scrollTop = Math.floor((d.scrollHeight - d.clientHeight) / 2);
  });

// [window, scheme]
const WINDOWS = [
  [{ width: 1280, height: 900 }, 'light'],
  [{ width: 1280, height: 900 }, 'dark'],
  [{ width: 900, height: 640 }, 'light'],
  [{ width: 1600, height: 480 }, 'light'],
  [{ width: 800, height: 900 }, 'light'],
];

for (const [viewport, scheme] of WINDOWS) {
  const name = `${viewport.width} × ${viewport.height} ${scheme}`;
  test(`the chat page in a window of ${name}: the column as a layer of its own changes nothing seen`, async () => {
    const { context, page, log } = await open(viewport, scheme);
    for (const [where, put] of [
      ['its top', toTop],
      ['part of the way', partWay],
      ['its end', toEnd],
    ]) {
      await put(page);
      const { kept, undone } = await withAndWithout(page, UNDONE);
      assert.deepEqual(await differingPixels(page, kept, undone, 4), [], `${name} at ${where}: the same with the hint undone`);
    }
    assert.deepEqual(failures(log), { responses: [], errors: [], console: [] });
    await context.close();
  });
}

test('the column as a layer still scrolls under a wheel and keeps its place', async () => {
  const { context, page, log } = await open({ width: 1280, height: 900 });
  await toEnd(page);
  await twoFrames(page);
  const top = () => page.evaluate(() => document.getElementById('detail').scrollTop);
  const end = await top();
  assert.ok(end > 0, `the chat is taller than its column (${end})`);
  await page.mouse.move(640, 400);
  await page.mouse.wheel(0, -300);
  await eventually('the wheel moved the column up', WAIT_LIMIT, async () => ((await top()) < end ? true : null));
  assert.equal(
    await page.evaluate(() => getComputedStyle(document.getElementById('detail')).willChange),
    'scroll-position',
  );
  assert.deepEqual(failures(log), { responses: [], errors: [], console: [] });
  await context.close();
});
