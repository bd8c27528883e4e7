// The words a failed post's answer gives the toast (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { drawnToast, humanLine } from './failures.mjs';

const FALLBACK = 'The page could not save that. Reload and try again.';

test('a failed answer says its own line, read by its type', () => {
  for (const [type, text, want] of [
    ['application/json', '{"lines":{"human":"The machine is asleep."}}', 'The machine is asleep.'],
    ['application/problem+json; charset=utf-8', '{"lines":{"human":"Too many."}}', 'Too many.'],
    ['application/json', '{"lines":{"human":""}}', FALLBACK],
    ['application/json', '{"error":"x"}', FALLBACK],
    // Named JSON but not JSON: read on as text, and it is not plain text.
    ['application/json', 'Not saved', FALLBACK],
    ['text/plain; charset=utf-8', 'The name is taken.\n\nTry another name.', 'The name is taken.'],
    ['text/plain', '\n\n', FALLBACK],
    ['', 'Something', FALLBACK],
    [null, null, FALLBACK],
  ]) {
    assert.equal(humanLine(type, text), want, `${type} ${text}`);
  }
});

test("a toast the server drew is put in as it is", () => {
  for (const [text, drawn] of [
    ['<div data-toast="error" class="t">x</div>', true],
    ['<div data-toast="success">x</div>', true],
    ['<div data-toast="info">x</div>', false],
    [' <div data-toast="error">x</div>', false],
    ['<div data-toast="errors">x</div>', false],
    ['<p>x</p>', false],
  ]) {
    assert.equal(drawnToast(text), drawn, text);
  }
});
