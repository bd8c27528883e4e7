// What a control looks like on screen, read from its pixels: a screenshot
// of its box, decoded in the page, against a colour of the page's own
// palette.
//
//   await colourShare(page, locator, 'var(--primary)')  // 0..1
//   await colourShare(page, { x, y, width, height }, 'var(--primary)')

import { eventually, WAIT_LIMIT } from './rig.mjs';

// The share of a box whose pixels are the colour (each channel within 24 of
// it) that `colour`, a CSS colour value, has on the page in its present
// scheme. `target` is a locator (its element's box) or a box in the
// window ({ x, y, width, height }).
export async function colourShare(page, target, colour) {
  const box = typeof target.boundingBox === 'function' ? await target.boundingBox() : target;
  if (!box || box.width < 1 || box.height < 1) return 0;
  const png = await page.screenshot({ clip: box, animations: 'disabled' });
  return page.evaluate(
    async ({ data, colour }) => {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const g = canvas.getContext('2d');
      g.drawImage(bitmap, 0, 0);
      const pixels = g.getImageData(0, 0, bitmap.width, bitmap.height).data;
      // The colour as the page resolves it, read off a probe outside the
      // page's content.
      const probe = document.createElement('span');
      probe.style.color = colour;
      document.documentElement.append(probe);
      const [r, gr, b] = getComputedStyle(probe).color.match(/[\d.]+/g).map(Number);
      probe.remove();
      let near = 0;
      for (let i = 0; i < pixels.length; i += 4) {
        if (Math.abs(pixels[i] - r) <= 24 && Math.abs(pixels[i + 1] - gr) <= 24 && Math.abs(pixels[i + 2] - b) <= 24) near += 1;
      }
      return near / (pixels.length / 4);
    },
    { data: png.toString('base64'), colour },
  );
}

// The pixels of two screenshots (PNG buffers) of one window that differ by
// more than `tolerance` in a channel, as [x, y] (the first ten), decoded in
// the page; [['size', width, height]] when their sizes differ. The edges of
// a rounded box drawn in another order may come out a level or two apart,
// what is hidden or moved differs by far more.
export async function differingPixels(page, a, b, tolerance) {
  return page.evaluate(
    async ([a, b, tolerance]) => {
      const pixels = async (data) => {
        const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
        const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
        const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
        const g = canvas.getContext('2d');
        g.drawImage(bitmap, 0, 0);
        return g.getImageData(0, 0, bitmap.width, bitmap.height);
      };
      const [one, two] = [await pixels(a), await pixels(b)];
      if (one.width !== two.width || one.height !== two.height) return [['size', one.width, one.height]];
      const found = [];
      for (let i = 0; i < one.data.length && found.length < 10; i += 4) {
        for (let k = 0; k < 3; ++k) {
          if (Math.abs(one.data[i + k] - two.data[i + k]) > tolerance) {
            found.push([(i / 4) % one.width, Math.floor(i / 4 / one.width)]);
            break;
          }
        }
      }
      return found;
    },
    [a.toString('base64'), b.toString('base64'), tolerance],
  );
}

// Resolves once the page has drawn two frames since the call: a change of
// the document or the sheet made before it is on screen.
export const twoFrames = (page) =>
  page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

// A screenshot of the page once what was changed before it is drawn, with
// animations stopped and the caret hidden, so two shots of a page that
// holds still are the same bytes.
export async function settledShot(page) {
  await twoFrames(page);
  return page.screenshot({ animations: 'disabled', caret: 'hide' });
}

// The page's pixels with the sheet as it is and with a rule of it undone
// by `undone` (CSS put in front of it for one shot), once the page holds
// still: two shots without the undoing agree.
export async function withAndWithout(page, undone) {
  return eventually('the page holding still', WAIT_LIMIT, async () => {
    const before = await settledShot(page);
    const undo = await page.addStyleTag({ content: undone });
    const undoneShot = await settledShot(page);
    await undo.evaluate((el) => el.remove());
    const after = await settledShot(page);
    return before.equals(after) ? { kept: before, undone: undoneShot } : null;
  });
}

// Scrolls the page's own column to the chat's top or its end.
export const toTop = (page) => page.evaluate(() => (document.getElementById('detail').scrollTop = 0));
export const toEnd = (page) =>
  page.evaluate(() => {
    const d = document.getElementById('detail');
    d.scrollTop = d.scrollHeight;
  });

// The paint invalidations the engine records while `change` runs and two
// frames are drawn: each one's client (what was painted again, by the
// engine's name of it: its element's tag, id and classes) and reason.
export async function paintInvalidations(page, change) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', (d) => events.push(...d.value));
  const complete = new Promise((done) => cdp.once('Tracing.tracingComplete', done));
  await cdp.send('Tracing.start', {
    categories: 'disabled-by-default-blink.invalidation',
    transferMode: 'ReportEvents',
  });
  await change();
  await twoFrames(page);
  await cdp.send('Tracing.end');
  await complete;
  await cdp.detach();
  return events.filter((e) => e.name === 'InvalidateDisplayItemClient').map((e) => `${e.args.client}: ${e.args.reason}`);
}
