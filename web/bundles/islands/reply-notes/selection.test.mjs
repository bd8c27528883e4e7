// The words selected as a note quotes them (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { quoteOf } from './selection.mjs';

test('lines trimmed, spaces as one, blank lines dropped', () => {
  const cases = [
    ['  the \t words\u00a0 here ', 'the words here'],
    ['first\n\n\n  second  \n', 'first\nsecond'],
    [' \n \t\n', ''],
    ['', ''],
  ];
  for (const [selected, want] of cases) assert.equal(quoteOf(selected), want, JSON.stringify(selected));
});

test('a long selection is cut back to a whole word with a cut mark', () => {
  const words = ('word '.repeat(300)).trim();
  const quote = quoteOf(words);
  assert.ok(quote.endsWith('word\u2026'), quote.slice(-10));
  assert.ok(Array.from(quote).length <= 1001);
  assert.equal(quoteOf('x'.repeat(1000)), 'x'.repeat(1000), 'at the limit');
  assert.equal(quoteOf('\u{1F600}'.repeat(1000)), '\u{1F600}'.repeat(1000), 'counted in characters');
});
