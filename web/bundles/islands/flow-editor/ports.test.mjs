// Port typing as a table of schema pairs and verdicts (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { comparePorts, judgeConnection, judgeEdge } from './ports.mjs';

const S = (type, extra = {}) => ({ type, ...extra });

test('pairs of port schemas', () => {
  const table = [
    // [output, input, verdict, reason]
    [S('string'), S('string'), 'compatible', 'schemas are compatible'],
    [S('integer'), S('number'), 'compatible', 'schemas are compatible'],
    [S('number'), S('integer'), 'maybe', 'output number may not be an integer'],
    [S('number'), S(['integer', 'number']), 'compatible', 'schemas are compatible'],
    [S(['string', 'null']), S('string'), 'maybe', 'output may be string|null but input expects string'],
    [S('boolean'), S(['string', 'object']), 'incompatible', 'output is boolean but input expects string|object'],
    [{ description: 'x' }, S('string'), 'maybe', 'input expects string but output type is unconstrained'],
    [S('string'), { description: 'anything' }, 'compatible', 'schemas are compatible'],
    [S(7), S('string'), 'maybe', 'input expects string but output type is unconstrained'],
    // Enumerations, compared as JSON texts.
    [S('string'), S('string', { enum: ['a'] }), 'maybe', 'input restricts to an enum but output is not enum-constrained'],
    [S('string', { enum: ['a', 'b'] }), S('string', { enum: ['b', 'a', 'c'] }), 'compatible', 'schemas are compatible'],
    [S('string', { enum: ['a', 'z'] }), S('string', { enum: ['a'] }), 'maybe', 'output enum only partially overlaps input enum'],
    [S('string', { enum: ['z'] }), S('string', { enum: ['a'] }), 'incompatible', 'output enum is disjoint from input enum'],
    [S('number', { enum: [1] }), S('number', { enum: ['1'] }), 'incompatible', 'output enum is disjoint from input enum'],
    // Required keys.
    [S('object'), S('object', { required: ['id'] }), 'maybe', 'input requires id; output does not declare guaranteed keys'],
    [S('object', { required: ['id'] }), S('object', { required: ['id', 'name', 'at'] }), 'incompatible',
      'output does not guarantee required key(s): name, at'],
    [S('object', { required: ['id', 'x'] }), S('object', { required: ['id'] }), 'compatible', 'schemas are compatible'],
    // Properties, walked with the same rules; the first worst reason is kept.
    [S('object', { properties: { n: S('number'), s: S('boolean') } }),
      S('object', { properties: { n: S('integer'), s: S('string'), extra: S('string') } }),
      'incompatible', 'property "s": output is boolean but input expects string'],
    [S('object', { properties: { a: S('number'), b: S('number') } }),
      S('object', { properties: { a: S('integer'), b: S('integer') } }),
      'maybe', 'property "a": output number may not be an integer'],
    [S(['string', 'null']), S('string', { enum: ['a'] }), 'maybe', 'output may be string|null but input expects string'],
    // Absent schemas.
    [undefined, S('string'), 'untyped', 'one or both ports have no schema'],
    [S('string'), {}, 'untyped', 'one or both ports have no schema'],
    [S('string'), [S('string')], 'untyped', 'one or both ports have no schema'],
    // Unions.
    [{ oneOf: [S('string'), S('number')] }, S('string'), 'maybe', 'matches one of the schema variants'],
    [S('number'), { anyOf: [S('boolean'), S('integer')] }, 'maybe', 'output number may not be an integer'],
    [{ oneOf: [S('boolean'), S('null')] }, { anyOf: [S('string'), S('number')] }, 'incompatible',
      'no schema variant is compatible'],
    [{ oneOf: [], type: 'string' }, S('string'), 'compatible', 'schemas are compatible'],
  ];
  for (const [output, input, verdict, reason] of table) {
    assert.deepEqual(comparePorts(output, input), { verdict, reason }, JSON.stringify([output, input]));
  }
});

test('several incoming edges give the node a list', () => {
  const table = [
    [S('string'), S('string'), 1, 'compatible', 'schemas are compatible'],
    [S('string'), S('object'), 2, 'maybe',
      'node receives 2 inputs as an array \u2014 declare input_schema as {type:array, items:\u2026} to type each input'],
    [S('string'), S('array'), 3, 'untyped', 'input is an array but its items have no schema'],
    [S('string'), S('array', { items: S('string') }), 2, 'compatible', 'schemas are compatible'],
    [S('boolean'), S('array', { items: S('string') }), 2, 'incompatible', 'output is boolean but input expects string'],
    [S('string'), undefined, 2, 'untyped', 'one or both ports have no schema'],
    [undefined, S('array', { items: S('string') }), 2, 'untyped', 'one or both ports have no schema'],
  ];
  for (const [output, input, incoming, verdict, reason] of table) {
    assert.deepEqual(judgeEdge(output, input, incoming), { verdict, reason }, JSON.stringify([output, input, incoming]));
  }
});

test('a connection counts the data edges into its target; session edges are not judged', () => {
  const node = (id, node_type, config) => ({ id, node_type, config });
  const nodes = [
    node('h', 'harness', { output_schema: S('string') }),
    node('a', 'prompt', { output_schema: S('string') }),
    node('b', 'prompt', { output_schema: S('string') }),
    node('m', 'merge', { input_schema: S('object') }),
  ];
  const session = { id: 'e0', source: 'h', target: 'm' };
  const first = { id: 'e1', source: 'a', target: 'm' };
  const second = { id: 'e2', source: 'b', target: 'm' };
  assert.equal(judgeConnection(nodes, [session], session), null);
  assert.deepEqual(judgeConnection(nodes, [session], first), {
    verdict: 'incompatible',
    reason: 'output is string but input expects object',
  });
  assert.equal(judgeConnection(nodes, [session, first], second).verdict, 'maybe');
  assert.match(judgeConnection(nodes, [session, first, second], second).reason, /^node receives 2 inputs/);
});
