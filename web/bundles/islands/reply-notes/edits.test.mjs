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
  assert.equal(new Set(ids).size, ids.length);
});
