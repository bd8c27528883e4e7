// The queue tab's reading, the assistant's talk and the API client's
// failure texts (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { apiClient } from './api.mjs';
import { createBody, createFailure, eventLines, seedLines } from './assistant.mjs';
import { filterText, queueGroup, queueQuery, queueSource, readQueue } from './queue.mjs';

test('the queue source, its query and an item group', () => {
  const nodes = [
    { id: 'a', data: { node_type: 'source' } },
    { id: 'b', data: { node_type: 'source' } },
  ];
  assert.equal(queueSource(nodes, { a: {}, b: {} }), null);
  const found = queueSource(nodes, { a: { mode: 'x' }, b: { todo: { lane: 'bugs', mine: 'yes', blocking: true, limit: 2.5 } } });
  assert.deepEqual(found, { nodeId: 'b', filter: { lane: 'bugs', blocking: true, limit: 2.5 } });
  assert.equal(queueQuery(found.filter), 'lane=bugs&blocking=true&limit=2.5');
  assert.equal(filterText(found.filter), '  \u00b7  lane=bugs  \u00b7  blocking  \u00b7  limit=2.5');
  assert.equal(queueQuery({}), '');
  const groups = [
    [{ queue_state: 'claimed', status: 'done' }, 'claimed'],
    [{ status: 'Completed ' }, 'done'],
    [{ status: 'open', claim_active: true }, 'claimed'],
    [{ status: 'open' }, 'pending'],
  ];
  for (const [item, group] of groups) assert.equal(queueGroup(item), group, JSON.stringify(item));
});

test('the queue answer read', () => {
  const base = '/m/flows/f/_api';
  const table = [
    [{ status: 500, statusText: 'Internal', body: { error: { kind: 'auth', message: 'no pass' } } }, 'auth', 'no pass'],
    [{ status: 500, statusText: 'Internal', body: { error: { kind: 'odd', message: 'x' } } }, 'http', 'x'],
    [
      { status: 501, statusText: 'Not Implemented', body: { error: 'Not here.' } },
      'http',
      `the flow queue endpoint at ${base} answered 501 Not Implemented with no typed error body \u2014 check the ` +
        'tessaline daemon log for /api/flow-todos',
    ],
    [{ status: 400, statusText: 'Bad', body: { error: { kind: 'config', message: 'limit is no whole number' } } }, 'config',
      'limit is no whole number'],
    [{ status: 200, statusText: 'OK', body: { items: null } }, 'http', /answered 200 with a body that is not/],
    [{ sendError: 'Failed to fetch' }, 'transport', /could not reach the tessaline daemon at .*: Failed to fetch$/],
  ];
  for (const [answer, kind, text] of table) {
    const read = readQueue({ base, filter: {}, ...answer });
    assert.equal(read.ok, false);
    assert.equal(read.kind, kind);
    if (text instanceof RegExp) assert.match(read.text, text);
    else assert.equal(read.text, text);
  }
  const good = readQueue({ base, filter: { lane: 'x' }, status: 200, statusText: 'OK', body: { items: [], counts: {} } });
  assert.deepEqual(good.source, { base_url: base, filter: { lane: 'x' } });
});

test('the assistant: its session, its failure and its lines', () => {
  const body = createBody('f1', '');
  assert.equal(body.channel, 'flow-assistant-f1');
  assert.match(body.project_dir, /\/flow-assistant-workspace$/);
  assert.deepEqual(body.tags, ['flow-assistant', 'f1']);
  assert.match(body.settings.system_prompt, /editing flow f1\..*get_flow\(f1\)/s);
  assert.equal(createBody('f1', '/w').project_dir, '/w');
  assert.equal(createFailure(409, 'Conflict', ''), null);
  assert.equal(createFailure(201, 'Created', ''), null);
  // A refusal shows the person its sentence, never its JSON or its status.
  const start = 'The Flow Assistant could not start.';
  assert.equal(createFailure(501, 'Not Implemented', '{"error":"Not here yet."}'), `${start} Not here yet.`);
  assert.equal(createFailure(422, 'X', '{"error":{"kind":"k","message":"Bad name."}}'), `${start} Bad name.`);
  assert.equal(
    createFailure(403, 'X', '{"code":"refused","lines":{"human":"Not yours.","agent":"refused; cause: x"}}'),
    `${start} Not yours.`,
  );
  assert.equal(createFailure(500, 'I', JSON.stringify({ error: 'y'.repeat(400) })), `${start} ${'y'.repeat(300)}`);
  // The editor API's not-here answer: its "on the machine itself" is wrong
  // where the machine is this computer, so the panel says what holds
  // everywhere; the same words under another status are the answer's own.
  const notHere = JSON.stringify({
    error:
      'This part of the flow editor is not available on Morvane yet. Open this flow on the machine itself to use it.',
  });
  const notServed = `${start} The assistant is not part of Tessaline yet: open this flow in the Classic UI to use it.`;
  for (const [status, body, want] of [
    [501, notHere, notServed],
    [500, notHere, `${start} ${JSON.parse(notHere).error}`],
  ]) {
    assert.equal(createFailure(status, 'X', body), want, `${status}`);
  }
  for (const body of ['', 'Internal Server Error', '[1]', '{"error":""}', '{"error":7}', '{"detail":"d"}']) {
    assert.equal(createFailure(500, 'Internal', body), `${start} Try again in a moment.`, body);
  }
  assert.deepEqual(
    eventLines({
      type: 'assistant',
      message: {
        content: [
          { type: 'text', text: '  Done. ' },
          { type: 'text', text: ' ' },
          { type: 'tool_use', name: 'mcp__tessaline-flow__update_canvas' },
          { type: 'tool_use' },
        ],
      },
    }),
    [
      { role: 'assistant', text: 'Done.' },
      { role: 'tool', text: 'update_canvas' },
      { role: 'tool', text: 'tool' },
    ],
  );
  assert.deepEqual(
    seedLines([
      { ended_at: 'b', prompts: [{ content: 'second' }], events: [] },
      { ended_at: 'a', prompts: [{ content: 'ignored' }], events: [{ type: 'user_prompt', content: ' first ' }] },
    ]),
    [
      { role: 'user', text: 'first' },
      { role: 'user', text: 'second' },
    ],
  );
});

test('the API client: addresses, bodies and failure texts', async () => {
  const asked = [];
  const answers = [];
  const fake = async (url, init) => {
    asked.push([init.method, url, init.body]);
    const [status, statusText, body] = answers.shift();
    return new Response(JSON.stringify(body), { status, statusText, headers: { 'content-type': 'application/json' } });
  };
  const api = apiClient('/m/flows/a%2Fb/_api', fake);
  answers.push([404, 'Not Found', {}]);
  await assert.rejects(api.readFlow('a/b'), { message: 'Flow not found: a/b' });
  answers.push([409, 'Conflict', { error: 'flow f already has an active run (r1)' }]);
  await assert.rejects(api.runFlow('a/b'), { message: 'Failed to run flow: flow f already has an active run (r1)' });
  answers.push([404, 'Not Found', {}]);
  await api.deleteRun('r 1');
  answers.push([500, 'Internal', {}]);
  await assert.rejects(api.updateCanvas('f', { nodes: [] }), { message: 'Failed to update canvas: Internal' });
  answers.push([200, 'OK', { runs: [{ id: 'r' }] }]);
  assert.deepEqual(await api.listRuns('f'), [{ id: 'r' }]);
  answers.push([200, 'OK', [{ seq: 1 }]]);
  assert.deepEqual(await api.listRunEvents('r', 4), [{ seq: 1 }]);
  assert.deepEqual(asked, [
    ['GET', '/m/flows/a%2Fb/_api/api/flows/a%2Fb', undefined],
    ['POST', '/m/flows/a%2Fb/_api/api/flows/a%2Fb/run', '{}'],
    ['DELETE', '/m/flows/a%2Fb/_api/api/flow-runs/r%201', undefined],
    ['PUT', '/m/flows/a%2Fb/_api/api/flows/f/canvas', '{"nodes":[]}'],
    ['GET', '/m/flows/a%2Fb/_api/api/flows/f/runs', undefined],
    ['GET', '/m/flows/a%2Fb/_api/api/flow-runs/r/events?after=4', undefined],
  ]);
  assert.equal(api.runStreamUrl('r/1'), '/m/flows/a%2Fb/_api/api/flow-runs/r%2F1/stream');
});
