// The order in which replies are tried for a stored note (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { tryOrder } from './marks.mjs';

test('its turn and fingerprint first (the later first), then its fingerprint, then its turn', () => {
  const items = [
    { reply: 'turn 2 fp A', turn: '2', fp: 'A' },
    { reply: 'turn 3 fp A', turn: '3', fp: 'A' },
    { reply: 'turn 3 fp B', turn: '3', fp: 'B' },
    { reply: 'turn 3 fp A again', turn: '3', fp: 'A' },
    { reply: 'turn 4 fp C', turn: '4', fp: 'C' },
    { reply: 'turn 5 fp A', turn: '5', fp: 'A' },
  ];
  assert.deepEqual(tryOrder(items, { turn: '3', fp: 'A' }), [
    'turn 3 fp A again',
    'turn 3 fp A',
    'turn 2 fp A',
    'turn 5 fp A',
    'turn 3 fp B',
  ]);
  assert.deepEqual(tryOrder(items, { turn: '9', fp: 'Z' }), [], 'a reply no longer on the page');
  assert.deepEqual(tryOrder(items, { turn: '9', fp: 'C' }), ['turn 4 fp C'], 'a turn renumbered');
});
