// The difference's matching rules: a piece's identity across two rails and
// the attributes the page owns (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { identity, owned } from './difference.mjs';

// An element as far as the rules read it: its tag, classes, attributes and
// first child, matched against the few selectors they use.
function el(tag, classes = [], attrs = {}, first = null) {
  const has = (c) => classes.includes(c);
  return {
    nodeType: 1,
    tagName: tag.toUpperCase(),
    id: attrs.id || '',
    firstElementChild: first,
    classList: { contains: has },
    getAttribute: (n) => (n in attrs ? attrs[n] : null),
    matches(sel) {
      const m = /^([a-z]*)\.([a-z-]+)$/.exec(sel);
      return !!m && (!m[1] || m[1].toUpperCase() === this.tagName) && has(m[2]);
    },
  };
}

test('pieces are matched by id, address, group and kids\' parent', () => {
  const cases = [
    ['an id', el('div', ['rail-row'], { id: 'rail-needs-you' }), '#rail-needs-you'],
    ['a row', el('a', ['rail-row'], { href: '/ui/sessions/a' }), 'row /ui/sessions/a'],
    ['a row class on a div is no row', el('div', ['rail-row'], { href: '/x' }), null],
    ['the kids of a row', el('div', ['rail-kids'], { 'data-kids': 'a' }), 'kids a'],
    ['a group', el('details', ['rail-group'], { 'data-group': 'today' }), 'group today'],
    ['a group class elsewhere', el('div', ['rail-group'], { 'data-group': 'today' }), null],
    ['a kid by its link', el('div', ['rail-kid'], {}, el('a', [], { href: '/ui/sessions/k' })), 'kid /ui/sessions/k'],
    ['a kid without a link', el('div', ['rail-kid'], {}, el('span')), null],
    ['anything else by its place', el('span', ['rail-row__time']), null],
    ['text', { nodeType: 3 }, null],
  ];
  for (const [name, node, want] of cases) assert.equal(identity(node), want, name);
});

test('the page keeps a group\'s open state and the clock\'s titles', () => {
  const cases = [
    ['a group opened', el('details', ['rail-group']), 'open', true],
    ['open elsewhere', el('div'), 'open', false],
    ['a time\'s title', el('span', ['rail-row__time']), 'title', true],
    ['a cooling mark\'s title', el('span', ['rail-row__cooling']), 'title', true],
    ['another title', el('a', ['rail-row']), 'title', false],
    ['a time\'s other attribute', el('span', ['rail-row__time']), 'data-rail-at', false],
  ];
  for (const [name, node, attr, want] of cases) assert.equal(owned(node, attr), want, name);
});
