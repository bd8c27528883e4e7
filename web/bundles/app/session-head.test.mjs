// How a Pin post's answer is taken (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { pinAnswer } from './session-head.mjs';

test('only a redirect or a 401 sends the Pin form again as a page', () => {
  for (const [redirected, status, type, want] of [
    [false, 200, 'application/json', 'json'],
    [false, 502, 'application/json; charset=utf-8', 'json'],
    [true, 200, 'text/html', 'page'],
    [true, 200, 'application/json', 'page'],
    [false, 401, 'text/html', 'page'],
    [false, 401, 'application/json', 'page'],
    // Any other answer may have pinned already: the forms only turn back.
    [false, 200, 'text/html', 'failed'],
    [false, 500, '', 'failed'],
    [false, 200, 'application/jsonx', 'failed'],
    [false, 200, null, 'failed'],
  ]) {
    assert.equal(pinAnswer(redirected, status, type), want, `${redirected} ${status} ${type}`);
  }
});
