// The chat page's numbers and words (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { decimal, numberOr, words } from './text.mjs';

test('decimal reads digits only', () => {
  const cases = [
    ['0', 0],
    ['42', 42],
    ['007', 7],
    ['-1', NaN],
    ['1e3', NaN],
    [' 1', NaN],
    ['1.5', NaN],
    ['', NaN],
    [null, NaN],
    [undefined, NaN],
    [12, NaN],
  ];
  for (const [text, want] of cases) assert.deepEqual(decimal(text), want, String(text));
});

test('numberOr falls back on anything but digits', () => {
  assert.equal(numberOr('3', 9), 3);
  assert.equal(numberOr(null, 9), 9);
  assert.equal(numberOr('x', 0), 0);
});

test('words: two copies of a message compare equal however they wrapped, and only then', () => {
  const same = [
    ['Fix the build', 'Fix  the\nbuild'],
    ['  a\tb  ', 'ab'],
    ['line one\r\nline two', 'line oneline two'],
    ['', null],
  ];
  for (const [a, b] of same) assert.equal(words(a), words(b), JSON.stringify([a, b]));
  const apart = [
    ['Fix the build', 'fix the build'],
    ['a-b', 'ab'],
  ];
  for (const [a, b] of apart) assert.notEqual(words(a), words(b), JSON.stringify([a, b]));
});
