// Real-browser tests of the page around the components: the top bar, the
// content column, the skip link, the scheme toggle, the status bar, the rail
// column, the platform bar and the embedded document, each dressed in the
// design tokens of the light and the dark scheme, wide and narrow.
//
// Screenshots of the shell page, the rail page (a session beside the rail)
// and the gallery at 1280 and 390 px in both schemes are written to
// $TESSALINE_BROWSER_ARTIFACTS (the build's browser-artifacts/ under CTest)
// on every run, for a reviewer to look at; they are not compared.
//
//   node page_frame.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { CLEAN, failures, record, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(2, 'node page_frame.test.mjs SERVER_EXECUTABLE');

async function open(path, { width = 1280, height = 800, colorScheme = 'light' } = {}) {
  const context = await rig.browser.newContext({ viewport: { width, height }, colorScheme, reducedMotion: 'reduce' });
  const page = await context.newPage();
  const log = record(page);
  await page.goto(`${rig.server.origin}${path}`);
  return { context, page, log };
}

// For each [selector, property, expression]: the computed value, and what
// the expression resolves to on a probe beside the element.
function dressing(page, rows) {
  return page.evaluate((rows) => {
    const out = {};
    for (const [selector, property, expression] of rows) {
      const element = document.querySelector(selector);
      if (!element) {
        out[`${selector} ${property}`] = 'missing';
        continue;
      }
      const probe = document.createElement('div');
      probe.style.position = 'absolute';
      probe.style.setProperty(property, expression);
      (element.parentElement ?? document.documentElement).appendChild(probe);
      const wanted = getComputedStyle(probe).getPropertyValue(property);
      probe.remove();
      out[`${selector} ${property}`] = { actual: getComputedStyle(element).getPropertyValue(property), wanted };
    }
    return out;
  }, rows);
}

function assertDressed(seen, scheme) {
  for (const [key, value] of Object.entries(seen)) {
    assert.notEqual(value, 'missing', key);
    assert.ok(value.wanted !== '' && value.wanted !== 'rgba(0, 0, 0, 0)', `${key}: the token did not resolve (${value.wanted})`);
    assert.equal(value.actual, value.wanted, `${scheme}: ${key}`);
  }
}

const FRAME = [
  ['body', 'background-color', 'var(--bg)'],
  ['body', 'color', 'var(--text)'],
  ['.topbar', 'background-color', 'var(--surface)'],
  ['.topbar', 'border-bottom-color', 'var(--line)'],
  ['.topbar__link:not(.topbar__link--active)', 'color', 'var(--text-2)'],
  ['.topbar__link--active', 'background-color', 'var(--press)'],
  ['.topbar__link--active', 'color', 'var(--text)'],
  ['.topbar__brand-mark', 'background-color', 'var(--accent)'],
  ['#topbar-theme', 'border-top-color', 'var(--line)'],
  ['.statusbar', 'background-color', 'var(--surface)'],
  ['.statusbar', 'color', 'var(--text-3)'],
  ['.masthead__title', 'color', 'var(--text)'],
  ['.masthead__readout', 'color', 'var(--text-3)'],
  ['.masthead__rule', 'border-top-color', 'var(--line)'],
];

for (const colorScheme of ['light', 'dark']) {
  test(`the ordinary page in the ${colorScheme} scheme: every part of the frame in the tokens`, async () => {
    const { context, page, log } = await open('/ui/shell', { colorScheme });
    assert.equal(await page.getAttribute('html', 'data-theme'), colorScheme);
    assertDressed(await dressing(page, FRAME), colorScheme);
    // The surfaces differ: the bar stands out from the page.
    const [bg, bar] = await page.evaluate(() => [getComputedStyle(document.body).backgroundColor, getComputedStyle(document.querySelector('.topbar')).backgroundColor]);
    assert.notEqual(bg, bar);
    assert.deepEqual(failures(log), CLEAN);
    await context.close();
  });
}

test('the top bar: quiet links, a sized toggle with its glyph, one row 48 px high', async () => {
  const { context, page } = await open('/ui/shell');
  const seen = await page.evaluate(() => {
    const style = (s) => getComputedStyle(document.querySelector(s));
    const box = (s) => document.querySelector(s).getBoundingClientRect();
    return {
      underline: [...document.querySelectorAll('.topbar a')].map((a) => getComputedStyle(a).textDecorationLine),
      blue: [...document.querySelectorAll('.topbar a')].filter((a) => getComputedStyle(a).color === 'rgb(0, 0, 238)').length,
      bar: box('.topbar').height,
      toggle: [box('#topbar-theme').width, box('#topbar-theme').height],
      glyph: [box('.theme-glyph--light svg').width, box('.theme-glyph--light svg').height],
      glyphStroke: style('.theme-glyph--light svg').stroke !== 'none',
      linkHeight: box('.topbar__link').height,
      count: style('#topbar-nav-count').display,
    };
  });
  assert.deepEqual(seen, {
    underline: Array(seen.underline.length).fill('none'),
    blue: 0,
    bar: 48,
    toggle: [30, 30],
    glyph: [16, 16],
    glyphStroke: true,
    linkHeight: 30,
    count: 'none',
  });
  await context.close();
});

test('content keeps off the window’s edges: a centred column when wide, padding when narrow', async () => {
  for (const width of [1280, 390]) {
    const { context, page } = await open('/ui/shell', { width });
    const [main, title] = await page.evaluate(() => [
      document.querySelector('main.shell').getBoundingClientRect().toJSON(),
      document.querySelector('.masthead__title').getBoundingClientRect().toJSON(),
    ]);
    assert.ok(title.left >= 16, `${width}: the title starts at ${title.left}`);
    assert.ok(width - title.right >= 16 || title.right <= main.right - 16, `${width}: ${JSON.stringify(title)}`);
    if (width === 1280) {
      assert.ok(Math.abs(main.left - (width - main.right)) <= 1, JSON.stringify(main));
      assert.ok(main.width <= 1120, JSON.stringify(main));
    }
    await context.close();
  }
});

test('the skip link shows only while it has the focus', async () => {
  for (const path of ['/ui/rail', '/ui/sessions/alpha']) {
    const { context, page } = await open(path);
    const box = () => page.locator('.skip-link').boundingBox();
    const hidden = await box();
    assert.ok(hidden.y + hidden.height <= 0, `${path}: ${JSON.stringify(hidden)}`);
    await page.keyboard.press('Tab');
    const shown = await box();
    assert.ok(shown.y >= 0 && shown.x >= 0 && shown.y + shown.height <= 80, `${path}: ${JSON.stringify(shown)}`);
    await page.keyboard.press('Tab');
    assert.ok((await box()).y + (await box()).height <= 0, path);
    await context.close();
  }
});

test('the status bar sits at the window’s bottom, small and quiet', async () => {
  for (const width of [1280, 390]) {
    const { context, page } = await open('/ui/shell', { width });
    const seen = await page.evaluate(() => {
      const bar = document.querySelector('.statusbar');
      const code = getComputedStyle(bar.querySelector('code'));
      return {
        bottom: bar.getBoundingClientRect().bottom,
        height: bar.getBoundingClientRect().height,
        size: getComputedStyle(bar).fontSize,
        chip: code.backgroundColor !== 'rgba(0, 0, 0, 0)',
        kbd: bar.querySelector('kbd').getBoundingClientRect().right <= innerWidth - 8,
      };
    });
    assert.deepEqual(seen, { bottom: 800, height: 28, size: '12px', chip: true, kbd: true }, `${width}`);
    await context.close();
  }
});

test('a rail page fills the window: the rail a column of the surface, the page scrolling on its own', async () => {
  for (const colorScheme of ['light', 'dark']) {
    const { context, page, log } = await open('/ui/sessions/alpha?pad=20000', { colorScheme });
    assertDressed(await dressing(page, [
      ['.session-rail', 'background-color', 'var(--surface)'],
      ['.session-rail', 'border-right-color', 'var(--line)'],
      ['.rail-row--selected', 'background-color', 'var(--accent-soft)'],
      ['.rail-row:not(.rail-row--selected)', 'color', 'var(--text-2)'],
    ]), colorScheme);
    const seen = await page.evaluate(() => ({
      page: document.scrollingElement.scrollHeight <= innerHeight,
      detail: getComputedStyle(document.getElementById('detail')).overflowY,
      scrolls: document.getElementById('detail').scrollHeight > document.getElementById('detail').clientHeight,
      rail: document.getElementById('session-rail-panel').getBoundingClientRect().width,
      title: document.querySelector('#detail h1').getBoundingClientRect().left - document.getElementById('detail').getBoundingClientRect().left,
    }));
    assert.deepEqual(seen, { page: true, detail: 'auto', scrolls: true, rail: 288, title: 32 }, colorScheme);
    assert.deepEqual(failures(log), CLEAN);
    await context.close();
  }
});

test('the platform bar: 44 px at the top in the page’s colours, gone inside the desktop and in print', async () => {
  for (const colorScheme of ['light', 'dark']) {
    const { context, page, log } = await open('/ui/shell?bars=1', { colorScheme });
    assertDressed(await dressing(page, [
      ['.vy-bar', 'background-color', 'var(--surface)'],
      ['.vy-bar', 'color', 'var(--text)'],
      ['.vy-bar', 'border-bottom-color', 'var(--line)'],
      ['.vy-bar-link', 'color', 'var(--text-2)'],
    ]), colorScheme);
    const boxes = () => page.evaluate(() => [document.querySelector('.vy-bar'), document.querySelector('.topbar')].map((e) => {
      const b = e.getBoundingClientRect();
      return [b.top, b.height];
    }));
    assert.deepEqual(await boxes(), [[0, 44], [44, 48]]);
    // Scrolled, both stay: the top bar just under the platform's.
    await page.evaluate(() => {
      document.querySelector('main').style.minHeight = '3000px';
      scrollTo(0, 1000);
    });
    assert.deepEqual(await boxes(), [[0, 44], [44, 48]]);
    assert.equal(await page.locator('.statusbar').count(), 0);
    await page.evaluate(() => document.documentElement.setAttribute('data-morvane-shell', '1'));
    assert.equal(await page.locator('.vy-bar').isVisible(), false);
    await page.evaluate(() => document.documentElement.removeAttribute('data-morvane-shell'));
    await page.emulateMedia({ media: 'print' });
    assert.equal(await page.locator('.vy-bar').isVisible(), false);
    assert.deepEqual(failures(log), CLEAN);
    await context.close();
  }
});

test('the embedded document: one column on the surface, narrower in focus mode', async () => {
  for (const [path, max] of [
    ['/ui/sessions/alpha/chat?embed=1', 960],
    ['/ui/sessions/alpha/focus', 760],
  ]) {
    const { context, page, log } = await open(path);
    const [main, body] = await page.evaluate(() => [
      document.querySelector('main').getBoundingClientRect().toJSON(),
      getComputedStyle(document.body).overflowY,
    ]);
    assert.equal(main.width, max, path);
    assert.ok(Math.abs(main.left - (1280 - main.right)) <= 1, path);
    assert.equal(body, 'visible', path);
    assertDressed(await dressing(page, [['body', 'background-color', 'var(--surface)']]), path);
    assert.deepEqual(failures(log), CLEAN);
    await context.close();
  }
});

// ---- screenshots for review -------------------------------------------------------

test('screenshots of the shell, rail and gallery pages, wide and narrow, light and dark', async () => {
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  for (const [name, path] of [
    ['shell', '/ui/shell'],
    ['rail', '/ui/sessions/alpha'],
    ['gallery', '/ui/gallery'],
  ]) {
    for (const width of [1280, 390]) {
      for (const colorScheme of ['light', 'dark']) {
        const { context, page } = await open(path, { width, colorScheme });
        await page.waitForLoadState('networkidle');
        await page.evaluate(() => document.fonts.ready);
        assert.equal(await page.getAttribute('html', 'data-theme'), colorScheme);
        await page.screenshot({ path: join(dir, `frame-${name}-${width}-${colorScheme}.png`), animations: 'disabled' });
        await context.close();
      }
    }
  }
});
