// Finding a quote again in a reply's text without white space (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { needleOf, nthOccurrence, occurrences } from './page_text.mjs';

test('a quote is looked for without white space and without its cut mark', () => {
  const cases = [
    ['the  words\nhere', 'thewordshere'],
    ['cut off\u2026', 'cutoff'],
    ['\u2026 inside \u2026 stays\u2026', '\u2026inside\u2026stays'],
    ['\u00a0no\u2003breaks\u3000', 'nobreaks'],
  ];
  for (const [quote, want] of cases) assert.equal(needleOf(quote), want, quote);
});

test('which occurrence of a quote the selection was', () => {
  const hay = 'abXabXab';
  const cases = [
    ['before the first', 0, 0],
    ['at the first', 1, 1],
    ['after the second', 4, 2],
    ['after all', 8, 3],
  ];
  for (const [name, before, want] of cases) assert.equal(occurrences(hay, 'ab', before), want, name);
  assert.equal(occurrences(hay, '', 8), 0, 'an empty quote');
  assert.equal(occurrences('aaaa', 'aa', 4), 3, 'overlapping');
});

test('the n-th occurrence, or the first when the reply has fewer', () => {
  const hay = 'abXabXab';
  const cases = [
    [0, 0],
    [1, 3],
    [2, 6],
    [3, 0],
    [9, 0],
  ];
  for (const [n, want] of cases) assert.equal(nthOccurrence(hay, 'ab', n), want, String(n));
  assert.equal(nthOccurrence(hay, 'zz', 0), -1);
});
