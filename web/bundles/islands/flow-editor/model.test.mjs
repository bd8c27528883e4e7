// The canvas model: signatures, keys, saved forms, live states (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  addEvent,
  apiBase,
  canvasOf,
  clampWidth,
  flowPageHref,
  liveUpdate,
  mergeResults,
  nextNodeKey,
  newEdgeId,
  newNodeId,
  openingViewport,
  reportedGraph,
  savedCanvas,
  savedHead,
  signature,
  streamErrorText,
} from './model.mjs';

const FLOW = {
  id: 'f1',
  name: 'F',
  description: null,
  tags: ['a'],
  nodes: [
    { id: 'h', node_type: 'harness', label: 'H', node_key: 'harness_1', config: { model: 'm' }, position: { x: 1.2, y: 2 } },
    { id: 'p', node_type: 'prompt', label: 'P', node_key: 'prompt_1', config: null, position: { x: 100, y: 50.4 } },
  ],
  edges: [
    { id: 'e1', source: 'h', target: 'p', source_handle: null, target_handle: null, edge_type: 'session' },
    { id: 'e2', source: 'p', target: 'h', source_handle: 'out', target_handle: 'in', edge_type: null },
  ],
};

test('a flow becomes a canvas and saves back in the saved forms', () => {
  const c = canvasOf(FLOW);
  assert.deepEqual(
    c.nodes.map((n) => [n.id, n.type, n.position.x, n.data.node_key]),
    [
      ['h', 'flow', 1.2, 'harness_1'],
      ['p', 'flow', 100, 'prompt_1'],
    ],
  );
  assert.deepEqual(c.configs, { h: { model: 'm' }, p: {} });
  assert.equal(c.edges[0].animated, true);
  assert.equal(c.edges[0].style.strokeDasharray, '6 4');
  assert.equal(c.edges[1].animated, undefined);
  const saved = savedCanvas(c.nodes, c.edges, c.configs, c.types);
  assert.deepEqual(saved.nodes[1], {
    id: 'p',
    node_type: 'prompt',
    label: 'P',
    node_key: 'prompt_1',
    config: {},
    position: { x: 100, y: 50.4 },
  });
  assert.deepEqual(saved.edges, [
    { id: 'e1', source: 'h', target: 'p', source_handle: null, target_handle: null, edge_type: 'session' },
    { id: 'e2', source: 'p', target: 'h', source_handle: 'out', target_handle: 'in', edge_type: 'data' },
  ]);
  assert.deepEqual(savedHead(FLOW), { name: 'F', tags: ['a'] });
  assert.deepEqual(savedHead({ name: 'G', description: 'd' }), { name: 'G', tags: [], description: 'd' });
});

test('a flow without lists of nodes and edges is no canvas', () => {
  assert.throws(() => canvasOf({ ...FLOW, nodes: null }), TypeError);
  assert.throws(() => canvasOf({ ...FLOW, edges: null }), TypeError);
});

test('the signature ignores order and sub-pixel moves, and sees every real change', () => {
  const saved = savedCanvas(...Object.values(canvasOf(FLOW)));
  const base = signature(saved.nodes, saved.edges);
  const moved = (dx) => saved.nodes.map((n, i) => (i === 0 ? { ...n, position: { x: n.position.x + dx, y: 2 } } : n));
  assert.equal(signature([...saved.nodes].reverse(), [...saved.edges].reverse()), base);
  assert.equal(signature(moved(0.2), saved.edges), base);
  const cases = [
    ['a move of a pixel', moved(1), saved.edges],
    ['a config change', saved.nodes.map((n) => ({ ...n, config: { x: 1 } })), saved.edges],
    ['a key change', saved.nodes.map((n) => ({ ...n, node_key: 'k' })), saved.edges],
    ['an edge type', saved.nodes, saved.edges.map((e) => ({ ...e, edge_type: 'session' }))],
    ['an edge gone', saved.nodes, saved.edges.slice(1)],
  ];
  for (const [name, nodes, edges] of cases) assert.notEqual(signature(nodes, edges), base, name);
  // An absent edge type is "data".
  assert.equal(
    signature(saved.nodes, saved.edges.map((e) => (e.id === 'e2' ? { ...e, edge_type: undefined } : e))),
    base,
  );
});

test('a canvas report without lists carries no graph', () => {
  assert.equal(reportedGraph({ nodes: null, edges: [] }), null);
  assert.equal(reportedGraph({ nodes: [] }), null);
  assert.equal(reportedGraph('x'), null);
  assert.deepEqual(reportedGraph({ nodes: [], edges: [] }), { nodes: [], edges: [] });
});

test('new ids and keys', () => {
  assert.equal(nextNodeKey('prompt', ['prompt_1', 'prompt_2', 'input_1']), 'prompt_3');
  assert.equal(nextNodeKey('prompt', ['my_prompt_1', 'agent_1']), 'prompt_1');
  assert.equal(nextNodeKey('scratch', []), 'scratch_1');
  assert.equal(newNodeId(1700000000000, () => 0.9999), 'n-1700000000000-999');
  assert.equal(newEdgeId('a', 'b', 5), 'e-a-b-5');
});

test('run stream state: events once in seq order, node updates, the results after done', () => {
  let events = [];
  for (const e of [{ seq: 3 }, { seq: 1 }, { seq: 3, dup: true }, { seq: 2 }]) events = addEvent(events, e);
  assert.deepEqual(
    events.map((e) => e.seq),
    [1, 2, 3],
  );
  assert.equal(events[2].dup, undefined);
  let states = liveUpdate({}, { node_id: 'p', status: 'running', duration_ms: null, started_at: 't0' });
  states = liveUpdate(states, { node_id: 'p', status: 'completed', duration_ms: 900, completed_at: 't1' });
  assert.deepEqual(states.p, {
    status: 'completed',
    durationMs: 900,
    error: undefined,
    output: undefined,
    startedAt: undefined,
    completedAt: 't1',
  });
  states = mergeResults(states, [{ node_id: 'p', status: 'completed', cost_usd: 0.002, tokens_in: 800, tokens_out: 120 }]);
  assert.equal(states.p.costUsd, 0.002);
  assert.equal(states.p.durationMs, 900);
  assert.equal(states.p.tokensOut, 120);
});

test('the API base, the inspector width and the run stream error text', () => {
  assert.equal(apiBase('/tessalines/m/flows/f%2F1/_api/'), '/tessalines/m/flows/f%2F1/_api');
  assert.equal(apiBase(undefined), '');
  assert.equal(apiBase(''), '');
  const widths = [
    [320, 320],
    [100, 280],
    [279.6, 280],
    [1000, 800],
    [500.4, 500],
    ['x', 320],
  ];
  for (const [given, kept] of widths) assert.equal(clampWidth(given), kept, String(given));
  assert.equal(streamErrorText({ message: 'Run not found: r1' }), 'Run not found: r1');
  assert.equal(streamErrorText({}), 'The run stream failed.');
  // A sub-flow's page: under this page's link base, the id one segment.
  assert.equal(flowPageHref('a/b c', '/tessalines/m-1/flows/f/edit'), '/tessalines/m-1/flows/a%2Fb%20c');
  assert.equal(flowPageHref('x', '/'), '/flows/x');
});

test('a flow opens whole when its cards stay readable, else readable at its start', () => {
  // Two cards on a 600 by 400 canvas: fitted with 15 % around them, centred,
  // never drawn above their own size.
  const small = openingViewport({ x: 0, y: 0, width: 400, height: 100 }, 600, 400);
  assert.equal(small.zoom, 1);
  assert.deepEqual([small.x, small.y], [100, 150]);
  const fits = openingViewport({ x: 100, y: 50, width: 560, height: 200 }, 600, 400);
  assert.ok(Math.abs(fits.zoom - 600 / (560 * 1.3)) < 1e-9);
  assert.ok(Math.abs(fits.x + 100 * fits.zoom - (600 - 560 * fits.zoom) / 2) < 1e-9);
  // Thirteen cards in seven columns: the whole would be drawn at a fifth of
  // their size; they open at the readable size, the first column 24 px in,
  // the rows (which fit) centred.
  const long = openingViewport({ x: -40, y: 10, width: 2000, height: 300 }, 543, 640);
  assert.equal(long.zoom, 0.8);
  assert.equal(long.x, 24 + 40 * 0.8);
  assert.equal(long.y, (640 - 300 * 0.8) / 2 - 10 * 0.8);
  // Too tall as well: its top 24 px in.
  assert.equal(openingViewport({ x: 0, y: 0, width: 2000, height: 2000 }, 543, 640).y, 24);
  // With the minimap's band kept free at the top, the flow's cards open in
  // the room below it: centred there, fitted to it, or 24 px under it; each
  // case's top card edge (y + bounds.y * zoom) is never above the band.
  for (const [name, bounds, width, height, want] of [
    ['the long flow on a 540 px canvas', { x: -40, y: 10, width: 2000, height: 300 }, 543, 540, { zoom: 0.8, y: 173 + (367 - 240) / 2 - 8 }],
    ['a small flow', { x: 0, y: 0, width: 400, height: 100 }, 600, 400, { zoom: 1, y: 173 + (227 - 100) / 2 }],
    ['a tall flow', { x: 0, y: 0, width: 2000, height: 2000 }, 543, 540, { zoom: 0.8, y: 173 + 24 }],
  ]) {
    const view = openingViewport(bounds, width, height, { top: 173 });
    assert.equal(view.zoom, want.zoom, name);
    assert.ok(Math.abs(view.y - want.y) < 1e-9, `${name}: ${view.y}`);
    assert.ok(view.y + bounds.y * view.zoom >= 173, name);
  }
  // With the zoom controls' strip kept free at the left as well, a long
  // flow's first column opens 24 px right of the strip, and a small one is
  // centred in the room beside it.
  const beside = openingViewport({ x: -40, y: 10, width: 2000, height: 300 }, 543, 640, { left: 56 });
  assert.equal(beside.x, 56 + 24 + 40 * 0.8);
  assert.ok(beside.x + -40 * beside.zoom >= 56);
  const centred = openingViewport({ x: 0, y: 0, width: 400, height: 100 }, 600, 400, { left: 56 });
  assert.equal(centred.x, 56 + (544 - 400) / 2);
});
