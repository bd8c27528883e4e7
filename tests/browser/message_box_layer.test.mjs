// The chat page's message box is a layer of its own while none of its menus
// is open, so that a live row, which moves it down below the conversation,
// has the engine move the layer instead of painting every control of the
// box again at its old and its new place. That may not change what a
// person sees: the page's pixels at the top and at the end of the chat, in
// wide and narrow windows and both schemes, are the same as with the layer
// undone; a settings menu opened from the box still stands above a bar of
// the page that has a z-index of its own (in the box's own stacking
// context it would sit below it), and no part of the box is painted again
// after a line written into the chat.
//
//   node message_box_layer.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { differingPixels, paintInvalidations, settledShot, toEnd, toTop, twoFrames, withAndWithout } from './pixels.mjs';
import { eventually, failures, openPage, serverAndBrowser, WAIT_LIMIT } from './rig.mjs';

const rig = serverAndBrowser(2, 'node message_box_layer.test.mjs SERVER_EXECUTABLE');
const CHAT = '/ui/m/sessions/demo/chat';

// The layer undone, as the sheet was without it.
const UNDONE = '.session-composer { will-change: auto !important; }';

async function open(viewport, colorScheme = 'light') {
  const { context, page, log, answer } = await openPage(rig, CHAT, colorScheme, viewport);
  assert.equal(answer.status(), 200);
  await page.waitForSelector('#status-pill');
  await page.waitForSelector('.session-composer .cset--on > .cset__btn');
  return { context, page, log };
}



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
  test(`the chat page in a window of ${name}: the message box as a layer changes nothing seen`, async () => {
    const { context, page, log } = await open(viewport, scheme);
    for (const [where, put] of [
      ['its top', toTop],
      ['its end', toEnd],
    ]) {
      await put(page);
      const { kept, undone } = await withAndWithout(page, UNDONE);
      assert.deepEqual(await differingPixels(page, kept, undone, 4), [], `${name} at ${where}: the same with the layer undone`);
    }
    assert.deepEqual(failures(log), { responses: [], errors: [], console: [] });
    await context.close();
  });
}

test('a settings menu opened from the message box stands above a bar of the page with a z-index', async () => {
  const { context, page, log } = await open({ width: 1280, height: 900 });
  await toEnd(page);
  const button = page.locator('.session-composer .cset--on > .cset__btn').first();
  await button.click();
  const menu = page.locator('.session-composer .cset__menu:not([hidden])');
  await menu.waitFor();
  // A bar of the page's own, as the request bar above the box is (sticky,
  // a z-index of 5), laid over the place the menu opened: over the menu
  // while the box would stand in its own stacking context, under it as the
  // menu's z-index has it in the page.
  const box = await menu.boundingBox();
  await page.evaluate((box) => {
    const bar = document.createElement('div');
    bar.id = 'probe-bar';
    Object.assign(bar.style, {
      position: 'fixed',
      zIndex: '5',
      left: `${box.x}px`,
      top: `${box.y}px`,
      width: `${box.width}px`,
      height: `${box.height}px`,
      background: 'rgb(255, 0, 255)',
    });
    document.body.append(bar);
  }, box);
  const shown = await settledShot(page);
  const forced = await page.addStyleTag({ content: '.session-composer { will-change: opacity !important; }' });
  const layered = await settledShot(page);
  await forced.evaluate((el) => el.remove());
  const undo = await page.addStyleTag({ content: UNDONE });
  const undone = await settledShot(page);
  await undo.evaluate((el) => el.remove());
  assert.deepEqual(await differingPixels(page, shown, undone, 4), [], 'the open menu is drawn as without the layer');
  assert.notDeepEqual(
    await differingPixels(page, shown, layered, 4),
    [],
    'the probe tells: with the box in its own stacking context the bar covers the menu',
  );
  assert.equal(await menu.isVisible(), true);
  await page.keyboard.press('Escape');
  await eventually('the menu closed', WAIT_LIMIT, () =>
    page.evaluate(() => document.querySelectorAll('.session-composer .cset__menu:not([hidden])').length === 0),
  );
  assert.deepEqual(failures(log), { responses: [], errors: [], console: [] });
  await context.close();
});

test('a line written into the chat, which moves the message box down, paints no part of the box again', async () => {
  const { context, page, log } = await open({ width: 1280, height: 900 });
  await toEnd(page);
  await twoFrames(page);
  // The classes only the box's own elements carry: an invalidation naming
  // one of them is a part of the box painted again.
  const own = await page.evaluate(() => {
    const box = document.querySelector('.session-composer');
    const inside = new Set();
    for (const el of [box, ...box.querySelectorAll('[class]')]) for (const c of el.classList) inside.add(c);
    for (const el of document.querySelectorAll('[class]')) {
      if (box.contains(el)) continue;
      for (const c of el.classList) inside.delete(c);
    }
    return [...inside];
  });
  assert.ok(own.includes('cset__label'), `the box's own classes are known (${own.length})`);
  const before = await page.evaluate(() => document.querySelector('.session-composer').offsetTop);
  const painted = await paintInvalidations(page, () =>
    page.evaluate(() => {
      const bodies = document.querySelectorAll('#chat-turns .xkr-message__body');
      const p = document.createElement('p');
      p.textContent = 'one more line of the reply';
      bodies[bodies.length - 1].append(p);
      const d = document.getElementById('detail');
      d.scrollTop = d.scrollHeight;
    }),
  );
  const after = await page.evaluate(() => document.querySelector('.session-composer').offsetTop);
  assert.ok(after > before, `the line moved the box down in the page (${before} → ${after})`);
  assert.ok(painted.length > 0, "the trace recorded the line's paint");
  const ofTheBox = painted.filter((p) => {
    const cls = /class='([^']*)'/.exec(p);
    return cls !== null && cls[1].split(' ').some((c) => own.includes(c));
  });
  assert.deepEqual(ofTheBox, [], 'no part of the message box is painted again');
  assert.deepEqual(failures(log), { responses: [], errors: [], console: [] });
  await context.close();
});
