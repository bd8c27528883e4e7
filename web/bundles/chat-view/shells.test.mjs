// Which of the landing's rows the chat view took are shells to let go, and
// which go at a settle (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { due, isShell } from './shells.mjs';

const LANDING = { id: 'sse-landing' };
const ELSEWHERE = { id: 'chat-turns' };

// A landed element: its parent, its own id and whether an element with an
// id stands inside it.
function node(name, { parent = LANDING, id = '', idInside = false, type = 1 } = {}) {
  return { name, parentNode: parent, id, nodeType: type, querySelector: (s) => (s === '[id]' && idInside ? {} : null) };
}

test('a taken row is a shell to let go only while it stands emptied in the landing, without an id', () => {
  const cases = [
    ['an emptied row in the landing', node('a'), true],
    ['a row another script moved out', node('a', { parent: ELSEWHERE }), false],
    ['a row already gone', node('a', { parent: null }), false],
    ['a row of an id: a later row of that id takes its attributes', node('a', { id: 'row-7' }), false],
    ['a row holding an element of an id', node('a', { idInside: true }), false],
    ['text between rows', node('a', { type: 3 }), false],
    ['nothing', null, false],
  ];
  for (const [name, n, want] of cases) assert.equal(isShell(n, LANDING), want, name);
});

test('a settle lets go the shells whose own load was told, in order, and keeps the rest', () => {
  const [a, b, c, d] = ['a', 'b', 'c', 'd'].map((n) => node(n));
  const moved = node('moved', { parent: ELSEWHERE });
  const names = (list) => list.map((n) => n.name);
  const cases = [
    ['all loaded', [a, b, c], [a, b, c], [['a', 'b', 'c'], []]],
    ['none loaded yet: a swap still settling', [a, b], [], [[], ['a', 'b']]],
    ['the later swap still settles', [a, b, c, d], [a, b], [['a', 'b'], ['c', 'd']]],
    ['loaded out of order', [a, b, c], [c, a], [['a', 'c'], ['b']]],
    ['one moved out is forgotten', [a, moved, b], [a, moved], [['a'], ['b']]],
    ['no shells', [], [a], [[], []]],
  ];
  for (const [name, waiting, loaded, [gone, kept]] of cases) {
    const now = due(waiting, (n) => loaded.includes(n), LANDING);
    assert.deepEqual([names(now.gone), names(now.kept)], [gone, kept], name);
  }
});
