// The diagrams of a reply in the application's headless form against the
// stand-in world, driven by Chromium: the studio's search-index session
// answers with two diagram blocks, one whose node names a picture on
// another host and one asking for its own theme. Opened in the light and
// the dark scheme, both are drawn as diagrams (nodes with their fill, edges,
// label text on screen, never a solid black box), the picture's address is
// shown as label text, nothing is asked of another host and the console
// stays clean. Screenshots of each diagram in both schemes.
//
//   node diagrams.test.mjs APP WORLD
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { CLEAN, WAIT_LIMIT, failures, record } from '../browser/rig.mjs';
import { appAndBrowser, chatPath } from './app_rig.mjs';

const e2e = appAndBrowser('node diagrams.test.mjs APP WORLD', { signedIn: true, kept: true });
let rig;
let page;
let studio;
before(async () => {
  ({ rig, page } = await e2e.ready);
  await page.setViewportSize({ width: 1280, height: 900 });
  studio = (await rig.control('/world')).machines.find((m) => m.name === 'studio').id;
  // Every drawing put into the page outside a diagram's own box, as it is
  // put there: the library's working copy once showed at the page's end
  // (and outlived the pane) while a slow drawing was under way.
  await page.addInitScript(() => {
    window.strayDrawings = [];
    new MutationObserver((changes) => {
      for (const change of changes) {
        for (const node of change.addedNodes) {
          if (!(node instanceof Element)) continue;
          const drawings = [node, ...node.querySelectorAll('svg')].filter((el) => el.matches('svg[id^="tessaline-mermaid-"]'));
          for (const svg of drawings) if (!svg.closest('.mermaid-diagram')) window.strayDrawings.push(svg.id);
        }
      }
    }).observe(document, { childList: true, subtree: true });
  });
});

// What went wrong on the page, less the browser's own ask for an icon the
// application does not serve.
function problems(log) {
  const found = failures(log);
  const icon = (url) => (url ?? '').endsWith('/favicon.ico');
  return {
    ...found,
    responses: found.responses.filter((r) => !icon(r.url)),
    console: found.console.filter((m) => !icon(m.url)),
  };
}

// What a person sees of each drawn diagram of the reply, read from the
// page: the box, the label texts on screen, and the contrast of the labels
// on their shapes and of the edges on the ground the diagram sits on (WCAG
// contrast ratios of the computed colours).
function readDiagrams() {
  const visible = (el) => {
    const box = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    return box.width > 0 && box.height > 0 && style.visibility === 'visible' && style.display !== 'none';
  };
  const rgb = (colour) => (/^rgba?\((\d+), (\d+), (\d+)(?:, ([\d.]+))?\)$/.exec(colour) ?? [])
    .slice(1)
    .filter((v) => v !== undefined)
    .map(Number);
  const luminance = ([r, g, b]) => {
    const lin = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const contrast = (a, b) => {
    const [x, y] = [luminance(rgb(a)), luminance(rgb(b))].sort((p, q) => q - p);
    return Math.round(((x + 0.05) / (y + 0.05)) * 100) / 100;
  };
  const ground = (el) => {
    for (let at = el; at; at = at.parentElement) {
      const [, , , alpha] = rgb(getComputedStyle(at).backgroundColor);
      if (alpha === undefined || alpha > 0) return getComputedStyle(at).backgroundColor;
    }
    return 'rgb(255, 255, 255)';
  };
  return [...document.querySelectorAll('#chat-turns .mermaid-diagram[data-mermaid-drawn="1"]')].map((figure) => {
    const svg = figure.querySelector('svg');
    const box = svg.getBoundingClientRect();
    const nodes = [...svg.querySelectorAll('g.node')];
    const under = ground(figure);
    // An edge is a line: one of its sides may be empty.
    const edges = [...svg.querySelectorAll('path.flowchart-link')].filter((p) => {
      const line = p.getBoundingClientRect();
      return line.width + line.height > 0 && getComputedStyle(p).visibility === 'visible';
    });
    return {
      box: { width: box.width, height: box.height },
      shown: visible(svg),
      panel: figure.hasAttribute('data-mermaid-panel'),
      ground: under,
      labels: nodes.map((n) => [...n.querySelectorAll('text')].filter(visible).map((t) => t.textContent).join('')),
      nodeFills: nodes.map((n) => getComputedStyle(n.querySelector('rect, polygon, circle, path')).fill),
      labelContrast: nodes.map((n) =>
        contrast(getComputedStyle(n.querySelector('text')).fill, getComputedStyle(n.querySelector('rect, polygon, circle, path')).fill),
      ),
      edgeContrast: edges.map((p) => contrast(getComputedStyle(p).stroke, under)),
      images: svg.querySelectorAll('image, img, foreignObject').length,
    };
  });
}

const BLACK = 'rgb(0, 0, 0)';

// Saves each diagram's picture; the test's pixel check reads the same bytes.
async function shootDiagrams(scheme) {
  const figures = page.locator('#chat-turns .mermaid-diagram[data-mermaid-drawn="1"]');
  const pictures = [];
  for (let i = 0; i < (await figures.count()); i++) {
    const figure = figures.nth(i);
    await figure.scrollIntoViewIfNeeded();
    pictures.push(await figure.screenshot({ animations: 'disabled' }));
  }
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (dir) {
    mkdirSync(dir, { recursive: true });
    await figures.first().scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(dir, `diagrams-chat-${scheme}.png`), animations: 'disabled' });
  }
  return pictures;
}

for (const scheme of ['light', 'dark']) {
  test(`the reply's two diagrams are drawn in the ${scheme} scheme, loading nothing from another host`, async () => {
    await page.emulateMedia({ colorScheme: scheme });
    const log = record(page);
    const elsewhere = [];
    const onRequest = (r) => {
      if (new URL(r.url()).origin !== rig.base && !r.url().startsWith('data:')) elsewhere.push(r.url());
    };
    page.on('request', onRequest);
    const answer = await page.goto(`${rig.base}${chatPath(studio, 'search-index')}`);
    assert.equal(answer.status(), 200);
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), scheme);
    await page.waitForFunction(
      () => document.querySelectorAll('#chat-turns .mermaid-diagram[data-mermaid-drawn="1"]').length === 2,
      null,
      { timeout: WAIT_LIMIT },
    );
    // No block was left undrawn or failed, and none was drawn where the
    // page shows it on the way.
    assert.equal(await page.locator('#chat-turns pre[data-mermaid-drawn]').count(), 0);
    assert.deepEqual(await page.evaluate(() => window.strayDrawings), []);

    const [pipeline, house] = await page.evaluate(readDiagrams);
    for (const d of [pipeline, house]) {
      assert.ok(d.shown && d.box.width > 100 && d.box.height > 30, JSON.stringify(d));
      // Every node has a label on screen that stands out from its shape, on
      // a shape that is filled but not black (the diagram's own sheet
      // applied), and every edge stands out from the ground it is drawn on.
      assert.ok(d.labels.every((l) => l.trim() !== ''), JSON.stringify(d));
      for (const fill of d.nodeFills) {
        assert.match(fill, /^rgb/, JSON.stringify(d));
        assert.notEqual(fill, BLACK, JSON.stringify(d));
      }
      assert.ok(d.labelContrast.every((c) => c >= 4.5), JSON.stringify(d));
      assert.ok(d.edgeContrast.length >= 1 && d.edgeContrast.every((c) => c >= 3), JSON.stringify(d));
      assert.equal(d.images, 0);
    }
    // The first keeps the page's theme; the second names a light theme of
    // its own, so on the dark page it sits on a light panel.
    assert.equal(pipeline.panel, false);
    assert.equal(house.panel, scheme === 'dark');
    // The node that names a picture shows the markup as its label's words:
    // drawn as text, never as a picture.
    assert.deepEqual(pipeline.labels.map((l) => l.replace(/\s+/g, '')), [
      '<imgsrc="https://pics.example.net/crawler.png">crawl',
      'index',
      'search',
    ]);
    assert.deepEqual(house.labels, ['index', 'search']);
    // The second block asks for its own theme: its nodes are drawn in other
    // colours than the first's.
    assert.notEqual(house.nodeFills[0], pipeline.nodeFills[0]);

    // The pictures are not one solid colour: more than a handful of
    // distinct colours each, and next to no black.
    const pictures = await shootDiagrams(scheme);
    assert.equal(pictures.length, 2);
    for (const png of pictures) {
      const shot = await page.evaluate(async (b64) => {
        const image = new Image();
        image.src = `data:image/png;base64,${b64}`;
        await image.decode();
        const canvas = new OffscreenCanvas(image.width, image.height);
        const g = canvas.getContext('2d');
        g.drawImage(image, 0, 0);
        const px = g.getImageData(0, 0, image.width, image.height).data;
        const colours = new Set();
        let black = 0;
        for (let i = 0; i < px.length; i += 4) {
          colours.add((px[i] << 16) | (px[i + 1] << 8) | px[i + 2]);
          if (Math.max(px[i], px[i + 1], px[i + 2]) < 8) black++;
        }
        return { colours: colours.size, blackShare: black / (px.length / 4) };
      }, png.toString('base64'));
      assert.ok(shot.colours > 8, JSON.stringify(shot));
      assert.ok(shot.blackShare < 0.05, JSON.stringify(shot));
    }

    page.off('request', onRequest);
    assert.deepEqual(elsewhere, []);
    assert.deepEqual(problems(log), CLEAN);
  });
}
