// The element a fragment names (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { hashId } from './place.mjs';

test('a fragment names an id, decoded when it decodes', () => {
  const cases = [
    ['#latest', 'latest'],
    ['#turn-3', 'turn-3'],
    ['#caf%C3%A9', 'café'],
    ['#100%', '100%'],
    ['#%E0%A4%A', '%E0%A4%A'],
    ['#', null],
    ['', null],
    [null, null],
  ];
  for (const [hash, want] of cases) assert.equal(hashId(hash), want, String(hash));
});
