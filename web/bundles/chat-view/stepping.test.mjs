// The step a touch or a key asks for, and when the room a step kept goes
// (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { keyStep, pastRoom, swipeStep } from './stepping.mjs';

test('a swipe steps only when long enough and mostly sideways', () => {
  const cases = [
    ['left, long', -60, 0, 1],
    ['right, long', 60, 0, -1],
    ['just long enough', -48, 0, 1],
    ['too short', -47, 0, 0],
    ['steep: a scroll', -60, 50, 0],
    ['at the ratio', -60, 40, 1],
    ['just past the ratio', -60, 41, 0],
    ['upwards and sideways', 90, -30, -1],
  ];
  for (const [name, dx, dy, want] of cases) assert.equal(swipeStep(dx, dy), want, name);
});

test('only a bare left or right arrow steps', () => {
  const cases = [
    [{ key: 'ArrowLeft' }, -1],
    [{ key: 'ArrowRight' }, 1],
    [{ key: 'ArrowUp' }, 0],
    [{ key: 'Enter' }, 0],
    [{ key: 'ArrowLeft', shiftKey: true }, 0],
    [{ key: 'ArrowRight', altKey: true }, 0],
    [{ key: 'ArrowRight', ctrlKey: true }, 0],
    [{ key: 'ArrowLeft', metaKey: true }, 0],
  ];
  for (const [e, want] of cases) assert.equal(keyStep(e), want, JSON.stringify(e));
});

test('the room goes once the reader left the end by more than a few pixels', () => {
  // reversed, scrollTop, clientHeight, scrollHeight, slack
  const cases = [
    ['at the end, top-down', [false, 600, 400, 1000, 0], false],
    ['inside the slack, top-down', [false, 580, 400, 1000, 20], false],
    ['scrolled up past it', [false, 500, 400, 1000, 20], true],
    ['within four pixels', [false, 576, 400, 1000, 20], false],
    ['five pixels off', [false, 575, 400, 1000, 20], true],
    ['from the end, at it', [true, -20, 400, 1000, 20], false],
    ['from the end, scrolled away', [true, -200, 400, 1000, 20], true],
  ];
  for (const [name, args, want] of cases) assert.equal(pastRoom(...args), want, name);
});
