// The cards panel's address read for a rename, and where a renamed
// session's page goes (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { cardsChannelOf, renamedAddress } from './permission-cards.mjs';

test("a cards address names its session's channel", () => {
  for (const [path, base, channel] of [
    ['/ui/sessions/alpha/permissions', '/ui', 'alpha'],
    ['/tessalines/m1/sessions/a%20b/permissions', '/tessalines/m1', 'a%20b'],
    ['/sessions/alpha/permissions', '', 'alpha'],
    // Another page of the session, another base, no channel.
    ['/ui/sessions/alpha/permissions/r1', '/ui', null],
    ['/ui/sessions/alpha', '/ui', null],
    ['/ui/sessions/alpha/chat', '/ui', null],
    ['/other/sessions/alpha/permissions', '/ui', null],
    ['/ui/sessions//permissions', '/ui', ''],
  ]) {
    assert.equal(cardsChannelOf(path, base), channel, path);
  }
});

test('a renamed session keeps the page the person was on', () => {
  for (const [own, search, hash, want] of [
    ['/ui/sessions/old/chat', '?view=all', '#latest', '/ui/sessions/new/chat?view=all#latest'],
    ['/ui/sessions/old', '', '', '/ui/sessions/new'],
    ['/ui/sessions/old/focus', '', '#t3', '/ui/sessions/new/focus#t3'],
    // A page that is not the session's own goes to the session's page.
    ['/ui/machines', '?x=1', '', '/ui/sessions/new'],
  ]) {
    assert.equal(renamedAddress(own, search, hash, '/ui', 'old', 'new'), want, own);
  }
});
