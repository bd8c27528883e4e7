// The watch stream's prints and its back-off (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { earned, printOf, retryAfter } from './watch.mjs';

test('a rail_changed event names its print, or nothing usable', () => {
  const cases = [
    ['{"print":"p1"}', 'p1'],
    ['{"print":""}', ''],
    ['{"print":7}', null],
    ['{}', null],
    ['null', null],
    ['"p1"', null],
    ['not json', null],
    [undefined, null],
  ];
  for (const [data, want] of cases) assert.equal(printOf(data), want, String(data));
});

test('the waits double from 5 s to 5 minutes and stay there', () => {
  const waits = [];
  let wait = 5000;
  for (let i = 0; i < 10; i++) {
    const r = retryAfter(wait);
    waits.push(r.wait);
    wait = r.next;
  }
  assert.deepEqual(waits, [5000, 10000, 20000, 40000, 80000, 160000, 300000, 300000, 300000, 300000]);
});

test('a stream that held a minute starts the waits again', () => {
  const cases = [
    [0, 100000, false],
    [1000, 60999, false],
    [1000, 61000, true],
  ];
  for (const [since, now, want] of cases) assert.equal(earned(since, now), want, `${since} ${now}`);
});
