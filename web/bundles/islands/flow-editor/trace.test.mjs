// The trace's span, lanes, bars, ticks and colours (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { THEME } from './catalogue.mjs';
import {
  agentColour,
  axisLabels,
  barTooltip,
  historyItems,
  lanesOf,
  tickPlace,
  ticksOf,
  timeSpan,
  traceMode,
} from './trace.mjs';

const at = (s) => new Date(Date.UTC(2025, 5, 2, 7, 0, s)).toISOString();
const T0 = Date.parse(at(0));

test('mode', () => {
  assert.equal(traceMode(null, 'r1'), 'live');
  assert.equal(traceMode('r1', 'r1'), 'live');
  assert.equal(traceMode('r0', 'r1'), 'history');
});

test('a finished run: span, lanes by agent then channel then node, bars', () => {
  const items = historyItems({ flow_snapshot: { nodes: [{ id: 'a', label: 'Alpha', node_key: 'a' }] } }, [
    { node_id: 'a', node_key: 'a', status: 'completed', started_at: at(1), completed_at: at(3), agent_name: ' Rev ' },
    { node_id: 'b', node_key: 'b', status: 'completed', started_at: at(0), completed_at: at(1), channel: 'ch' },
    { node_id: 'c', node_key: 'c', node_type: 'gate', status: 'failed', started_at: at(4), completed_at: '2025-06-02T07:00:04.500Z' },
    // A start without an end or a duration, not running: a bar of no length at its start.
    { node_id: 'f', node_key: 'f', status: 'pending', started_at: at(2) },
    { node_id: 'd', node_key: 'd', status: 'skipped' },
    { node_id: 'e', node_key: 'e', status: 'completed', started_at: at(2), completed_at: at(5), agent_name: 'Rev' },
  ]);
  assert.equal(items[0].label, 'Alpha');
  const now = T0 + 60000;
  const { t0, t1, span } = timeSpan(items, now, at(0));
  assert.equal(t0, T0);
  assert.equal(t1, Date.parse(at(5)));
  assert.equal(span, 5000);
  const lanes = lanesOf(items, t0, now);
  assert.deepEqual(
    lanes.map((l) => [l.key, l.bars.map((b) => b.nodeId)]),
    [
      ['chan:ch', ['b']],
      ['agent:Rev', ['a', 'e']],
      ['node:f', ['f']],
      ['node:c', ['c']],
      ['node:d', ['d']],
    ],
  );
  const c = lanes[3].bars[0];
  const f = lanes[2].bars[0];
  assert.deepEqual([f.startMs, f.endMs, f.running], [2000, 2000, false]);
  assert.deepEqual([c.startMs, c.endMs, c.gate, c.untimed], [4000, 4500, 'fail', false]);
  assert.equal(lanes[4].bars[0].untimed, true);
  assert.equal(barTooltip(c), 'c (c) \u00b7 Status: failed \u00b7 0.50s');
});

test('a live run with one node running: the end follows now', () => {
  const items = [{ nodeId: 'a', nodeKey: 'a', label: 'a', status: 'running', startedAt: at(0) }];
  const first = timeSpan(items, T0 + 2000, null);
  const later = timeSpan(items, T0 + 3000, null);
  assert.equal(first.span, 2000);
  assert.equal(later.span, 3000);
  const bar = lanesOf(items, first.t0, T0 + 3000)[0].bars[0];
  assert.equal(bar.endMs, 3000);
  // Without an agent anywhere, lanes go by node key.
  assert.equal(lanesOf(items, first.t0, T0)[0].key, 'node:a');
});

test('ticks: level ticks, node ticks with their previews, unparseable times skipped', () => {
  const { ticks, previews } = ticksOf(
    [
      { seq: 1, at: at(0), event_type: 'level_started', payload: { level: 0 } },
      { seq: 2, at: 'soon', event_type: 'node_started', node_id: 'a' },
      { seq: 3, at: at(1), event_type: 'node_completed', node_id: 'a', payload: { node_key: 'k', output_preview: 'hi' } },
      { seq: 4, at: at(1), event_type: 'node_retried', node_id: 'b' },
      { seq: 5, at: at(2), event_type: 'level_completed', payload: {} },
      { seq: 6, at: at(2), event_type: 'run_completed' },
    ],
    T0,
    { b: 'bee' },
  );
  assert.deepEqual(
    ticks.map((t) => [t.seq, t.offset, t.label]),
    [
      [1, 0, 'Level 0 started'],
      [3, 1000, 'k completed'],
      [4, 1000, 'bee node_retried'],
      [5, 2000, 'Level ? completed'],
    ],
  );
  assert.deepEqual(previews, { a: 'hi' });
  assert.equal(tickPlace(1500, { startMs: 1000, endMs: 2000 }), 0.5);
  assert.equal(tickPlace(5000, { startMs: 1000, endMs: 2000 }), 1);
});

test('axis labels and agent colours', () => {
  assert.deepEqual(axisLabels(5000), ['0.0s', '1.0s', '2.0s', '3.0s', '4.0s', '5.0s']);
  assert.deepEqual(axisLabels(60000), ['0.0s', '12s', '24s', '36s', '48s', '60s']);
  assert.equal(agentColour('Reviewer', { Reviewer: '#7a5bd6' }), '#7a5bd6');
  assert.equal(agentColour('Reviewer', { Reviewer: ' ' }), agentColour('Reviewer'));
  // The hash of "a" is 97: 97 mod 5 is 2, the warn colour; of "ab", 97*31+98 = 3105, 0: info.
  assert.equal(agentColour('a'), THEME.warn);
  assert.equal(agentColour('ab'), THEME.info);
});
