// The changes view's links into the diff (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { fragmentOf } from './changes.mjs';

test("a diff link names the file's row by its fragment", () => {
  for (const [address, id] of [
    ['#diff-src-a.cpp', 'diff-src-a.cpp'],
    ['/ui/sessions/alpha/changes?x=1#diff-b', 'diff-b'],
    ['/ui/x#a#b', 'a#b'],
    ['#', ''],
    ['/ui/sessions/alpha/changes', null],
    ['', null],
  ]) {
    assert.equal(fragmentOf(address), id, address);
  }
});
