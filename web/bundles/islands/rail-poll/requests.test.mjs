// What becomes of a poll (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { pollVerdict } from './requests.mjs';

test('polls are held for the reader, thinned while watched and spaced while hidden', () => {
  const now = 1_000_000;
  // reader, tick, watching, hidden, lastAsked, lastHidden
  const cases = [
    ['a timer poll', [false, true, false, false, now - 1000, 0], 'ask'],
    ['the reader is in Needs you', [true, true, false, false, now - 99999, 0], 'hold'],
    ['the reader holds a poll the page asked for too', [true, false, false, false, 0, 0], 'hold'],
    ['watched, asked a moment ago', [false, true, true, false, now - 59999, 0], 'skip'],
    ['watched, a minute since', [false, true, true, false, now - 60000, 0], 'ask'],
    ['watched, the page asks itself', [false, false, true, false, now - 1, 0], 'ask'],
    ['hidden, asked 14 s ago while hidden', [false, true, false, true, now - 1, now - 14999], 'skip'],
    ['hidden, 15 s since', [false, true, false, true, now - 1, now - 15000], 'ask'],
    ['hidden, the page asks itself', [false, false, false, true, now - 1, now - 1], 'ask'],
    ['hidden and watched', [false, true, true, true, now - 70000, now - 1000], 'skip'],
  ];
  for (const [name, [reader, tick, watching, hidden, lastAsked, lastHidden], want] of cases) {
    assert.equal(pollVerdict(reader, tick, watching, hidden, now, lastAsked, lastHidden), want, name);
  }
});
