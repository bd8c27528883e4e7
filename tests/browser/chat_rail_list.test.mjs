// The rail's list beside the chat is a stacking context of its own, so that
// the frame after a live row reuses what the list painted. That may not
// change what a person sees: the page's pixels, at its top, at its end and
// with the pointer on a rail row (its pop button over the row), are the
// same as with the rule undone, in the light and the dark scheme, and the
// pop button is what the pointer meets at its centre.
//
//   node chat_rail_list.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { differingPixels, withAndWithout } from './pixels.mjs';
import { failures, openPage, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(2, 'node chat_rail_list.test.mjs SERVER_EXECUTABLE');
const CHAT = '/ui/m/sessions/demo/chat';

// The rule undone, as the sheet was without it.
const UNDONE = '.session-rail > .rail, .app__body > .rail { isolation: auto !important; }';

async function open(colorScheme) {
  const { context, page, log, answer } = await openPage(rig, CHAT, colorScheme);
  assert.equal(answer.status(), 200);
  await page.waitForSelector('#status-pill');
  return { context, page, log };
}


// A channel may differ by TOLERANCE: the edges of a rounded box drawn in
// another order may come out a level or two apart, what is hidden or moved
// differs by far more.
const TOLERANCE = 4;
const differing = (page, a, b) => differingPixels(page, a, b, TOLERANCE);


for (const colorScheme of ['light', 'dark']) {
  test(`the ${colorScheme} chat page: the rail's list drawn on its own changes nothing seen`, async () => {
    const { context, page, log } = await open(colorScheme);
    // [where, how the page is put there]
    const places = [
      ['the top', async () => page.evaluate(() => (document.getElementById('detail').scrollTop = 0))],
      [
        'the end',
        async () =>
          page.evaluate(() => {
            const d = document.getElementById('detail');
            d.scrollTop = d.scrollHeight;
          }),
      ],
      [
        'the pointer on a rail row',
        async () => {
          // The open session's own row has no pop: a row of the closed
          // group below it has.
          await page.locator('.session-rail details.rail-group:not([open]) > summary').first().click();
          const row = page.locator('.session-rail a.rail-row:not(.rail-row--selected)').first();
          await row.hover();
          await page.waitForSelector('.row-pop');
        },
      ],
    ];
    for (const [where, put] of places) {
      await put();
      const { kept, undone } = await withAndWithout(page, UNDONE);
        assert.deepEqual(
        await differing(page, kept, undone),
        [],
        `the ${colorScheme} page at ${where} looks the same with the rule undone`,
      );
    }
    // The pop button is drawn over the row, above the isolated list.
    const pop = await page.locator('.row-pop').boundingBox();
    const over = await page.evaluate(
      ({ x, y }) => document.elementFromPoint(x, y)?.closest('.row-pop') !== null,
      { x: pop.x + pop.width / 2, y: pop.y + pop.height / 2 },
    );
    assert.ok(over, 'the rail row pop button is what the pointer meets at its centre');
    assert.deepEqual(failures(log), { responses: [], errors: [], console: [] });
    await context.close();
  });
}
