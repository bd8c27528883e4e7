// The command palette's ranking, the list it reads and the addresses it
// follows (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { commandsQuery, rank, readEntries, safeAddress, textScore } from './palette.mjs';

test('how well a text answers a query', () => {
  for (const [text, query, score] of [
    ['New session', 'new', 3],
    ['New session', 'ses', 2.5],
    ['Open machine-list', 'list', 2.5],
    ['Go to usage/costs', 'costs', 2.5],
    ['Reconnect', 'conn', 2],
    ['Keyboard shortcuts', 'ks', 1],
    ['Open the settings page', 'tsp', 1],
    ['Keyboard shortcuts', 'sk', 0],
    ['Keyboard shortcuts', 'zz', 0],
    ['', 'a', 0],
  ]) {
    assert.equal(textScore(text, query), score, `${text} / ${query}`);
  }
});

test('ranking: best first, ties in the list order, descriptions count less than labels', () => {
  const entries = [
    { label: 'Settings', description: 'Machine name and sleep' },
    { label: 'Sleep now', description: '' },
    { label: 'Usage', description: 'sleep costs' },
    { label: 'Machine sleep times', description: '' },
  ];
  const labels = (list) => list.map((e) => e.label);
  assert.deepEqual(labels(rank(entries, 'sleep')), ['Sleep now', 'Machine sleep times', 'Settings', 'Usage']);
  assert.deepEqual(labels(rank(entries, '  SLEEP ')), ['Sleep now', 'Machine sleep times', 'Settings', 'Usage']);
  assert.deepEqual(labels(rank(entries, 'nothing')), []);
  // No query: every entry, as listed, and not the caller's own array.
  const all = rank(entries, '   ');
  assert.deepEqual(labels(all), labels(entries));
  assert.notEqual(all, entries);
});

test('the list read from the server keeps only entries with a label and an address', () => {
  assert.deepEqual(readEntries(null), []);
  assert.deepEqual(readEntries({ label: 'x', url: '/x' }), []);
  assert.deepEqual(
    readEntries([
      { label: 'A', url: '/a', description: 'first' },
      { label: 'B', url: '/b', description: 7 },
      { label: 'C' },
      { url: '/d' },
      null,
      { label: 5, url: '/e' },
    ]),
    [
      { label: 'A', description: 'first', url: '/a' },
      { label: 'B', description: '', url: '/b' },
    ],
  );
});

test('the commands list is told the open session, encoded', () => {
  assert.equal(commandsQuery('alpha', 'Alpha run'), '?channel=alpha&name=Alpha+run');
  assert.equal(commandsQuery('a&b=c', null), '?channel=a%26b%3Dc&name=');
});

test('only http and https addresses are followed', () => {
  const here = 'http://127.0.0.1:4000/ui/sessions/alpha';
  for (const [address, want] of [
    ['/ui/machines', 'http://127.0.0.1:4000/ui/machines'],
    ['usage', 'http://127.0.0.1:4000/ui/sessions/usage'],
    ['https://example.test/docs', 'https://example.test/docs'],
    ['javascript:alert(1)', null],
    ['data:text/html,<p>x</p>', null],
    ['http://[bad', null],
  ]) {
    const url = safeAddress(address, here);
    assert.equal(url ? url.href : null, want, address);
  }
});
