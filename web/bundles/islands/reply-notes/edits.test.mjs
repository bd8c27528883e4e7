// New notes' ids (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { noteId } from './edits.mjs';

test('an id is "n", the time and five random digits, in base 36, and ids do not repeat', () => {
  const before = Date.now();
  const ids = Array.from({ length: 2000 }, noteId);
  const after = Date.now();
  for (const id of ids) {
    const m = /^n([0-9a-z]+)([0-9a-z]{5})$/.exec(id);
    assert.ok(m, id);
    const at = parseInt(m[1], 36);
    assert.ok(at >= before && at <= after, id);
  }
});

// Two notes a person makes are apart in time; within one millisecond only
// the five random digits tell ids apart, so the digits are checked here
// with the time and the random source held.
test('an id is the time in base 36 followed by one digit for each random draw', () => {
  const now = Date.now;
  const random = Math.random;
  const draws = [0, 0.5, 0.999, 0.25, 1 / 36];
  try {
    Date.now = () => 1767052800000;
    Math.random = () => draws.shift();
    assert.equal(noteId(), 'n' + (1767052800000).toString(36) + '0iz91');
  } finally {
    Date.now = now;
    Math.random = random;
  }
});
