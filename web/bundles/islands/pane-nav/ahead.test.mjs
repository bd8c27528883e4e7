// Which sessions are fetched ahead, and how many (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { eventTime, keepsAhead, newestRecent, recentFetches } from './ahead.mjs';

const MIN = 60 * 1000;
const now = Date.UTC(2026, 5, 10, 12, 0);

test('the fetches counted are those of the last 10 minutes', () => {
  const cases = [
    ['none', null, []],
    ['kept', JSON.stringify([now - 9 * MIN, now - MIN]), [now - 9 * MIN, now - MIN]],
    ['old ones go', JSON.stringify([now - 10 * MIN, now - MIN]), [now - MIN]],
    ['future ones go', JSON.stringify([now + 1, now]), [now]],
    ['not numbers', JSON.stringify(['1', null, now]), [now]],
    ['not a list', JSON.stringify({ a: 1 }), []],
    ['not JSON', '[1,', []],
  ];
  for (const [name, text, want] of cases) assert.deepEqual(recentFetches(text, now), want, name);
});

test('a row\'s last event: just now, its seconds, or the date its title names', () => {
  const cases = [
    ['just now', ['1', 0, null], now],
    ['seconds', [null, 1_700_000_000, null], 1_700_000_000_000],
    ['title', [null, 0, 'Last event: 2026-06-10T10:00:00Z; 3 tools'], Date.UTC(2026, 5, 10, 10, 0)],
    ['an unreadable title', [null, 0, 'Last event: soon; x'], null],
    ['no title', [null, NaN, null], null],
  ];
  for (const [name, [recent, at, title], want] of cases) assert.equal(eventTime(recent, at, title, now), want, name);
});

test('up to three sessions with an event within a day, newest first', () => {
  const row = (name, ago) => ({ url: name, at: ago === null ? null : now - ago });
  const rows = [row('a', 60 * MIN), row('b', MIN), row('c', 25 * 60 * MIN), row('d', null), row('e', 5 * MIN), row('f', 10 * MIN)];
  assert.deepEqual(newestRecent(rows, now).map((r) => r.url), ['b', 'e', 'f']);
  assert.deepEqual(newestRecent([row('x', 24 * 60 * MIN), row('y', 24 * 60 * MIN + 1)], now).map((r) => r.url), ['x']);
});

test('only a conversation fetched ahead is kept', () => {
  const pane = { shell: 'session', retry: false, heavy: false, html: '<div id="latest"></div>' };
  const cases = [
    ['a conversation', pane, true],
    ['a list', { ...pane, shell: 'list' }, false],
    ['a panel that retries', { ...pane, retry: true }, false],
    ['a page that loads whole', { ...pane, heavy: true }, false],
    ['no conversation in it', { ...pane, html: '<div id="latest-x"></div>' }, false],
    ['no pane', null, false],
  ];
  for (const [name, p, want] of cases) assert.equal(keepsAhead(p), want, name);
});
