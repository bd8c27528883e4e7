// Real-browser tests of the embedded front end, the scheme form and the
// OS-mirror sheet, against the C++ test server in Debian's chromium.
//
//   node tests/browser/pages.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { record, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(2, 'node pages.test.mjs SERVER_EXECUTABLE');

const DARK_BG = 'rgb(17, 19, 24)';
const LIGHT_BG = 'rgb(255, 255, 255)';

async function background(page) {
  return page.evaluate(() => getComputedStyle(document.body).backgroundColor);
}

test('a page loading every embedded script and sheet has no failed request and no console error', async () => {
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  const log = record(page);
  await page.goto(`${rig.server.origin}/ui/all-assets`);
  // Not network-idle: the rail's poll client may keep asking on its own
  // timers; the deferred scripts have run once both globals are there.
  await page.waitForFunction(() => window.htmx !== undefined && window.MorvaneTheme !== undefined);

  assert.deepEqual(log.responses.filter((r) => r.status >= 400 || r.status === 0), []);
  assert.deepEqual(log.errors, []);
  assert.deepEqual(log.console.filter((m) => m.type === 'error'), []);
  // The scripts ran: htmx with its extension, the theme script.
  assert.equal(await page.evaluate(() => typeof window.htmx?.createEventSource), 'function');
  assert.equal(await page.evaluate(() => typeof window.MorvaneTheme?.cycle), 'function');

  // Every file of the table answers at its versioned address, with the
  // immutable rule and its type; the full Inter font under its own rule.
  const list = await (await page.request.get(`${rig.server.origin}/ui/assets.json`)).json();
  assert.ok(list.length > 100, `only ${list.length} files`);
  for (const { name, href, size } of list) {
    const answer = await page.request.get(`${rig.server.origin}${href}`);
    assert.equal(answer.status(), 200, name);
    assert.equal(answer.headers()['cache-control'], 'public, max-age=31536000, immutable', name);
    assert.equal((await answer.body()).length, size, name);
  }
  const font = await page.request.get(`${rig.server.origin}/ui/static/fonts/InterVariable.woff2`);
  assert.equal(font.status(), 200);
  assert.equal(font.headers()['cache-control'], 'public, max-age=604800');
  const missing = await page.request.get(`${rig.server.origin}/ui/static/islands/nope.js`);
  assert.equal(missing.status(), 404);
  assert.equal(await missing.text(), 'No such asset: islands/nope.js');
  await context.close();
});

test('the scheme form sets the scheme with JavaScript off', async () => {
  const context = await rig.browser.newContext({ javaScriptEnabled: false, colorScheme: 'dark' });
  const page = await context.newPage();
  await page.goto(`${rig.server.origin}/ui/`);
  assert.equal(await page.getAttribute('html', 'data-theme'), null);
  assert.equal(await page.textContent('#scheme'), 'system');

  // system -> light: the form posts, the answer is a 303 back here.
  const [answer] = await Promise.all([
    page.waitForResponse((r) => r.url().endsWith('/ui/theme')),
    page.click('#topbar-theme'),
  ]);
  assert.equal(answer.status(), 303);
  await page.waitForLoadState();
  assert.equal(await page.textContent('#scheme'), 'light');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
  // The explicit scheme wins over the OS's dark.
  assert.equal(await background(page), LIGHT_BG);
  const cookies = await context.cookies();
  assert.deepEqual(
    cookies.filter((c) => c.name === '__wq8_theme').map((c) => [c.value, c.path, c.httpOnly, c.sameSite]),
    [['light', '/', false, 'Lax']],
  );

  // light -> dark -> system.
  await Promise.all([page.waitForURL(`${rig.server.origin}/ui/`), page.click('#topbar-theme')]);
  assert.equal(await page.textContent('#scheme'), 'dark');
  assert.equal(await background(page), DARK_BG);
  await page.click('#topbar-theme');
  await page.waitForLoadState();
  assert.equal(await page.textContent('#scheme'), 'system');
  assert.equal(await page.getAttribute('html', 'data-theme'), null);
  await context.close();
});

test('the scheme form and the page script keep one cookie with JavaScript on', async () => {
  const context = await rig.browser.newContext({ colorScheme: 'dark' });
  const page = await context.newPage();
  const log = record(page);
  await page.goto(`${rig.server.origin}/ui/`);
  // The script resolves system through the OS.
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true);

  // The form still posts when no script takes it over.
  await Promise.all([page.waitForResponse((r) => r.url().endsWith('/ui/theme') && r.status() === 303),
    page.click('#topbar-theme')]);
  await page.waitForLoadState();
  assert.equal(await page.textContent('#scheme'), 'light');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'light');

  // What the script writes, the server reads.
  await page.evaluate(() => window.MorvaneTheme.set('dark'));
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  await page.reload();
  assert.equal(await page.textContent('#scheme'), 'dark');
  assert.equal(await page.evaluate(() => window.MorvaneTheme.get()), 'dark');
  assert.equal((await context.cookies()).filter((c) => c.name === '__wq8_theme').length, 1);
  assert.deepEqual(log.errors, []);
  await context.close();
});

test('the OS-mirror sheet follows the OS scheme while the page has none', async () => {
  const context = await rig.browser.newContext({ javaScriptEnabled: false });
  const page = await context.newPage();
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.goto(`${rig.server.origin}/ui/`);
  assert.equal(await page.getAttribute('html', 'data-theme'), null);
  assert.equal(await background(page), DARK_BG);
  await page.emulateMedia({ colorScheme: 'light' });
  assert.equal(await background(page), LIGHT_BG);
  await page.emulateMedia({ colorScheme: 'dark' });
  assert.equal(await background(page), DARK_BG);
  // The toggle's glyph rule is mirrored too.
  const href = await page.getAttribute('link[href*="morvane-theme-os.css"]', 'href');
  const sheet = await (await page.request.get(`${rig.server.origin}${href}`)).text();
  assert.match(sheet, /:root:where\(:not\(\[data-theme\]\)\) \.theme-glyph--dark \{ display: none; \}/);
  assert.doesNotMatch(sheet, /UNMIRRORED/);
  await context.close();
});

test('a second load revalidates unversioned files with a 304 and takes versioned ones from the cache', async () => {
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  const urls = new Map();
  const statuses = [];
  cdp.on('Network.requestWillBeSent', (e) => urls.set(e.requestId, e.request.url));
  // The status as it came over the wire, before the cache answers the page.
  // The two events may arrive in either order: the address is looked up
  // once the page has settled.
  cdp.on('Network.responseReceivedExtraInfo', (e) => statuses.push({ id: e.requestId, status: e.statusCode }));
  const wire = {
    splice: () => statuses.splice(0).map((w) => ({ url: urls.get(w.id) ?? '', status: w.status })),
  };

  await page.goto(`${rig.server.origin}/ui/unversioned`);
  await page.waitForLoadState('networkidle');
  const first = wire.splice();
  assert.deepEqual(first.filter((w) => w.url.includes('/static/')).map((w) => w.status), [200, 200]);
  await page.goto(`${rig.server.origin}/ui/unversioned`);
  await page.waitForLoadState('networkidle');
  const second = wire.splice().filter((w) => w.url.includes('/static/')).map((w) => [w.url.replace(rig.server.origin, ''), w.status]);
  assert.deepEqual(second.sort(), [
    ['/ui/static/htmx.min.js', 304],
    ['/ui/static/ui.css', 304],
  ]);

  // Versioned addresses are not asked for again at all.
  await page.goto(`${rig.server.origin}/ui/`);
  await page.waitForLoadState('networkidle');
  assert.equal(wire.splice().filter((w) => w.url.includes('/static/')).length, 5);
  await page.goto(`${rig.server.origin}/ui/`);
  await page.waitForLoadState('networkidle');
  assert.deepEqual(wire.splice().filter((w) => w.url.includes('/static/')), []);
  await context.close();
});

// ---- the top bar and the rail by window width --------------------------------------

async function styleOf(page, selector, property) {
  return page.evaluate(([s, p]) => {
    const element = document.querySelector(s);
    return element ? getComputedStyle(element)[p] : 'missing';
  }, [selector, property]);
}

async function visible(page, selectors) {
  const out = {};
  for (const s of selectors) out[s] = await page.locator(s).first().isVisible();
  return out;
}

const BAR_PIECES = [
  '.topbar__nav',
  '.topbar__account .topbar__chip',
  '#topbar-theme',
  '#topbar-palette-trigger',
  '.topbar__alt',
  '.topbar__more--phone',
];

test('the top bar: boxless wrappers, the empty count hidden, the phone menu on narrow windows', async () => {
  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(`${rig.server.origin}/ui/shell`);
  for (const s of ['#topbar-stats', '.topbar__account', '.topbar__theme']) {
    assert.equal(await styleOf(page, s, 'display'), 'contents', s);
  }
  assert.equal(await styleOf(page, '#topbar-nav-count', 'display'), 'none');
  assert.equal(await styleOf(page, '.topbar__spacer', 'display'), 'block');
  assert.deepEqual(await visible(page, BAR_PIECES), {
    '.topbar__nav': true,
    '.topbar__account .topbar__chip': true,
    '#topbar-theme': true,
    '#topbar-palette-trigger': true,
    '.topbar__alt': true,
    '.topbar__more--phone': false,
  });
  // The moon by default and under dark, the sun under light.
  for (const [scheme, moon, sun] of [['dark', true, false], ['light', false, true]]) {
    await page.evaluate((s) => document.documentElement.setAttribute('data-theme', s), scheme);
    assert.deepEqual(await visible(page, ['.theme-glyph--dark', '.theme-glyph--light']),
      { '.theme-glyph--dark': moon, '.theme-glyph--light': sun }, scheme);
  }

  await page.setViewportSize({ width: 600, height: 800 });
  assert.deepEqual(await visible(page, BAR_PIECES), {
    '.topbar__nav': false,
    '.topbar__account .topbar__chip': false,
    '#topbar-theme': false,
    '#topbar-palette-trigger': false,
    '.topbar__alt': false,
    '.topbar__more--phone': true,
  });
  assert.equal(await styleOf(page, '.topbar__spacer', 'display'), 'none');
  assert.equal(await styleOf(page, '#topbar-stats', 'display'), 'flex');
  assert.equal(await styleOf(page, '#topbar-stats', 'flex-wrap'), 'wrap');
  // The More menu stands at the right and holds the phone copies, the
  // account part under a rule, and the classic link; it scrolls within 80 %
  // of the window's height.
  const more = await page.locator('.topbar__more--phone > summary').boundingBox();
  assert.ok(more && more.x + more.width > 500, JSON.stringify(more));
  await page.click('.topbar__more--phone > summary');
  assert.deepEqual(await visible(page, [
    '.topbar__more-menu a.topbar__more-link--active[href="/ui/flows"]',
    '.topbar__more-account .topbar__chip',
    '.topbar__more-account a[href="/tessaline/"]',
  ]), {
    '.topbar__more-menu a.topbar__more-link--active[href="/ui/flows"]': true,
    '.topbar__more-account .topbar__chip': true,
    '.topbar__more-account a[href="/tessaline/"]': true,
  });
  assert.equal(await page.textContent('.topbar__more-account .topbar__chip'), 'Ada');
  assert.equal(await styleOf(page, '.topbar__more-menu', 'max-height'), '640px');
  assert.equal(await styleOf(page, '.topbar__more-menu', 'overflow-y'), 'auto');
  assert.notEqual(await styleOf(page, '.topbar__more-account', 'border-top-style'), 'none');
  await context.close();
});

test('the rail: a column on wide windows, a panel below its toggle on narrow ones', async () => {
  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(`${rig.server.origin}/ui/rail?session=1`);
  assert.equal(await page.textContent('#topbar-nav-count'), '3');
  assert.notEqual(await styleOf(page, '#topbar-nav-count', 'display'), 'none');
  // Shown whatever the panel's `open`; neither toggle shows, even a ready one.
  await page.evaluate(() => {
    document.getElementById('session-rail-panel').open = false;
    document.getElementById('session-rail-topbar-toggle').hidden = false;
  });
  assert.deepEqual(await visible(page, ['#rail-list', '#session-rail-panel > summary', '#session-rail-topbar-toggle']), {
    '#rail-list': true,
    '#session-rail-panel > summary': false,
    '#session-rail-topbar-toggle': false,
  });
  const rail = await page.locator('#session-rail-panel').boundingBox();
  const detail = await page.locator('#detail').boundingBox();
  assert.ok(rail.x + rail.width <= detail.x + 1, `${JSON.stringify(rail)} ${JSON.stringify(detail)}`);

  // Between 768 and 860 px with the top-bar button ready (as the rail's
  // script leaves it): the button stands in for both the rail's own summary
  // and the navigation's Sessions link.
  await page.setViewportSize({ width: 820, height: 800 });
  await page.waitForFunction(() => document.getElementById('session-rail-panel').dataset.topbarToggle === 'ready');
  assert.deepEqual(
    await visible(page, ['#session-rail-topbar-toggle', '#session-rail-panel > summary', '.topbar__link:has(#topbar-nav-count)']),
    {
      '#session-rail-topbar-toggle': true,
      '#session-rail-panel > summary': false,
      '.topbar__link:has(#topbar-nav-count)': false,
    },
  );

  // Without a ready button: closed until opened, then over the page at full
  // width, at most min(65 % of the height, 560 px).
  await page.evaluate(() => {
    document.getElementById('session-rail-topbar-toggle').hidden = true;
    document.getElementById('session-rail-panel').removeAttribute('data-topbar-toggle');
    document.getElementById('session-rail-panel').open = false;
  });
  assert.deepEqual(await visible(page, ['#rail-list', '#session-rail-panel > summary', '.topbar__link:has(#topbar-nav-count)']), {
    '#rail-list': false,
    '#session-rail-panel > summary': true,
    '.topbar__link:has(#topbar-nav-count)': true,
  });
  await page.click('#session-rail-panel > summary');
  assert.equal(await page.locator('#rail-list').isVisible(), true);
  const list = await page.locator('#rail-list').boundingBox();
  assert.equal(Math.round(list.width), 820);
  assert.equal(await styleOf(page, '#rail-list', 'max-height'), '520px');
  assert.equal(await styleOf(page, '#rail-list', 'position'), 'absolute');
  await page.setViewportSize({ width: 820, height: 1000 });
  assert.equal(await styleOf(page, '#rail-list', 'max-height'), '560px');

  // The top bar's button ready: the rail's summary goes, and so does the
  // navigation's Sessions link; the other links stay.
  await page.evaluate(() => {
    document.getElementById('session-rail-topbar-toggle').hidden = false;
    document.getElementById('session-rail-panel').dataset.topbarToggle = 'ready';
  });
  assert.deepEqual(await visible(page, [
    '#session-rail-panel > summary',
    '#session-rail-topbar-toggle',
    '.topbar__link:has(#topbar-nav-count)',
    '.topbar__link[href="/ui/flows"]',
  ]), {
    '#session-rail-panel > summary': false,
    '#session-rail-topbar-toggle': true,
    '.topbar__link:has(#topbar-nav-count)': false,
    '.topbar__link[href="/ui/flows"]': true,
  });
  await context.close();
});

test('the heading facts: the separator that opens each line is clipped, every other one shows', async () => {
  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(`${rig.server.origin}/ui/shell`);
  // For each fact: the line it sits on, and whether its separator lies
  // inside the heading's main column (and so can be seen).
  const facts = () =>
    page.evaluate(() => {
      const main = document.querySelector('.masthead__main').getBoundingClientRect();
      return [...document.querySelectorAll('.masthead__fact')].map((fact) => {
        const dot = fact.querySelector('.sep');
        const sep = dot.getBoundingClientRect();
        // What is really drawn at the separator's centre: a clipped one is
        // not found there, whatever its box says.
        const hit = document.elementFromPoint(sep.left + sep.width / 2, sep.top + sep.height / 2);
        return {
          top: Math.round(fact.getBoundingClientRect().top),
          seen: sep.left >= main.left && sep.right <= main.right,
          drawn: hit !== null && dot.contains(hit),
          width: sep.width,
        };
      });
    });
  const check = (seen, lines) => {
    const tops = [...new Set(seen.map((f) => f.top))];
    assert.equal(tops.length, lines, JSON.stringify(seen));
    seen.forEach((f, i) => {
      const opensLine = i === 0 || f.top !== seen[i - 1].top;
      assert.equal(f.seen, !opensLine, `fact ${i}: ${JSON.stringify(seen)}`);
      assert.equal(f.drawn, !opensLine, `fact ${i} drawn: ${JSON.stringify(seen)}`);
      assert.equal(f.width, 22);
    });
  };
  check(await facts(), 1);
  // Narrow enough for the facts to wrap: each new line hides its own dot.
  await page.setViewportSize({ width: 360, height: 800 });
  const narrow = await facts();
  assert.ok(new Set(narrow.map((f) => f.top)).size >= 2, JSON.stringify(narrow));
  check(narrow, new Set(narrow.map((f) => f.top)).size);
  // The strip is clipped by the main column itself (the page may start at
  // the window's edge, where an unclipped dot would be off screen anyway),
  // and the title keeps its full height: only the horizontal overflow is
  // clipped.
  assert.equal(await styleOf(page, '.masthead__main', 'overflow-x'), 'clip');
  assert.equal(await styleOf(page, '.masthead__main', 'overflow-y'), 'visible');
  await context.close();
});

test('a heading without facts draws its readout element empty, and the sheet hides it', async () => {
  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  for (const [query, count, display] of [
    ['?facts=0', 0, 'none'],
    ['', 6, 'flex'],
  ]) {
    await page.goto(`${rig.server.origin}/ui/shell${query}`);
    assert.equal(await page.locator('.masthead__main > .masthead__readout').count(), 1, query);
    assert.equal(await page.locator('.masthead__readout > .masthead__fact').count(), count, query);
    assert.equal(await styleOf(page, '.masthead__readout', 'display'), display, query);
  }
  await context.close();
});

test('a zoomed window of a fractional width falls on one side of each breakpoint', async () => {
  // A zoomed frame: its page is laid out at a fractional width (a whole
  // number of device pixels over the zoom), as a zoomed window would be.
  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const pieces = [
    '#session-rail-topbar-toggle',
    '#session-rail-panel > summary',
    '.topbar__link:has(#topbar-nav-count)',
    '#rail-list',
    '.topbar__more--phone',
  ];
  for (const [width, zoom, want] of [
    // Just under 861 px: narrow, the top-bar button standing in for the
    // rail's summary and the navigation's Sessions link.
    [860.9, 1.1, [true, false, false, false, true]],
    // 861 px: the rail a column, no toggle at all.
    [861, 1, [false, false, true, true, true]],
    // Just under 768 px: the phone menu.
    [767.3, 1.1, [true, false, false, false, true]],
  ]) {
    await page.setContent(
      `<iframe style="border:0;width:${width}px;height:800px;zoom:${zoom}" src="${rig.server.origin}/ui/rail?session=1"></iframe>`,
    );
    const frame = page.frames().find((f) => f.url().includes('/ui/rail?session=1'));
    await frame.waitForFunction(() => document.getElementById('session-rail-panel')?.dataset.topbarToggle === 'ready');
    assert.equal(
      await frame.evaluate((w) => matchMedia(`(${w - 0.25}px < width < ${w + 0.25}px)`).matches, width),
      true,
      `the frame is ${width} px wide`,
    );
    const seen = [];
    for (const s of pieces) seen.push(await frame.locator(s).first().isVisible());
    assert.deepEqual(seen, want, `${width} px: ${pieces.join(', ')}`);
  }
  await context.close();
});
