// The stream's rows taken once each, the rows that end a turn, and those
// whose emptied shell routing leaves (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { admit, endsTurn, takesFrom } from './rows.mjs';

// Runs rows of [since, seq] (null: not given) through one mounted chat that
// opened at `opened`; answers which were taken.
function taken(opened, rows) {
  const st = { expected: opened, boundary: opened };
  return rows.map(([since, seq]) => admit(st, since === null ? NaN : since, seq === null ? NaN : seq));
}

test('rows are taken once each, in the stream\'s order', () => {
  const cases = [
    ['in order', 5, [[null, 5], [null, 6], [null, 7]], [true, true, true]],
    ['a row seen twice goes', 5, [[null, 5], [null, 5], [null, 6]], [true, false, true]],
    ['below the opening goes', 5, [[null, 4], [null, 5]], [false, true]],
    ['a gap is taken', 5, [[null, 9], [null, 6]], [true, false]],
    ['rows without a number are always taken', 5, [[null, null], [null, 5], [null, null]], [true, true, true]],
    ['the stream reads from an earlier point: its rows again', 5, [[5, 5], [5, 6], [3, 3], [3, 4], [3, 5]], [true, true, true, true, true]],
    ['a later point keeps what was expected', 5, [[5, 5], [8, 6], [8, 6]], [true, true, false]],
    ['the same point again is no restart', 5, [[5, 5], [5, 6], [5, 5]], [true, true, false]],
  ];
  for (const [name, opened, rows, want] of cases) assert.deepEqual(taken(opened, rows), want, name);
});

test('the rows that end a turn', () => {
  const row = (classes, kind) => ({
    classList: { contains: (c) => classes.includes(c) },
    getAttribute: (name) => (name === 'data-kind' ? kind : null),
  });
  const cases = [
    [['event--result'], null, true],
    [[], 'result', true],
    [[], 'turn_completed', true],
    [[], 'turn_failed', true],
    [['event--result-stopped'], 'stopped', false],
    [['event--assistant'], 'assistant', false],
    [[], 'turn_started', false],
    [[], null, false],
  ];
  for (const [classes, kind, want] of cases) assert.equal(endsTurn(row(classes, kind)), want, `${classes} ${kind}`);
});

test('the rows routing empties, leaving a shell', () => {
  const row = (classes, kind) => ({
    classList: { contains: (c) => classes.includes(c) },
    getAttribute: (name) => (name === 'data-kind' ? kind : null),
  });
  const cases = [
    ['an assistant message: its words', ['event--assistant'], 'assistant', true],
    ['a picture: its buttons', ['event--picture'], 'picture', true],
    ['a stopped turn: its stop line', ['event--result-stopped'], 'stopped', true],
    ['a result: its actions', ['event--result'], 'result', true],
    ['a turn that failed', [], 'turn_failed', true],
    ["a tool request's hidden row, left as it came", ['event--permission_request'], 'permission_request', false],
    ['thinking, left as it came', ['event--thinking'], 'assistant', false],
    ['a notice', ['event--harness-notice'], null, false],
  ];
  for (const [name, classes, kind, want] of cases) assert.equal(takesFrom(row(classes, kind)), want, name);
});
