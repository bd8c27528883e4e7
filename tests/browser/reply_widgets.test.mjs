// Real-browser tests of the reply widgets: the loader (islands/reply-widgets.js)
// with the common kit and the "buttons" kind. Failures drawn in place (an
// unknown kind, a block too large, data that is not JSON, a kind whose files
// cannot load), a block drawn once however often it is upgraded, the
// buttons' caps and messages, a press that sends once and locks the row, a
// draft button, and the hostile corpus as labels: nothing runs and nothing
// loads from anywhere but the page's own origin. Screenshots in the light
// and the dark scheme land in the artifacts folder when one is given.
//
//   node reply_widgets.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { HOSTILE } from './hostile.mjs';
import { draw } from './widget_draw.mjs';
import { record, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(2, 'node reply_widgets.test.mjs SERVER_EXECUTABLE');

async function open() {
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  const log = record(page);
  await page.goto(`${rig.server.origin}/ui/reply-widgets`);
  await page.waitForLoadState('load');
  await page.evaluate(() => {
    window.__actions = [];
    document.addEventListener('morvane-reply-action', (e) => window.__actions.push(e.detail));
  });
  return { context, page, log };
}


function pieces(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('#reply > [data-kit-rw]')].map((el) => ({
      kind: el.getAttribute('data-kit-rw'),
      error: el.getAttribute('data-kit-rw-error'),
      classes: el.className,
      line: el.querySelector('.kit-rw-error')?.textContent ?? null,
      more: el.querySelector(':scope > .kit-rw-more')?.textContent ?? null,
      source: el.querySelector('.kit-rw-source code')?.textContent.length ?? null,
      title: el.querySelector('.kit-rw-head strong')?.textContent ?? null,
      labels: [...el.querySelectorAll('.kit-rw-button-label')].map((b) => b.textContent),
      sends: [...el.querySelectorAll('.kit-rw-button-sends')].map((b) => b.textContent),
      rowMore: el.querySelector('.kit-rw-buttons .kit-rw-more')?.textContent ?? null,
    })),
  );
}

function foreign(log, origin) {
  return log.responses.filter((r) => !r.url.startsWith(origin) && !r.url.startsWith('data:'));
}

test('failures are drawn in place with their wording and the source', async () => {
  const { context, page, log } = await open();
  const big = 'x'.repeat(500001);
  assert.equal(
    await draw(page, [
      ['pie-3d', '{}'],
      ['', '{}'],
      ['buttons', big],
      ['buttons', '{not json'],
      ['BUTTONS', '[]'],
      ['buttons', '[" "]'],
    ]),
    6,
  );
  const got = await pieces(page);
  assert.deepEqual(
    got.map((p) => [p.kind, p.error, p.line]),
    [
      ['unknown', 'unknown-type', 'This part of the reply could not be shown: this page cannot draw \u201Cpie-3d\u201D pieces.'],
      ['unknown', 'unknown-type', 'This part of the reply could not be shown: it does not say what kind of piece it is.'],
      ['buttons', 'too-large', 'These buttons could not be shown: it is too large (500,001 characters; the limit is 500,000).'],
      ['buttons', 'bad-json', 'These buttons could not be shown: its data could not be read.'],
      ['buttons', 'no-buttons', 'These buttons could not be shown: it has no buttons.'],
      ['buttons', 'bad-button', 'These buttons could not be shown: button 1 has no label.'],
    ],
  );
  assert.equal(got[2].source, 6000);
  assert.equal(got[2].more, '494,001 more characters not shown.');
  assert.ok(got.every((p) => p.classes === 'kit-rw kit-rw-failed'));
  assert.equal(await page.locator('.kit-rw-source[tabindex="0"]').count(), 6);
  assert.deepEqual(log.errors, []);
  await context.close();
});

test('a kind whose files cannot load fails with its load line, and is asked for again', async () => {
  const { context, page } = await open();
  // The chart's script fails once; the next reply that needs it asks again.
  await page.route('**/islands/reply-widgets.chart.js*', (route) => route.abort(), { times: 1 });
  await draw(page, [['chart', '{"data":{"labels":["a"],"datasets":[{"data":[1]}]}}']]);
  const [first] = await pieces(page);
  assert.equal(first.error, 'load-failed');
  assert.equal(first.line, 'This chart could not be loaded. Reload the page to try again.');
  assert.equal(first.classes, 'kit-rw kit-rw-failed');
  const asked = [];
  page.on('request', (r) => asked.push(r.url()));
  await draw(page, [['chart', '{}']]);
  assert.ok(asked.some((u) => /\/ui\/static\/islands\/reply-widgets\.chart\.js\?v=[0-9a-f]{16}&set=2$/.test(u)), asked.join('\n'));
  const [, second] = await pieces(page);
  assert.equal(second.error, 'no-data', 'the second try loaded the kind, which read the block');
  await context.close();
});

test('buttons: twelve shown, the words each sends, one press, a draft', async () => {
  const { context, page, log } = await open();
  const list = [
    { label: 'Ship it', prompt: 'ship it.' },
    { label: 'Stage', prompt: 'Ship the build to staging' },
    { label: 'Draft a note', prompt: 'Please draft a release note', mode: 'fill' },
    { label: 'Long', prompt: 'y'.repeat(281) },
    ...Array.from({ length: 9 }, (_, i) => 'Option ' + (i + 1)),
  ];
  await draw(page, [['buttons', JSON.stringify({ title: '  Next \u200B step ', buttons: list })]]);
  const [piece] = await pieces(page);
  assert.equal(piece.classes, 'kit-rw kit-rw--buttons');
  assert.equal(piece.title, 'Next step');
  assert.equal(piece.labels.length, 12);
  assert.equal(piece.rowMore, '1 more button not shown.');
  assert.deepEqual(piece.sends, ['Sends \u201CShip the build to staging\u201D', 'Drafts \u201CPlease draft a release note\u201D']);

  const buttons = page.locator('#reply .kit-rw-button');
  await buttons.nth(2).click();
  assert.deepEqual(await page.evaluate(() => window.__actions), [
    { text: 'Please draft a release note', widget: 'buttons', mode: 'fill' },
  ]);
  assert.equal(await page.locator('#reply .kit-rw-buttons[data-kit-rw-sent]').count(), 0, 'a draft locks nothing');

  await buttons.nth(0).click();
  await buttons.nth(1).click({ force: true });
  assert.deepEqual((await page.evaluate(() => window.__actions)).slice(1), [{ text: 'Ship it', widget: 'buttons', mode: 'send' }]);
  assert.equal(await page.locator('#reply .kit-rw-buttons[data-kit-rw-sent="yes"]').count(), 1);
  assert.equal(await buttons.nth(0).getAttribute('aria-pressed'), 'true');
  assert.equal(await page.locator('#reply .kit-rw-button:disabled').count(), 12);
  assert.deepEqual(log.errors, []);
  await context.close();
});

test('a block is drawn once however often it is upgraded, and kinds accept any case', async () => {
  const { context, page } = await open();
  assert.equal(await draw(page, [['Buttons', '["a","b"]']]), 1);
  assert.equal(await draw(page, []), 0);
  assert.equal(await page.evaluate(() => window.MorvaneReplyWidgets.upgrade(document)), 0);
  assert.equal(await page.locator('#reply [data-kit-rw="buttons"]').count(), 1);
  assert.equal(await page.evaluate(() => window.MorvaneReplyWidgets.version), 2);
  assert.equal(await page.evaluate(() => window.MorvaneReplyWidgets.types.length), 21);
  await context.close();
});

test('hostile labels and titles stay text: nothing runs, nothing loads from elsewhere', async () => {
  const { context, page, log } = await open();
  await draw(page, [
    ['buttons', JSON.stringify(HOSTILE.slice(0, 12))],
    ['buttons', JSON.stringify({ title: HOSTILE[0], buttons: HOSTILE.map((h) => ({ label: 'go', prompt: h })).slice(0, 12) })],
    ['buttons', HOSTILE[0]],
    [HOSTILE[2], '{}'],
  ]);
  const got = await pieces(page);
  const clean = (s) => s.replace(/\u202E/g, '');
  assert.deepEqual(got[0].labels, HOSTILE.map((h) => clean(h).replace(/\s+/g, ' ').trim()));
  assert.equal(got[1].title, HOSTILE[0]);
  assert.equal(got[1].sends.length, 12);
  assert.equal(got[2].error, 'bad-json');
  assert.equal(got[3].kind, 'unknown');
  await page.locator('#reply .kit-rw-button').first().click();
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('#reply img, #reply script, #reply iframe, #reply svg, #reply style, #reply link, #reply a').count(), 0);
  assert.deepEqual(foreign(log, rig.server.origin), []);
  assert.deepEqual(log.errors, []);
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (dir) {
    mkdirSync(dir, { recursive: true });
    for (const scheme of ['light', 'dark']) {
      await page.evaluate((s) => document.documentElement.setAttribute('data-theme', s), scheme);
      await page.screenshot({ path: join(dir, `reply-widgets-buttons-${scheme}.png`), fullPage: true });
    }
  }
  await context.close();
});

test('timeline: entries with tones and time words, hostile text as text, the cap', async () => {
  const { context, page, log } = await open();
  const entries = [
    { label: 'Built', time: '2020-01-02', color: 'green', description: HOSTILE[0] },
    { title: HOSTILE[1], color: 'RED' },
    { label: 'Waiting', color: 'orange' },
    ...Array.from({ length: 98 }, (_, i) => ({ label: 'Step ' + i })),
  ];
  await draw(page, [
    ['timeline', JSON.stringify({ title: 'Release', entries })],
    ['timeline', '[]'],
    ['timeline', '[{"label":" "}]'],
  ]);
  const got = await page.evaluate(() =>
    [...document.querySelectorAll('#reply > [data-kit-rw]')].map((el) => ({
      error: el.getAttribute('data-kit-rw-error'),
      line: el.querySelector('.kit-rw-error')?.textContent ?? null,
      tones: [...el.querySelectorAll('.kit-rw-timeline-entry')].slice(0, 4).map((li) => li.getAttribute('data-tone')),
      labels: [...el.querySelectorAll('.kit-rw-timeline-label')].slice(0, 2).map((s) => s.textContent),
      time: el.querySelector('.kit-rw-timeline-time')?.textContent ?? null,
      about: el.querySelector('.kit-rw-timeline-about')?.textContent ?? null,
      count: el.querySelectorAll('.kit-rw-timeline-entry').length,
      more: el.querySelector('.kit-rw-timeline > .kit-rw-more')?.textContent ?? null,
    })),
  );
  assert.deepEqual(got[0].tones, ['done', 'failed', 'warning', null]);
  assert.deepEqual(got[0].labels, ['Built', HOSTILE[1]]);
  assert.equal(got[0].time, 'Jan 2, 2020');
  assert.equal(got[0].about, HOSTILE[0]);
  assert.equal(got[0].count, 100);
  assert.equal(got[0].more, '1 more entry not shown.');
  assert.deepEqual([got[1].error, got[1].line], ['no-entries', 'This timeline could not be drawn: it has no entries.']);
  assert.deepEqual([got[2].error, got[2].line], ['bad-entry', 'This timeline could not be drawn: entry 1 has no label.']);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('#reply img, #reply script').count(), 0);
  assert.deepEqual(foreign(log, rig.server.origin), []);
  assert.deepEqual(log.errors, []);
  await context.close();
});

test('checklist: ticked items sent once with their message', async () => {
  const { context, page, log } = await open();
  await draw(page, [
    ['checklist', JSON.stringify({ title: 'Before release', items: ['Tests pass', { text: HOSTILE[0], done: true }, { label: 'Notes' }], submitLabel: 'Report' })],
    ['checklist', JSON.stringify(['Only'])],
  ]);
  const first = page.locator('#reply > [data-kit-rw="checklist"]').first();
  await first.locator('input[type=checkbox]').first().check();
  await first.locator('.kit-rw-checklist-send').click();
  await first.locator('.kit-rw-checklist-send').click({ force: true });
  const second = page.locator('#reply > [data-kit-rw="checklist"]').nth(1);
  assert.equal(await second.locator('.kit-rw-checklist-send').textContent(), 'Send');
  await second.locator('.kit-rw-checklist-send').click();
  assert.deepEqual(await page.evaluate(() => window.__actions), [
    {
      text: 'Before release\nTicked:\n- Tests pass\n- ' + HOSTILE[0],
      widget: 'checklist',
      mode: 'send',
      ticked: ['Tests pass', HOSTILE[0]],
    },
    { text: 'Ticked: none', widget: 'checklist', mode: 'send', ticked: [] },
  ]);
  assert.equal(await first.locator('input:disabled').count(), 3);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(log.errors, []);
  await context.close();
});

test('tiles: values, changes in words with their tone, the cap and the failures', async () => {
  const { context, page, log } = await open();
  await draw(page, [
    [
      'tiles',
      JSON.stringify({
        title: 'This week',
        tiles: [
          { label: 'Builds', value: 42, change: 3.14159 },
          { label: 'Failures', value: '7', change: -2, good: 'down' },
          { label: 'Latency', value: '120 ms', change: '+12%', good: 'down' },
          { label: 'Users', value: 900, change: 'down 4 people' },
          { label: 'Flat', value: 1, change: 0 },
          { title: HOSTILE[0], value: HOSTILE[1], change: 'same', note: HOSTILE[2] },
          { label: 'Seventh', value: 7 },
        ],
      }),
    ],
    ['tiles', JSON.stringify({ value: '99%', label: 'Uptime', change: '-0.5', good: 'none' })],
    ['tiles', '[]'],
    ['tiles', JSON.stringify([{ value: 1, change: '+down 3' }])],
  ]);
  const got = await page.evaluate(() =>
    [...document.querySelectorAll('#reply > [data-kit-rw]')].map((el) => ({
      error: el.getAttribute('data-kit-rw-error'),
      line: el.querySelector('.kit-rw-error')?.textContent ?? null,
      tiles: [...el.querySelectorAll('.kit-rw-tile')].map((t) => [
        t.querySelector('.kit-rw-tile-label')?.textContent ?? null,
        t.querySelector('.kit-rw-tile-value').textContent,
        t.querySelector('.kit-rw-tile-change')?.textContent ?? null,
        t.querySelector('.kit-rw-tile-change')?.getAttribute('data-tone') ?? null,
      ]),
      more: el.querySelector('.kit-rw-tiles > .kit-rw-more')?.textContent ?? null,
    })),
  );
  assert.deepEqual(got[0].tiles, [
    ['Builds', '42', 'Up 3.14', 'good'],
    ['Failures', '7', 'Down 2', 'good'],
    ['Latency', '120 ms', 'Up 12%', 'bad'],
    ['Users', '900', 'Down 4 people', 'bad'],
    ['Flat', '1', 'No change', null],
    [HOSTILE[0], HOSTILE[1], 'same', null],
  ]);
  assert.equal(got[0].more, '1 more number not shown.');
  assert.deepEqual(got[1].tiles, [['Uptime', '99%', 'Down 0.5', null]]);
  assert.deepEqual([got[2].error, got[2].line], ['no-tiles', 'These numbers could not be shown: it has no numbers.']);
  assert.deepEqual([got[3].error, got[3].line], ['bad-change', 'These numbers could not be shown: tile 1 has a change that says both up and down.']);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('#reply img, #reply script, #reply svg').count(), 0);
  assert.deepEqual(foreign(log, rig.server.origin), []);
  assert.deepEqual(log.errors, []);
  await context.close();
});

test('decision: recommended first, a press sends once and folds, a later message answers it', async () => {
  const { context, page, log } = await open();
  const data = {
    asker: 'Build agent',
    why: 'The cache is stale. ' + HOSTILE[0],
    call: 'Clear the cache?',
    options: [
      { label: 'Keep it', send: 'Keep the cache', gains: ['Fast'], costs: 'Stale results' },
      { label: 'Clear it', send: 'Clear the cache', gains: 'Fresh', costs: ['Slow first build'], recommended: true },
    ],
  };
  await draw(page, [
    ['decision', JSON.stringify(data)],
    ['decision', JSON.stringify(data)],
    ['decision', JSON.stringify({ options: [{ label: 'A', recommended: true }, { label: 'B', recommended: true }] })],
    ['decision', JSON.stringify({ options: [{ label: 'A', recommended: true }, { label: 'B', send: 'a!' }] })],
    ['decision', JSON.stringify({ options: [{ label: 'A', recommended: true }] })],
  ]);
  const first = page.locator('#reply > [data-kit-rw="decision"]').first();
  assert.deepEqual(await first.locator('.kit-rw-decision-head strong').allTextContents(), ['Clear it', 'Keep it']);
  assert.equal(await first.locator('.kit-rw-decision-why').textContent(), 'The cache is stale. ' + HOSTILE[0]);
  await first.locator('.kit-rw-decision-option').nth(1).locator('button').click();
  await first.locator('.kit-rw-decision-option').nth(0).locator('button').click({ force: true });
  assert.deepEqual(await page.evaluate(() => window.__actions), [
    { text: 'Keep the cache', widget: 'decision', mode: 'send', label: 'Keep it' },
  ]);
  assert.equal(await first.getAttribute('data-kit-rw-answered'), 'yes');
  assert.match(await first.locator('.kit-rw-decision-chosen-words').textContent(), /^You chose: Keep it · \d{1,2}:\d{2} [AP]M$/);
  // The second piece is answered by a later message of the person, matched
  // as answers are; the first only counts itself.
  const marked = await page.evaluate(() =>
    window.MorvaneReplyWidgets.answer(document.getElementById('reply'), [
      { text: 'something else', time: '' },
      { text: '  clear THE cache!! ', time: '2020-01-02T10:00:00Z' },
    ]),
  );
  assert.equal(marked, 2);
  const second = page.locator('#reply > [data-kit-rw="decision"]').nth(1);
  assert.equal(await second.getAttribute('data-kit-rw-answered'), 'yes');
  assert.match(await second.locator('.kit-rw-decision-chosen-words').textContent(), /^You chose: Clear it · Jan 2, 2020, /);
  const failed = await page.evaluate(() =>
    [...document.querySelectorAll('#reply > [data-kit-rw-error]')].map((el) => [el.getAttribute('data-kit-rw-error'), el.querySelector('.kit-rw-error').textContent]),
  );
  assert.deepEqual(failed, [
    ['bad-recommendation', 'This decision could not be shown: exactly one option must be recommended.'],
    ['same-answer', 'This decision could not be shown: two options send the same words.'],
    ['bad-options', 'This decision could not be shown: it needs 2 to 4 options.'],
  ]);
  // An open decision that no later message answers stays open.
  await draw(page, [['decision', JSON.stringify(data)]]);
  const open3 = await page.evaluate(() => window.MorvaneReplyWidgets.answer(document.getElementById('reply'), [{ text: 'maybe later' }]));
  assert.equal(open3, 2);
  assert.equal(await page.locator('#reply > [data-kit-rw="decision"]:not(.kit-rw-failed):not([data-kit-rw-answered])').count(), 1);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(foreign(log, rig.server.origin), []);
  assert.deepEqual(log.errors, []);
  await context.close();
});
