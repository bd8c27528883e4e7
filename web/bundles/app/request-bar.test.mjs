// What the request bar says of the first waiting request (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { askedLine, moreRequests } from './request-bar.mjs';

test("the bar shows the request's first line, never a bare JSON opening", () => {
  for (const [body, want] of [
    ['npm test', 'npm test'],
    ['  rm -rf build\n  && make  ', 'rm -rf build'],
    ['\n\n/src/a.cpp', '/src/a.cpp'],
    ['{\n  "path": "/x"\n}', ''],
    ['[\n 1 ]', ''],
    ['{"path": "/x"}', '{"path": "/x"}'],
    ['', ''],
    [null, ''],
  ]) {
    assert.equal(askedLine(body), want, JSON.stringify(body));
  }
});

test('the bar counts the requests waiting after the first', () => {
  assert.deepEqual([0, 1, 2, 3, 11].map(moreRequests), [
    '',
    '',
    ' \u00b7 1 more request',
    ' \u00b7 2 more requests',
    ' \u00b7 10 more requests',
  ]);
});
