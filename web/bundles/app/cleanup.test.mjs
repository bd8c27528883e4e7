// What the Clean up form says for its ticks (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { ticks } from './cleanup.mjs';

test('the select-all box, the count, the buttons and the Delete question follow the ticks', () => {
  for (const [checked, rows, want] of [
    [0, 0, { all: false, some: false, count: 'None selected', idle: true, question: 'Delete 0 sessions?' }],
    [0, 3, { all: false, some: false, count: 'None selected', idle: true, question: 'Delete 0 sessions?' }],
    [1, 3, { all: false, some: true, count: '1 selected', idle: false, question: 'Delete 1 session?' }],
    [2, 3, { all: false, some: true, count: '2 selected', idle: false, question: 'Delete 2 sessions?' }],
    [3, 3, { all: true, some: false, count: '3 selected', idle: false, question: 'Delete 3 sessions?' }],
    [1, 1, { all: true, some: false, count: '1 selected', idle: false, question: 'Delete 1 session?' }],
  ]) {
    assert.deepEqual(ticks(checked, rows), want, `${checked}/${rows}`);
  }
});
