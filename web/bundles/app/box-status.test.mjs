// When the message box is asked for again as the status pill moves
// (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { BOX_FOR_STATUS, boxWatch, statusOfClasses } from './box-status.mjs';

const READY = 'xkr-composer--ready';
const EXECUTING = 'xkr-composer--executing';

test("the pill's status is read from its classes", () => {
  assert.equal(statusOfClasses(['status-pill', 'status-pill--busy']), 'busy');
  assert.equal(statusOfClasses(['status-pill--sleeping', 'status-pill--busy']), 'sleeping');
  assert.equal(statusOfClasses(['status-pill']), null);
  assert.equal(statusOfClasses([]), null);
});

test('each status asks for its box when the box shown is another', () => {
  for (const [status, shown, asks] of [
    ['busy', READY, true],
    ['starting', READY, true],
    ['busy', EXECUTING, false],
    ['running', EXECUTING, true],
    ['running', READY, false],
    ['sleeping', READY, true],
    ['sleeping', null, true],
    // A status with no box of its own asks nothing.
    ['errored', READY, false],
    [null, READY, false],
  ]) {
    assert.equal(boxWatch().look(status, true, shown, false), asks, `${status} ${shown}`);
  }
  assert.equal(boxWatch().look('busy', false, null, false), false);
  assert.deepEqual(Object.keys(BOX_FOR_STATUS).sort(), ['busy', 'running', 'sleeping', 'starting']);
});

test('a status asks once while the pill stays on it, and again when the pill comes back', () => {
  const watch = boxWatch();
  const steps = [
    // [status, shown, an ask is out, asks]
    ['busy', READY, false, true],
    // The answer did not change the box (the fresh pane still showed ready).
    ['busy', READY, false, false],
    ['busy', READY, false, false],
    // A status held only for a moment (a replay) clears the mark...
    ['running', READY, false, false],
    // ...so the pill coming back asks again.
    ['busy', READY, false, true],
    // While an ask is out nothing asks, and the status is not marked.
    ['sleeping', READY, true, false],
    ['sleeping', READY, false, true],
  ];
  steps.forEach(([status, shown, out, asks], i) => {
    assert.equal(watch.look(status, true, shown, out), asks, `step ${i}: ${status}`);
  });
  watch.reset();
  assert.equal(watch.look('sleeping', true, READY, false), true);
});
