// The cards' own rules: the status pill's words and the machine's turn
// number on a row (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { busyWords, machineTurn } from './turns.mjs';

test('the pill says a turn runs', () => {
  const cases = [
    ['Busy', true],
    ['In turn', true],
    ['in turn · 2 tools', true],
    ['Starting', true],
    ['Idle', false],
    ['Waiting for you', false],
    ['Stopped', false],
    ['', false],
    [null, false],
  ];
  for (const [text, busy] of cases) assert.equal(busyWords(text), busy, String(text));
});

test('a row names its machine turn only by a positive number', () => {
  const row = (turn) => ({ getAttribute: (name) => (name === 'data-turn' ? turn : null) });
  const cases = [
    ['3', 3],
    ['12', 12],
    ['0', null],
    [null, null],
    ['', null],
    ['x', null],
    ['-2', null],
  ];
  for (const [turn, want] of cases) assert.equal(machineTurn(row(turn)), want, String(turn));
});
