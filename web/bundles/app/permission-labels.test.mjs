// Permission labels: who answered, the answers this tab gave, and the
// request a card's answer posts for (node --test, against a stand-in
// session storage).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { answerSaid, answeredHere, answeredRequest, noteAnswer, permissionText } from './permission-labels.mjs';

class Storage {
  constructor() {
    this.items = new Map();
  }
  getItem(k) {
    return this.items.has(k) ? this.items.get(k) : null;
  }
  setItem(k, v) {
    this.items.set(k, String(v));
  }
}

const span = (attrs, text = '') => ({ getAttribute: (name) => attrs[name] ?? null, textContent: text });

test('a label names who answered', () => {
  globalThis.window = { sessionStorage: new Storage() };
  noteAnswer('r-mine', 'allowed');
  noteAnswer('r-denied-here', 'denied');
  for (const [attrs, text, want] of [
    [{ 'data-permission-action': 'allowed', 'data-permission-principal': 'auto' }, '', 'allowed by auto'],
    [{ 'data-permission-action': 'allowed', 'data-permission-name': ' Ada ', 'data-permission-time': ' at 10:02' }, '',
      'allowed by Ada at 10:02'],
    [{ 'data-permission-action': 'allowed', 'data-permission-email': 'ada@example.test' }, '', 'allowed by ada@example.test'],
    [{ 'data-permission-action': 'allowed', 'data-permission-name': '  ' }, '', 'allowed by another operator'],
    // This tab answered it: the person's own.
    [{ 'data-permission-action': 'allowed', 'data-permission-request': 'r-mine', 'data-permission-name': 'Ada' }, '',
      'allowed by you'],
    // This tab's answer was the other one: not the person's.
    [{ 'data-permission-action': 'denied', 'data-permission-request': 'r-mine', 'data-permission-name': 'Ada',
      'data-permission-reason': 'no' }, '', 'denied by Ada: no'],
    [{ 'data-permission-action': 'denied', 'data-permission-request': 'r-denied-here' }, '',
      'denied by you: No reason was provided.'],
    // The server named the viewer: its word is kept.
    [{ 'data-permission-action': 'allowed', 'data-permission-principal': 'u1' }, 'allowed by you at 9:00', 'allowed by you'],
    [{ 'data-permission-action': 'allowed', 'data-permission-principal': '' }, 'allowed by you', 'allowed by another operator'],
    [{ 'data-permission-action': 'denied', 'data-permission-reason': '   ' }, '', 'denied by another operator: No reason was provided.'],
    [{ 'data-permission-action': 'other', 'data-permission-reason': 'x' }, '', 'denied by another operator: x'],
  ]) {
    assert.equal(permissionText(span(attrs, text)), want, JSON.stringify(attrs));
  }
});

test("the tab keeps its newest 200 answers, one a request", () => {
  const store = new Storage();
  globalThis.window = { sessionStorage: store };
  for (let i = 0; i < 205; i++) noteAnswer('r' + i, 'allowed');
  noteAnswer('r10', 'denied');
  const kept = JSON.parse(store.getItem('tessaline:answered-here'));
  assert.equal(kept.length, 200);
  assert.equal(answeredHere('r4'), null);
  assert.equal(answeredHere('r5'), 'allowed');
  assert.equal(answeredHere('r10'), 'denied');
  assert.equal(kept.filter((e) => e[0] === 'r10').length, 1);
  assert.equal(answeredHere(''), null);
  // A kept list that is not one reads as none.
  store.setItem('tessaline:answered-here', '{"r1":1}');
  assert.equal(answeredHere('r1'), null);
  store.setItem('tessaline:answered-here', 'not json');
  assert.equal(answeredHere('r1'), null);
});

test("a card's answer names its request and what it was told", () => {
  for (const [action, request] of [
    ['/ui/sessions/alpha/permissions/req-1', 'req-1'],
    ['/ui/sessions/alpha/permissions/a%2Fb', 'a/b'],
    ['/ui/sessions/alpha/permissions/bad%zz', null],
    ['/ui/sessions/alpha/permissions/req-1?x=1', null],
    ['/ui/sessions/alpha/permissions', null],
    [null, null],
  ]) {
    assert.equal(answeredRequest(action), request, action);
  }
  assert.deepEqual(['<p>Allowed once.</p>', '<p>Denied.</p>', '<p>Allowed.</p>', ''].map(answerSaid), [
    'allowed', 'denied', null, null,
  ]);
});
