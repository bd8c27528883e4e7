// Real-browser tests of the reply widget kinds for changes, places, diagrams
// and dates: diff (counts, context and folds, the caps, a pair of texts at
// the diff's cell cap), map (GeoJSON and plain lists, N/S and E/W, the
// link, places without a position), mermaid (handed to the page's diagram
// drawer, or shown as source with its note) and schedule (grouped by day in
// the viewer's zone, the items it refuses, a time the zone skips).
//
//   node reply_widgets_places_and_changes.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { serverAndBrowser } from '../rig.mjs';
import { draw, foreign, openWidgetPage, outcomes } from './widget_page.mjs';

const rig = serverAndBrowser(2, 'node reply_widgets_places_and_changes.test.mjs SERVER_EXECUTABLE');

test('diff: per-file counts, three lines of context, the rest folded, the caps', async () => {
  const { context, page, log } = await openWidgetPage(rig);
  const old = Array.from({ length: 20 }, (_, i) => 'line ' + i).join('\n');
  const changed = old.replace('line 10', 'line ten');
  // Middles of 1,000 and 2,000 lines: exactly the diff's 2,000,000 cells.
  const atCapOld = ['top', ...Array.from({ length: 1000 }, (_, i) => (i % 2 ? 'same' + i : 'a' + i)), 'end'].join('\n');
  const atCapNew = ['top', ...Array.from({ length: 2000 }, (_, i) => (i < 1000 && i % 2 ? 'same' + i : 'b' + i)), 'end'].join('\n');
  await draw(page, [
    ['diff', JSON.stringify({ title: 'Fix', files: [{ file: 'a.txt', old, new: changed }, { path: 'new.txt', new: 'x\ny\n' }] })],
    ['diff', JSON.stringify({ file: 'cap.txt', old: atCapOld, new: atCapNew })],
    ['diff', JSON.stringify(Array.from({ length: 21 }, (_, i) => ({ file: 'f' + i, old: '', new: Array.from({ length: 3001 }, (_, k) => 'n' + k).join('\n') })))],
    ['diff', '[]'],
    ['diff', JSON.stringify([{ old: 'a', new: 'b' }])],
    ['diff', JSON.stringify({ file: 'x' })],
  ]);
  const files = await page.evaluate(() =>
    [...document.querySelectorAll('#reply > [data-kit-rw="diff"]:not(.kit-rw-failed)')].map((el) =>
      [...el.querySelectorAll('.kit-rw-diff-file')].slice(0, 2).map((f) => ({
        name: f.querySelector('.kit-rw-diff-name').textContent,
        count: f.querySelector('.kit-rw-diff-count').textContent,
        shown: [...f.querySelectorAll('.kit-rw-diff-body > .kit-rw-diff-line')].map((l) => l.textContent),
        folds: [...f.querySelectorAll('.kit-rw-diff-fold > summary')].map((s) => s.textContent),
        more: [...f.querySelectorAll(':scope > .kit-rw-more')].map((p) => p.textContent),
      })),
    ),
  );
  assert.deepEqual(files[0][0], {
    name: 'a.txt',
    count: '1 added, 1 removed',
    shown: [' line 7', ' line 8', ' line 9', '-line 10', '+line ten', ' line 11', ' line 12', ' line 13'],
    folds: ['7 unchanged lines', '6 unchanged lines'],
    more: [],
  });
  assert.deepEqual(files[0][1], { name: 'new.txt', count: '2 added, 0 removed', shown: ['+x', '+y'], folds: [], more: [] });
  assert.equal(files[1][0].count, '1,500 added, 500 removed', 'exactly at the cap the common lines are found');
  assert.equal(files[2].length, 2);
  assert.equal(files[2][0].count, '3,000 added, 0 removed');
  assert.deepEqual(files[2][0].more, ['1 more line of the new text not shown.']);
  assert.equal(await page.locator('#reply > [data-kit-rw="diff"]').nth(2).locator('.kit-rw-diff-file').count(), 20);
  assert.equal(await page.locator('#reply > [data-kit-rw="diff"]').nth(2).locator('.kit-rw-diff > .kit-rw-more').textContent(), '1 more file not shown.');
  assert.deepEqual((await outcomes(page)).slice(3), [
    ['no-files', 'This change could not be shown: it has no files.'],
    ['bad-file', 'This change could not be shown: file 1 has no name.'],
    ['bad-file', 'This change could not be shown: file 1 has no old or new text.'],
  ]);
  assert.deepEqual(log.errors, []);
  await context.close();
});

test('map: places from GeoJSON and lists, hemispheres, the link, places without a position', async () => {
  const { context, page, log } = await openWidgetPage(rig);
  await draw(page, [
    [
      'map',
      JSON.stringify({
        type: 'FeatureCollection',
        features: [
          { type: 'Feature', properties: { name: 'London' }, geometry: { type: 'Point', coordinates: [-0.12776, 51.50735] } },
          { type: 'Feature', properties: { title: 'Pair' }, geometry: { type: 'MultiPoint', coordinates: [[151.2093, -33.8688], [1, 2]] } },
          { type: 'Feature', properties: { name: 'Line' }, geometry: { type: 'LineString', coordinates: [[0, 0], [1, 1]] } },
        ],
      }),
    ],
    ['map', JSON.stringify({ places: [{ latitude: '10.5', lon: 20, label: 'Here' }, { lat: 91, lng: 0, name: 'Off the globe' }, { name: 'Nowhere' }] })],
    ['map', JSON.stringify({ type: 'Feature', properties: { label: 'One' }, geometry: { type: 'Point', coordinates: [0, 0] } })],
    ['map', JSON.stringify(Array.from({ length: 51 }, (_, i) => ({ lat: i, lng: i })))],
    ['map', '[]'],
    ['map', JSON.stringify([{ name: 'a' }])],
  ]);
  const got = await page.evaluate(() =>
    [...document.querySelectorAll('#reply > [data-kit-rw="map"]:not(.kit-rw-failed)')].map((el) => ({
      places: [...el.querySelectorAll('.kit-rw-map-place')].slice(0, 3).map((li) => [li.querySelector('.kit-rw-map-name').textContent, li.querySelector('.kit-rw-map-where').textContent]),
      links: [...el.querySelectorAll('.kit-rw-map-place a')].slice(0, 1).map((a) => [a.textContent, a.href, a.target, a.rel]),
      count: el.querySelectorAll('.kit-rw-map-place').length,
      more: [...el.querySelectorAll('.kit-rw-map-wrap > .kit-rw-more')].map((p) => p.textContent),
    })),
  );
  assert.deepEqual(got[0].places, [
    ['London', '51.5074\u00B0 N, 0.1278\u00B0 W'],
    ['Pair', '33.8688\u00B0 S, 151.2093\u00B0 E'],
    ['Pair', '2.0000\u00B0 N, 1.0000\u00B0 E'],
  ]);
  assert.deepEqual(got[0].links, [
    ['Open in maps', 'https://www.openstreetmap.org/?mlat=51.50735&mlon=-0.12776#map=15/51.50735/-0.12776', '_blank', 'noopener noreferrer nofollow'],
  ]);
  assert.deepEqual(got[0].more, ['1 place has no position.']);
  assert.deepEqual(got[1].places, [['Here', '10.5000\u00B0 N, 20.0000\u00B0 E']]);
  assert.deepEqual(got[1].more, ['2 places have no position.']);
  assert.deepEqual(got[2].places, [['One', '0.0000\u00B0 N, 0.0000\u00B0 E']]);
  assert.equal(got[3].count, 50);
  assert.deepEqual(got[3].more, ['1 more place not shown.']);
  assert.deepEqual((await outcomes(page)).slice(4), [
    ['no-places', 'These places could not be shown: it has no places.'],
    ['no-places', 'These places could not be shown: none of its places has a position.'],
  ]);
  assert.deepEqual(foreign(log, rig.server.origin), [], 'a map link loads nothing until it is followed');
  assert.deepEqual(log.errors, []);
  await context.close();
});

test('mermaid: handed to the page diagram drawer, else shown as source with a note', async () => {
  const { context, page, log } = await openWidgetPage(rig);
  await draw(page, [
    ['mermaid', 'graph TD\n  A --> B'],
    ['mermaid', '  \n '],
  ]);
  assert.equal(await page.locator('#reply .kit-rw-mermaid-note').textContent(), 'This diagram is shown as its source: this page cannot draw diagrams.');
  assert.equal(await page.locator('#reply .kit-rw-mermaid pre > code.language-mermaid').textContent(), 'graph TD\n  A --> B');
  assert.deepEqual((await outcomes(page))[1], ['empty', 'This diagram could not be drawn: it is empty.']);
  // A page with a drawer: the piece hands its source over and the drawer
  // takes it from there.
  await page.evaluate(() => {
    window.__drawn = [];
    window.tessalineMermaid = {
      draw(root) {
        window.__drawn.push(root.querySelector('pre > code.language-mermaid').textContent);
        return Promise.resolve(1);
      },
    };
  });
  await draw(page, [['mermaid', 'graph LR\n  X --> Y']]);
  await page.waitForFunction(() => window.__drawn.length === 1);
  assert.deepEqual(await page.evaluate(() => window.__drawn), ['graph LR\n  X --> Y']);
  assert.equal(await page.locator('#reply .kit-rw-mermaid-note').count(), 1, 'only the piece drawn without a drawer has the note');
  assert.deepEqual(log.errors, []);
  await context.close();
});

test('schedule: grouped by day in the viewer zone, and the items it refuses', async () => {
  const { context, page, log } = await openWidgetPage(rig, {
    contextOptions: { timezoneId: 'America/New_York' },
    before: (p) => p.clock.setFixedTime(new Date('2026-10-11T12:00:00-04:00')),
  });
  await draw(page, [
    [
      'schedule',
      JSON.stringify({
        title: 'Week',
        items: [
          { title: 'Late', start: '2026-10-13T01:30:00Z', where: 'Online' },
          { label: 'Review', date: '2026-10-12', time: '2:00 PM', end: '15:30', note: 'Bring notes' },
          { title: 'Freeze', date: '2026-10-12' },
          { title: 'Trip', at: '2026-10-14T09:00', end: '2026-10-15T18:00' },
          { title: 'New year', when: '2027-01-02T10:00' },
        ],
      }),
    ],
    ['schedule', JSON.stringify({ events: Array.from({ length: 101 }, (_, i) => ({ title: 'e' + i, date: '2026-10-20' })) })],
    ['schedule', '[]'],
    ['schedule', JSON.stringify([{ title: 'Bad', date: '2026-02-30' }])],
    ['schedule', JSON.stringify([{ title: 'Ok', date: '2026-10-01' }, { title: 'Backwards', start: '2026-10-12T10:00', end: '09:00' }])],
    ['schedule', JSON.stringify([{ title: 'Skipped', start: '2026-03-08T02:30' }])],
    ['schedule', JSON.stringify([{ start: '2026-10-12' }])],
    ['schedule', JSON.stringify([{ title: 'Clockless', date: '2026-10-12', time: '25:00' }])],
  ]);
  const days = await page.evaluate(() =>
    [...document.querySelectorAll('#reply > [data-kit-rw="schedule"]')[0].querySelectorAll('.kit-rw-schedule-day')].map((d) => [
      d.querySelector('.kit-rw-schedule-date').textContent,
      [...d.querySelectorAll('.kit-rw-schedule-item')].map((li) => [
        li.querySelector('.kit-rw-schedule-time').textContent,
        li.querySelector('.kit-rw-schedule-title').textContent,
        li.querySelector('.kit-rw-schedule-where')?.textContent ?? null,
      ]),
    ]),
  );
  assert.deepEqual(days, [
    ['Monday, Oct 12', [['All day', 'Freeze', null], ['2:00 PM \u2013 3:30 PM', 'Review', null], ['9:30 PM', 'Late', 'Online']]],
    ['Wednesday, Oct 14', [['9:00 AM \u2013 Thursday, Oct 15, 6:00 PM', 'Trip', null]]],
    ['Saturday, Jan 2, 2027', [['10:00 AM', 'New year', null]]],
  ]);
  assert.equal(await page.locator('#reply > [data-kit-rw="schedule"]').nth(1).locator('.kit-rw-schedule-item').count(), 100);
  assert.equal(await page.locator('#reply > [data-kit-rw="schedule"]').nth(1).locator('.kit-rw-schedule > .kit-rw-more').textContent(), '1 more item not shown.');
  assert.deepEqual((await outcomes(page)).slice(2), [
    ['no-items', 'This schedule could not be shown: it has no items.'],
    ['bad-date', 'This schedule could not be shown: item 1 (\u201CBad\u201D) has a date or time that could not be read.'],
    ['bad-end', 'This schedule could not be shown: item 2 (\u201CBackwards\u201D) ends before it starts.'],
    ['bad-time', 'This schedule could not be shown: item 1 (\u201CSkipped\u201D) has a time that does not exist in your time zone.'],
    ['bad-item', 'This schedule could not be shown: item 1 has no title.'],
    ['bad-date', 'This schedule could not be shown: item 1 (\u201CClockless\u201D) has a date or time that could not be read.'],
  ]);
  assert.deepEqual(log.errors, []);
  await context.close();
});
