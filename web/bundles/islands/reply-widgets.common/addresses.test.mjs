// Identifiers a reply names, read as UUIDs (node --test). Safe addresses,
// own paths and segments are covered by the kit's tests
// (tests/browser/reply_widgets_common.test.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { uuid } from './addresses.mjs';

test('a UUID in any case, trimmed, comes back lower-cased; anything else is none', () => {
  const cases = [
    ['0f8fad5b-d9cb-469f-a165-70867728950e', '0f8fad5b-d9cb-469f-a165-70867728950e'],
    [' 0F8FAD5B-D9CB-469F-A165-70867728950E\n', '0f8fad5b-d9cb-469f-a165-70867728950e'],
    ['0f8fad5bd9cb469fa16570867728950e', null],
    ['{0f8fad5b-d9cb-469f-a165-70867728950e}', null],
    ['0f8fad5b-d9cb-469f-a165-70867728950', null],
    ['0f8fad5b-d9cb-469f-a165-70867728950e/..', null],
    ['g f8fad5b-d9cb-469f-a165-70867728950e', null],
    [42, null],
    [null, null],
  ];
  for (const [value, want] of cases) assert.equal(uuid(value), want, String(value));
});
