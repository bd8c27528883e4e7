// A node's output as artifacts, the figures and a history row (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  costText,
  drawnArtifact,
  historyRow,
  imageSource,
  newestFirst,
  runNodes,
  statusCounts,
  toArtifacts,
  tokensText,
} from './artifacts.mjs';

test('outputs as artifacts', () => {
  const table = [
    [null, []],
    ['', []],
    [[], []],
    ['hi', [{ type: 'text', text: 'hi' }]],
    [5, [{ type: 'text', text: '5' }]],
    [false, [{ type: 'text', text: 'false' }]],
    [[1, 2], [{ type: 'json', value: [1, 2] }]],
    [
      { artifacts: [{ type: 'markdown', markdown: '# x' }, 5, '', null, { a: 1 }, {}] },
      [{ type: 'markdown', markdown: '# x' }, { type: 'text', text: '5' }, { type: 'json', value: { a: 1 } }],
    ],
    [{ artifact: { type: 'code', code: 'x' } }, [{ type: 'code', code: 'x' }]],
    [{ text: 'ok' }, [{ type: 'json', value: { text: 'ok' } }]],
  ];
  for (const [output, artifacts] of table) assert.deepEqual(toArtifacts(output), artifacts, JSON.stringify(output));
  assert.deepEqual(drawnArtifact({ type: 'chart', points: [1] }), {
    type: 'json',
    value: { type: 'chart', points: [1] },
    title: 'chart',
  });
  assert.deepEqual(drawnArtifact({ type: 'chart', title: 'T' }).title, 'T');
});

test('image sources stay on this origin or data:', () => {
  const origin = 'http://127.0.0.1:4000/tessalines/m/flows/f/edit';
  const table = [
    [{ url: '/static/x.png' }, 'http://127.0.0.1:4000/static/x.png'],
    [{ data_uri: 'data:image/png;base64,AAAA' }, 'data:image/png;base64,AAAA'],
    [{ dataUri: 'data:image/svg+xml;base64,AAAA' }, 'data:image/svg+xml;base64,AAAA'],
    [{ url: 'https://images.example.com/chart.png' }, null],
    [{ url: '//images.example.com/chart.png' }, null],
    [{ url: 'data:text/html,<b>x</b>' }, null],
    [{ url: 'javascript:alert(1)' }, null],
    [{}, null],
  ];
  for (const [a, src] of table) assert.equal(imageSource(a, origin), src, JSON.stringify(a));
});

test('cost, tokens and counts by status', () => {
  assert.equal(costText(0.002), '$0.0020');
  assert.equal(costText(0.31), '$0.31');
  assert.equal(costText(0), '');
  assert.equal(tokensText(800, 0), '800\u2193 0\u2191 tok');
  assert.equal(tokensText(0, 0), '');
  const nodes = [{ id: 'a' }, { id: 'b' }, { id: 'c' }, { id: 'd' }];
  const states = { a: { status: 'completed' }, b: { status: 'failed' }, c: { status: 'completed' } };
  assert.deepEqual(
    statusCounts(nodes, states).map((c) => c.text),
    ['2 completed', '1 failed'],
  );
});

test('history rows and the nodes of a past run', () => {
  const row = historyRow(
    {
      created_at: '2025-06-02T07:00:00Z',
      started_at: '2025-06-02T07:00:00Z',
      completed_at: '2025-06-02T07:00:09.500Z',
      status: 'completed',
      total_cost_usd: 0.12,
      total_tokens_in: 9000,
      total_tokens_out: 1100,
    },
    'en-GB',
  );
  assert.equal(row.status, 'Completed');
  assert.equal(row.line, '9.5s  \u00b7  $0.12  \u00b7  9000\u2193 1100\u2191 tok');
  assert.match(row.when, /^2 Jun/);
  assert.deepEqual(historyRow({ created_at: 'yesterday' }, 'en-GB'), { when: 'yesterday', status: '', line: '\u2014' });
  assert.equal(historyRow({}, 'en-GB').when, '\u2014');
  assert.deepEqual(
    newestFirst([{ created_at: 'b' }, { created_at: 'c' }, {}, { created_at: 'a' }]).map((r) => r.created_at),
    ['c', 'b', 'a', undefined],
  );
  assert.deepEqual(runNodes({ flow_snapshot: { nodes: [{ id: 'n', label: '', node_key: 'k' }] } }, []), [
    { id: 'n', label: 'k', node_key: 'k' },
  ]);
  assert.deepEqual(runNodes({ flow_snapshot: null }, [{ node_id: 'n', node_key: 'k' }]), [
    { id: 'n', label: 'k', node_key: 'k' },
  ]);
});
