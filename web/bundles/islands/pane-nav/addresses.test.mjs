// The addresses the pane navigation takes and their top-bar sections
// (node --test), on a page under the link base /ui.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { addressOf, candidate, navKey } from './addresses.mjs';
import { pn } from './state.mjs';

globalThis.location = new URL('https://desk.test/ui/sessions/a?tab=chat');
pn.base = '/ui';

test('only this origin\'s pages under the link base are taken', () => {
  const cases = [
    ['/ui/sessions/b', '/ui/sessions/b'],
    ['b', '/ui/sessions/b'],
    ['/ui', '/ui'],
    ['/ui/', '/ui/'],
    ['/ui/sessions?show=all#latest', '/ui/sessions?show=all'],
    ['https://desk.test/ui/machines', '/ui/machines'],
    ['/uix/sessions', null],
    ['/other', null],
    ['/ui/static/app.js', null],
    ['/ui/static', null],
    ['/ui/api/commands', null],
    ['/ui/apis', '/ui/apis'],
    ['/ui/staticky/x', '/ui/staticky/x'],
    ['https://elsewhere.test/ui/sessions', null],
    ['http://desk.test/ui/sessions', null],
    ['javascript:alert(1)', null],
    ['http://[bad', null],
  ];
  for (const [address, want] of cases) {
    const url = candidate(address);
    assert.equal(url ? addressOf(url) : null, want, address);
  }
});

test('the top-bar section of an address', () => {
  const cases = [
    ['/ui', 'home'],
    ['/ui/', 'home'],
    ['/ui/sessions/a/chat', 'sessions'],
    ['/ui/machines', 'machines'],
    ['/uix', null],
    ['https://elsewhere.test/ui/machines', null],
  ];
  for (const [address, want] of cases) assert.equal(navKey(address), want, address);
});
