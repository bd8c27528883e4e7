// What a stack of messages shows and the fold's count (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { notesLine, stackView } from './reply_text.mjs';

test('a stack shows one message, held within it, and the steps it has', () => {
  const cases = [
    [0, 3, { at: 0, count: 'Message 1 of 3', earlier: false, later: true }],
    [1, 3, { at: 1, count: 'Message 2 of 3', earlier: true, later: true }],
    [2, 3, { at: 2, count: 'Message 3 of 3', earlier: true, later: false }],
    [5, 3, { at: 2, count: 'Message 3 of 3', earlier: true, later: false }],
    [-1, 3, { at: 0, count: 'Message 1 of 3', earlier: false, later: true }],
    [0, 1, { at: 0, count: 'Message 1 of 1', earlier: false, later: false }],
  ];
  for (const [at, total, want] of cases) assert.deepEqual(stackView(at, total), want, `${at} of ${total}`);
});

test('the fold counts its notes', () => {
  assert.deepEqual([1, 2, 11].map(notesLine), ['1 note', '2 notes', '11 notes']);
});
