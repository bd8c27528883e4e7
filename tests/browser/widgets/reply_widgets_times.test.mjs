// The common kit's local times of a schedule under Node's own test runner,
// in a zone with clock changes (America/New_York): clock times in both
// spellings, dates that do not exist, times the zone skips or repeats,
// times with a zone of their own, and the day words.
//
//   node reply_widgets_times.test.mjs [ignored arguments]
import { test } from 'node:test';
import assert from 'node:assert/strict';

process.env.TZ = 'America/New_York';
const { default: kit } = await import('../../../web/bundles/islands/reply-widgets.common/kit.mjs');

test('clock times', () => {
  for (const [text, want] of [
    ['14:02', [14, 2, 0]],
    ['14:02:30', [14, 2, 30]],
    ['2:02 PM', [14, 2, 0]],
    ['12:00 am', [0, 0, 0]],
    ['12 p.m.', [12, 0, 0]],
    ['9am', [9, 0, 0]],
    ['0:00', [0, 0, 0]],
    ['24:00', null],
    ['13:00 PM', null],
    ['9', null],
    ['14:60', null],
    ['noon', null],
  ]) {
    assert.deepEqual(kit.readClock(text), want, text);
  }
});

test('moments in the viewer zone', () => {
  const iso = (r) => (r.error ? r.error : r.at.toISOString() + (r.allDay ? ' all day' : ''));
  for (const [date, clock, want] of [
    ['2026-10-12', undefined, '2026-10-12T04:00:00.000Z all day'],
    ['2026-10-12', '2:00 PM', '2026-10-12T18:00:00.000Z'],
    ['2026-10-12T14:00', undefined, '2026-10-12T18:00:00.000Z'],
    ['2026-10-12 14:00:05.250', undefined, '2026-10-12T18:00:05.000Z'],
    ['2026-10-12T14:00Z', undefined, '2026-10-12T14:00:00.000Z'],
    ['2026-10-12T14:00+0200', undefined, '2026-10-12T12:00:00.000Z'],
    // the hour the clocks skip in March does not exist here; one with a
    // zone of its own is a moment like any other
    ['2026-03-08T02:30', undefined, 'not-here'],
    ['2026-03-08', '2:30', 'not-here'],
    ['2026-03-08T02:30Z', undefined, '2026-03-08T02:30:00.000Z'],
    // the hour repeated in November is read once (the first)
    ['2026-11-01T01:30', undefined, '2026-11-01T05:30:00.000Z'],
    ['2024-02-29', undefined, '2024-02-29T05:00:00.000Z all day'],
    ['2026-02-29', undefined, 'unreadable'],
    ['2026-04-31', undefined, 'unreadable'],
    ['2026-10-12T25:00', undefined, 'unreadable'],
    ['2026-10-12', 'later', 'unreadable'],
    ['next Tuesday', undefined, 'unreadable'],
    [42, undefined, 'unreadable'],
  ]) {
    assert.equal(iso(kit.readMoment(date, clock)), want, `${date} ${clock ?? ''}`);
  }
});

test('day words carry the year only when it is not this one', () => {
  const now = new Date(2026, 9, 11, 12, 0).getTime();
  assert.equal(kit.dayWords(new Date(2026, 9, 12), now), 'Monday, Oct 12');
  assert.equal(kit.dayWords(new Date(2027, 0, 2), now), 'Saturday, Jan 2, 2027');
  assert.equal(kit.clockWords(new Date(2026, 9, 12, 0, 5)), '12:05 AM');
  assert.equal(kit.clockWords(new Date(2026, 9, 12, 12, 0)), '12:00 PM');
});
