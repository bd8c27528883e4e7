// The New session form: the model filter and the late picks (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { latePicked, modelShown, resetItem, resetLine } from './new-session.mjs';

test('the model filter keeps the picked model and the matches in view', () => {
  for (const [query, selected, value, shown] of [
    ['', false, 'opus-4', true],
    ['  ', false, 'opus-4', true],
    ['OPUS', false, 'opus-4', true],
    [' pus ', false, 'opus-4', true],
    ['sonnet', false, 'opus-4', false],
    ['sonnet', true, 'opus-4', true],
    [null, false, 'x', true],
  ]) {
    assert.equal(modelShown(query, selected, value), shown, `${query} ${selected} ${value}`);
  }
});

test('the picks changed while the controls were fetched', () => {
  assert.deepEqual(latePicked({ model: 'a', effort: 'low', permission_mode: 'default' },
    { model: 'b', effort: 'low', permission_mode: 'plan' }), { model: 'b', permission_mode: 'plan' });
  // A control the old controls lacked counts as changed; a missing one never.
  assert.deepEqual(latePicked({}, { effort: 'high' }), { effort: 'high' });
  assert.deepEqual(latePicked({ model: 'a' }, {}), {});
  assert.deepEqual(latePicked({ model: 'a', other: 1 }, { model: 'a', other: 2 }), {});
});

test('the reset line names the late picks the new controls do not offer', () => {
  assert.equal(resetItem('model', 'opus-4'), 'model \u201copus-4\u201d');
  assert.equal(resetItem('permission_mode', 'plan'), 'permission mode \u201cplan\u201d');
  assert.equal(resetItem('permission_mode', 'default'), null);
  assert.equal(resetItem('effort', ''), null);
  assert.equal(resetItem('effort', 'default'), 'effort \u201cdefault\u201d');
  assert.equal(resetLine(null, ['model \u201cx\u201d']), 'Reset to default for this harness: model \u201cx\u201d.');
  assert.equal(resetLine('Reset to default for this harness: effort \u201chigh\u201d.', ['model \u201cx\u201d', 'effort \u201cy\u201d']),
    'Reset to default for this harness: effort \u201chigh\u201d, model \u201cx\u201d, effort \u201cy\u201d.');
  assert.equal(resetLine('Reset to default', ['a']), 'Reset to default, a.');
});
