// Real-browser tests of the reply widget kinds that show data: chart (SVG
// parts, folding a pie, the caps and the failures), table (columns, links,
// sorting both ways with blanks last, the caps), form (the words a send
// carries, required fields, one send) and compare (changed lines marked,
// the line cap, two texts past the diff's cell cap drawn at once).
//
//   node reply_widgets_data_views.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { serverAndBrowser } from '../rig.mjs';
import { draw, foreign, openWidgetPage, outcomes, pieces } from './widget_page.mjs';

const rig = serverAndBrowser(2, 'node reply_widgets_data_views.test.mjs SERVER_EXECUTABLE');

test('chart: bars, lines, a folded pie, the caps, and data it cannot draw', async () => {
  const { context, page, log } = await openWidgetPage(rig);
  const many = Array.from({ length: 10 }, (_, i) => 10 - i);
  await draw(page, [
    ['chart', JSON.stringify({ title: 'Builds', data: { labels: ['a', 'b', 'c'], datasets: [{ label: 'ok', data: [1, { y: 2 }, 3] }, { label: 'bad', data: [0, 1, -1] }, { data: [9, 9, 9] }] } })],
    ['chart', JSON.stringify({ type: 'area', options: { plugins: { title: { text: 'Latency' } } }, labels: ['x', 'y', 'z', 'w'], datasets: [{ data: [5, null, 7, 8] }] })],
    ['chart', JSON.stringify({ type: 'pie', labels: many.map((_, i) => 'p' + i), values: many })],
    ['chart', JSON.stringify({ values: Array.from({ length: 501 }, (_, i) => i) })],
    ['chart', JSON.stringify({ type: 'pie', values: [1, -2] })],
    ['chart', JSON.stringify({ type: 'donut', values: [0, 0] })],
    ['chart', JSON.stringify({ values: [1, 1e301] })],
    ['chart', JSON.stringify({ type: 'radar', values: [1] })],
    ['chart', JSON.stringify({ labels: ['a'] })],
    ['chart', '[1,2]'],
  ]);
  const got = await page.evaluate(() =>
    [...document.querySelectorAll('#reply > [data-kit-rw]')].map((el) => ({
      title: el.querySelector('.kit-rw-head strong')?.textContent ?? null,
      bars: el.querySelectorAll('svg rect').length,
      lines: el.querySelectorAll('svg polyline').length,
      slices: el.querySelectorAll('svg path').length,
      legend: [...el.querySelectorAll('.kit-rw-chart-legend li')].map((li) => li.textContent),
      summary: el.querySelector('.kit-rw-chart-summary')?.textContent ?? null,
      more: [...el.querySelectorAll('.kit-rw-chart > .kit-rw-more')].map((p) => p.textContent),
    })),
  );
  assert.equal(got[0].title, 'Builds');
  assert.equal(got[0].bars, 6, 'two series of three bars; the third series is not drawn');
  assert.deepEqual(got[0].legend, ['ok', 'bad']);
  assert.deepEqual(got[0].more, ['1 more series not shown.']);
  assert.equal(got[0].summary, 'Bar chart of 3 points. ok: from 1 to 3; bad: from -1 to 1.');
  assert.equal(got[1].title, 'Latency');
  assert.equal(got[1].lines, 1, 'a gap splits the line; a lone point is a dot');
  assert.equal(got[2].slices, 8);
  assert.equal(got[2].legend[7], 'Other: 6 (11%)');
  assert.deepEqual(got[3].more, ['1 more point not shown.']);
  assert.equal(got[3].bars, 500);
  assert.deepEqual((await outcomes(page)).slice(4), [
    ['bad-value', 'This chart could not be drawn: part 2 of the pie is negative.'],
    ['bad-value', 'This chart could not be drawn: every part of the pie is zero.'],
    ['bad-value', 'This chart could not be drawn: a value is too large to draw.'],
    ['bad-type', 'This chart could not be drawn: it asks for a chart type this page cannot draw (\u201Cradar\u201D).'],
    ['no-data', 'This chart could not be drawn: it has no data.'],
    ['bad-chart', 'This chart could not be drawn: its data is not a chart.'],
  ]);
  assert.deepEqual(log.errors, []);
  assert.deepEqual(foreign(log, rig.server.origin), []);
  await context.close();
});

test('table: given and found columns, links, sorting both ways with blanks last', async () => {
  const { context, page, log } = await openWidgetPage(rig);
  await draw(page, [
    [
      'table',
      JSON.stringify({
        columns: [{ key: 'name', label: 'Who' }, 'size', { name: 'url' }],
        rows: [
          { name: 'b10', size: 10, url: 'https://example.com/b' },
          ['b9', '9', 'javascript:alert(1)'],
          { name: 'A2', size: '' },
          { name: 'c', size: 'big', url: 'http://example.com/c' },
          { name: '', size: -1 },
        ],
      }),
    ],
    ['table', JSON.stringify([{ first_name: 'Ada', age: 36 }, { last_seen: '2026', first_name: 'Lin' }])],
    ['table', JSON.stringify(Array.from({ length: 201 }, (_, i) => ({ n: i, ...Object.fromEntries(Array.from({ length: 25 }, (_, k) => ['c' + k, 'x'.repeat(k === 0 ? 600 : 1)])) })))],
    ['table', JSON.stringify(Array.from({ length: 5001 }, (_, i) => ({ n: i })))],
    ['table', '[]'],
    ['table', JSON.stringify({ rows: [1, 2] })],
  ]);
  const read = (n) =>
    page.evaluate((n) => {
      const el = document.querySelectorAll('#reply > [data-kit-rw]')[n];
      return {
        heads: [...el.querySelectorAll('th')].map((th) => th.textContent),
        sort: [...el.querySelectorAll('th')].map((th) => th.getAttribute('aria-sort')),
        first: [...el.querySelectorAll('tbody tr')].map((tr) => tr.children[0].textContent),
        links: [...el.querySelectorAll('tbody a')].map((a) => [a.getAttribute('href'), a.target, a.rel]),
        rows: el.querySelectorAll('tbody tr').length,
        cell: el.querySelector('tbody td')?.textContent.length ?? 0,
        buttons: el.querySelectorAll('th button').length,
        more: [...el.querySelectorAll('.kit-rw-table > .kit-rw-more')].map((p) => p.textContent),
      };
    }, n);
  let t = await read(0);
  assert.deepEqual(t.heads, ['Who', 'size', 'url']);
  assert.deepEqual(t.links, [
    ['https://example.com/b', '_blank', 'noopener noreferrer nofollow'],
    ['http://example.com/c', '_blank', 'noopener noreferrer nofollow'],
  ]);
  const sizes = () => page.evaluate(() => [...document.querySelectorAll('#reply > [data-kit-rw]')[0].querySelectorAll('tbody tr')].map((tr) => tr.children[1].textContent));
  const header = page.locator('#reply > [data-kit-rw]').first().locator('th button');
  await header.nth(1).click();
  assert.deepEqual(await sizes(), ['-1', '9', '10', 'big', ''], 'ascending: numbers by value, then text, blanks last');
  await header.nth(1).click();
  assert.deepEqual(await sizes(), ['big', '10', '9', '-1', ''], 'descending: blanks still last');
  await header.nth(0).click();
  t = await read(0);
  assert.deepEqual(t.first, ['A2', 'b9', 'b10', 'c', ''], 'text by a numeric-aware collation');
  assert.deepEqual(t.sort, ['ascending', null, null]);
  assert.deepEqual((await read(1)).heads, ['First name', 'Age', 'Last seen']);
  const big = await read(2);
  assert.equal(big.rows, 200);
  assert.equal(big.heads.length, 24);
  assert.deepEqual(big.more, ['1 more row not shown.', '2 more columns not shown.']);
  const long = await read(3);
  assert.equal(long.buttons, 0);
  assert.deepEqual(long.more, ['4,801 more rows not shown.', 'This table is too long to sort.']);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#reply > [data-kit-rw]')[2].querySelectorAll('tbody td')[1].textContent.length), 500);
  assert.deepEqual((await outcomes(page)).slice(4), [
    ['no-rows', 'This table could not be shown: it has no rows.'],
    ['no-columns', 'This table could not be shown: it has no columns.'],
  ]);
  assert.deepEqual(log.errors, []);
  await context.close();
});

test('form: the words shown are the words sent, required fields, one send', async () => {
  const { context, page, log } = await openWidgetPage(rig);
  await draw(page, [
    [
      'form',
      JSON.stringify({
        title: 'Release',
        fields: [
          { name: 'version', label: 'Version', required: true },
          { name: 'channel', label: 'Channel', type: 'select', options: ['stable', { label: 'Beta', value: 'beta' }], required: true },
          { name: 'day', label: 'Day', type: 'date' },
          { name: 'notify', label: 'Notify', type: 'checkbox', defaultValue: true },
          { name: 'note', label: 'Note', type: 'textarea' },
          { name: 'odd', label: 'Odd', type: 'password' },
        ],
        actions: [{ label: 'Later', prompt: 'Not now, later.' }],
        submitLabel: 'Ship',
      }),
    ],
    ['form', JSON.stringify({ fields: Array.from({ length: 31 }, (_, i) => ({ name: 'f' + i })) })],
    ['form', JSON.stringify({ fields: [] })],
    ['form', JSON.stringify({ fields: [{ type: 'text' }] })],
  ]);
  const form = page.locator('#reply > [data-kit-rw="form"]').first();
  const sends = () => form.locator('.kit-rw-form-sends').textContent();
  assert.equal(await sends(), 'Sends \u201CRelease\nVersion: (left blank); Channel: (left blank); Day: (left blank); Notify: Yes; Note: (left blank); Odd: (left blank)\u201D');
  assert.equal(await form.locator('input[name=odd]').getAttribute('type'), 'text');
  await form.locator('.kit-rw-form-send').click();
  assert.equal(await form.locator('.kit-rw-form-problem').textContent(), 'Fill in Version and Channel first.');
  assert.deepEqual(await page.evaluate(() => window.__actions), []);
  await form.locator('input[name=version]').fill('1.4');
  await form.locator('select').selectOption('beta');
  await form.locator('input[name=day]').fill('2020-03-04');
  await form.locator('input[name=notify]').uncheck();
  await form.locator('textarea').fill('line one\nline two');
  const words = 'Release\nVersion: 1.4; Channel: Beta; Day: Mar 4, 2020; Notify: No; Note: line one line two; Odd: (left blank)';
  assert.equal(await sends(), `Sends \u201C${words}\u201D`);
  await form.locator('.kit-rw-form-send').click();
  await form.locator('.kit-rw-form-send').click({ force: true });
  assert.deepEqual(await page.evaluate(() => window.__actions), [
    {
      text: words,
      widget: 'form',
      mode: 'send',
      values: { version: '1.4', channel: 'beta', day: '2020-03-04', notify: 'No', note: 'line one\nline two', odd: '' },
    },
  ]);
  assert.equal(await form.locator('.kit-rw-form-send').textContent(), 'Sent');
  assert.equal(await form.locator('.kit-rw-form-problem').isHidden(), true);
  assert.equal(await form.locator('input:disabled, select:disabled, textarea:disabled').count(), 6);
  assert.equal(await form.locator('.kit-rw-button-sends').textContent(), 'Sends \u201CNot now, later.\u201D');
  const capped = page.locator('#reply > [data-kit-rw="form"]').nth(1);
  assert.equal(await capped.locator('.kit-rw-form-field').count(), 30);
  assert.equal(await capped.locator('.kit-rw-form > .kit-rw-more').textContent(), '1 more field not shown.');
  assert.deepEqual((await outcomes(page)).slice(2), [
    ['no-fields', 'This form could not be shown: it has no fields.'],
    ['bad-field', 'This form could not be shown: field 1 has no name.'],
  ]);
  assert.deepEqual(log.errors, []);
  await context.close();
});

test('compare: changed lines side by side, the line cap, texts past the cell cap', async () => {
  const { context, page, log } = await openWidgetPage(rig);
  const wide = (p) => Array.from({ length: 3001 }, (_, i) => p + i).join('\n');
  await draw(page, [
    ['compare', JSON.stringify({ left: 'a\nb\nc\r\nd\n', right: { title: 'Mine', content: 'a\nc\nx\nd' } })],
    ['compare', JSON.stringify({ title: 'Wide', left: { label: 'L', text: wide('l') }, right: wide('r') })],
    ['compare', JSON.stringify({ left: 'same', right: 'same' })],
    ['compare', JSON.stringify({ left: 'only one side' })],
  ]);
  const got = await page.evaluate(() =>
    [...document.querySelectorAll('#reply > [data-kit-rw="compare"]:not(.kit-rw-failed)')].map((el) => ({
      heads: [...el.querySelectorAll('th')].map((th) => th.textContent),
      rows: [...el.querySelectorAll('tbody tr')].slice(0, 5).map((tr) => [...tr.querySelectorAll('.kit-rw-compare-line')].map((td) => (td.classList.contains('kit-rw-compare-del') ? '-' : td.classList.contains('kit-rw-compare-add') ? '+' : td.classList.contains('kit-rw-compare-gap') ? '.' : ' ') + td.textContent)),
      count: el.querySelectorAll('tbody tr').length,
      summary: el.querySelector('.kit-rw-compare-summary').textContent,
      more: [...el.querySelectorAll('.kit-rw-compare > .kit-rw-more')].map((p) => p.textContent),
    })),
  );
  assert.deepEqual(got[0].heads, ['Before', 'Mine']);
  assert.deepEqual(got[0].rows, [
    [' a', ' a'],
    ['-b', '.'],
    [' c', ' c'],
    ['.', '+x'],
    [' d', ' d'],
  ]);
  assert.equal(got[0].summary, '2 lines differ.');
  assert.deepEqual(got[1].heads, ['L', 'After']);
  assert.equal(got[1].count, 3000, 'every removed line pairs with an added one');
  assert.equal(got[1].summary, '3,000 lines differ.');
  assert.deepEqual(got[1].more, ['L: 1 more line not shown.', 'After: 1 more line not shown.']);
  assert.equal(got[2].summary, 'No lines differ.');
  assert.deepEqual((await outcomes(page))[3], ['no-sides', 'This comparison could not be shown: it needs a left and a right text.']);
  assert.deepEqual(log.errors, []);
  await context.close();
});
