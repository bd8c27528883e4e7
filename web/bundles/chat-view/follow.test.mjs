// When the conversation counts as at its end, and which addresses open at a
// turn (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { atEnd, linksTurn } from './follow.mjs';

test('at the end within two pixels', () => {
  // scrollHeight, scrollTop, clientHeight
  const cases = [
    [[1000, 600, 400], true],
    [[1000, 598, 400], true],
    [[1000, 597, 400], false],
    [[1000, 0, 400], false],
    [[300, 0, 400], true],
    [[1000, 600.5, 400], true],
  ];
  for (const [args, want] of cases) assert.equal(atEnd(...args), want, args.join(' '));
});

test('an address with a turn\'s anchor opens at that turn', () => {
  const cases = [
    ['#turn-3', true],
    ['#turn-', true],
    ['', false],
    ['#reply', false],
    ['#x-turn-3', false],
  ];
  for (const [hash, want] of cases) assert.equal(linksTurn(hash), want, hash);
});
