// The rail row a page selects and the rail's rows address for the session
// on screen (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { railAddress, rowSelected } from './marks.mjs';

test('a row is selected on its session\'s pages', () => {
  const u = (s) => new URL(s, 'https://desk.test/');
  const cases = [
    ['/ui/sessions/a', '/ui/sessions/a', true],
    ['/ui/sessions/a', '/ui/sessions/a/chat', true],
    ['/ui/sessions/a', '/ui/sessions/ab', false],
    ['/ui/sessions/a', '/ui/sessions', false],
    ['https://elsewhere.test/ui/sessions/a', '/ui/sessions/a', false],
  ];
  for (const [row, page, want] of cases) assert.equal(rowSelected(u(row), u(page)), want, `${row} on ${page}`);
  assert.equal(rowSelected(null, u('/ui')), false);
  assert.equal(rowSelected(u('/ui'), null), false);
});

test('the rail asks for the rows of the session on screen', () => {
  const cases = [
    ['adds', '', 'ch-1', '/ui/sessions/_rows?sel=ch-1'],
    ['replaces', '?sel=old&show=all', 'ch-1', '/ui/sessions/_rows?show=all&sel=ch-1'],
    ['drops off a session page', '?sel=old&show=all', null, '/ui/sessions/_rows?show=all'],
    ['drops the last part', '?sel=old', null, '/ui/sessions/_rows'],
    ['a name like sel is kept', '?selx=1', null, '/ui/sessions/_rows?selx=1'],
    ['empty parts go', '?&show=all&', null, '/ui/sessions/_rows?show=all'],
    ['encoded as the server writes it', '', "a b/c!'()*~", "/ui/sessions/_rows?sel=a%20b%2Fc%21%27%28%29*%7E"],
  ];
  for (const [name, search, channel, want] of cases) assert.equal(railAddress('/ui/sessions/_rows', search, channel), want, name);
});
