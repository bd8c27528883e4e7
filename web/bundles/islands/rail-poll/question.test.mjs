// The rail's question: its key and the versions it names (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { isPoll, keyOf, pairsOf, targetsGroups, versions } from './question.mjs';

test('parameters as sorted pairs, from form data or a plain object', () => {
  const form = new FormData();
  form.append('b', '2');
  form.append('a', '9');
  form.append('a', '1');
  const cases = [
    ['form data', { formData: form }, [['a', '1'], ['a', '9'], ['b', '2']]],
    ['an object', { parameters: { z: 1, y: 'x' } }, [['y', 'x'], ['z', '1']]],
    ['form data first', { formData: form, parameters: { c: 3 } }, [['a', '1'], ['a', '9'], ['b', '2']]],
    ['none', {}, []],
  ];
  for (const [name, config, want] of cases) assert.deepEqual(pairsOf(config), want, name);
});

test('one question one key: the page, the address, the kind and the parameters', () => {
  const base = keyOf('/ui/sessions', { path: '/ui/rail', parameters: { a: 1, b: 2 } }, true);
  assert.equal(keyOf('/ui/sessions', { path: '/ui/rail', parameters: { b: 2, a: 1 } }, true), base, 'order of parameters');
  const others = [
    ['another page', keyOf('/ui/sessions/x', { path: '/ui/rail', parameters: { a: 1, b: 2 } }, true)],
    ['another address', keyOf('/ui/sessions', { path: '/ui/rail2', parameters: { a: 1, b: 2 } }, true)],
    ['the whole rail', keyOf('/ui/sessions', { path: '/ui/rail', parameters: { a: 1, b: 2 } }, false)],
    ['another value', keyOf('/ui/sessions', { path: '/ui/rail', parameters: { a: 1, b: 3 } }, true)],
    ['a value moved between names', keyOf('/ui/sessions', { path: '/ui/rail', parameters: { a: 2, b: 1 } }, true)],
  ];
  for (const [name, key] of others) assert.notEqual(key, base, name);
});

test('every version the rail holds named once, in the page\'s order', () => {
  const cases = [
    [[['v1', null], ['v2', 'a1'], [null, 'a1'], ['v1', null]], 'v1 v2 a1'],
    [[[null, null], ['', '']], ''],
    [[], ''],
  ];
  for (const [pairs, want] of cases) assert.equal(versions(pairs), want, JSON.stringify(pairs));
});

test('a poll is a request of the rail\'s groups', () => {
  assert.equal(isPoll({ id: 'rail-groups' }), true);
  assert.equal(isPoll({ id: 'rail' }), false);
  assert.equal(isPoll(null), false);
  assert.equal(targetsGroups({ target: { id: 'rail-groups' } }), true);
  assert.equal(targetsGroups({ target: { id: 'detail' } }), false);
  assert.equal(targetsGroups({}), false);
  assert.equal(targetsGroups(undefined), false);
});
