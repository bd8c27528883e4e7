// The kit's text: what counts as text, counts and plurals, and its failures
// (node --test). Cleaning, cutting and answer keys are covered by the kit's
// tests (tests/browser/reply_widgets_common.test.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { count, fail, Failure, plural, text } from './text.mjs';

test('only strings and finite numbers are text', () => {
  const cases = [
    ['a', 'a'],
    ['', ''],
    [0, '0'],
    [-1.5, '-1.5'],
    [NaN, ''],
    [Infinity, ''],
    [null, ''],
    [undefined, ''],
    [true, ''],
    [{ toString: () => 'x' }, ''],
    [['a'], ''],
  ];
  for (const [value, want] of cases) assert.equal(text(value), want, String(value));
});

test('counts in English grouping, and plurals', () => {
  assert.deepEqual([0, 7, 1234, 1234567].map(count), ['0', '7', '1,234', '1,234,567']);
  assert.deepEqual([0, 1, 2].map((n) => plural(n, 'row', 'rows')), ['rows', 'row', 'rows']);
});

test('a failure carries its words and its code, and is known as the kit\'s', () => {
  assert.throws(
    () => fail('it has no rows.', 'no-rows'),
    (e) => e instanceof Failure && e.kitFailure === true && e.message === 'it has no rows.' && e.code === 'no-rows',
  );
});
