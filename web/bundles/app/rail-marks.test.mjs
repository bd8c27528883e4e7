// What the page reads from the open session's rail row (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { rowPrint } from './rail-marks.mjs';

test("the open session's row differs when it moves into Needs you or its facts change", () => {
  const drawn = rowPrint(false, 'v7', 'alpha Busy');
  for (const [waits, version, text, same] of [
    [false, 'v7', 'alpha Busy', true],
    // The text is read only without a version mark.
    [false, 'v7', 'alpha Ready', true],
    [true, 'v7', 'alpha Busy', false],
    [false, 'v8', 'alpha Busy', false],
    [false, null, 'alpha Busy', false],
  ]) {
    assert.equal(rowPrint(waits, version, text) === drawn, same, `${waits} ${version} ${text}`);
  }
  assert.notEqual(rowPrint(false, null, 'alpha Busy'), rowPrint(false, null, 'alpha Ready'));
  assert.notEqual(rowPrint(true, null, 'alpha'), rowPrint(false, null, 'alpha'));
});
