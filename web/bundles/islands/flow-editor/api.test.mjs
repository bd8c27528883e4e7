// The editor's API client reads every answer that is not its JSON with a
// 2xx status as a failure, in words (node --test): a failing status, and a
// page or any other type in the JSON's place, a 200 among them.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { apiClient, humanOf } from './api.mjs';

const HTML = 'text/html; charset=utf-8';
const JSON_TYPE = 'application/json';
// The page a host draws in place of a page it does not carry.
const PAGE = '<!doctype html><h1 class="st-line">This page opens in your browser for now.</h1>';
// The flow API's own failure: the person's sentence in `error`.
const REFUSED = JSON.stringify({ detail: 'door_not_in_app; cause: …', error: 'Nothing was changed.' });

// A client whose every request is answered with `answer`.
function clientAnswering(status, type, body, statusText = '') {
  const headers = type ? { 'content-type': type } : {};
  const fake = async () => new Response(status === 204 ? null : body, { status, statusText, headers });
  return apiClient('/m/flows/f/_api', fake);
}

// Each call the editor makes, with the words its failure starts with.
const CALLS = [
  ['updateFlow', (api) => api.updateFlow('f', { name: 'F' }), 'Failed to update flow'],
  ['updateCanvas', (api) => api.updateCanvas('f', { nodes: [], edges: [] }), 'Failed to update canvas'],
  ['readFlow', (api) => api.readFlow('f'), 'Failed to read flow'],
  ['listFlows', (api) => api.listFlows(), 'Failed to list flows'],
  ['runFlow', (api) => api.runFlow('f'), 'Failed to run flow'],
  ['readRun', (api) => api.readRun('r'), 'Failed to read run'],
  ['listRuns', (api) => api.listRuns('f'), 'Failed to list runs'],
  ['listAgents', (api) => api.listAgents(), 'Failed to list agents'],
  ['listRunEvents', (api) => api.listRunEvents('r', 1), 'Failed to list run events'],
  ['deleteRun', (api) => api.deleteRun('r'), 'Failed to delete run'],
  ['prompt', (api) => api.prompt('c', 'hi'), 'Send failed'],
  ['snapshots', (api) => api.snapshots('c'), 'Failed to read the assistant\u2019s chat'],
];

// Each answer that is no success, and why it is told.
const FAILURES = [
  ['a page with 200', 200, HTML, PAGE, '', 'the answer was not the editor\u2019s data (HTTP 200, text/html; charset=utf-8)'],
  ['a page with 503', 503, HTML, PAGE, 'Service Unavailable', 'Service Unavailable'],
  ['the API refusing with 503', 503, JSON_TYPE, REFUSED, 'Service Unavailable', 'Nothing was changed.'],
  ['a problem document', 500, 'application/problem+json', JSON.stringify({ error: { message: 'Disk full.' } }), '', 'Disk full.'],
  ['a contract error', 403, JSON_TYPE, JSON.stringify({ code: 'refused', lines: { human: 'Not yours.' } }), 'Forbidden', 'Not yours.'],
  ['a failing status, no body', 502, '', '', '', 'HTTP 502'],
  ['JSON that does not read', 200, JSON_TYPE, '<html>', '', 'the answer was not the editor\u2019s data (HTTP 200, application/json)'],
  ['plain text with 200', 200, 'text/plain', '{"updated":true}', '', 'the answer was not the editor\u2019s data (HTTP 200, text/plain)'],
  ['no content', 204, '', '', '', 'the answer was not the editor\u2019s data (HTTP 204, no content type)'],
];

test('every answer that is not the JSON of a 2xx is a failure, in words', async () => {
  for (const [call, run, doing] of CALLS) {
    for (const [what, status, type, body, statusText, why] of FAILURES) {
      await assert.rejects(run(clientAnswering(status, type, body, statusText)), { message: `${doing}: ${why}` }, `${call}: ${what}`);
    }
  }
});

test('the JSON of a 2xx is taken, whatever its parameters', async () => {
  const read = await clientAnswering(200, 'application/json; charset=utf-8', '{"id":"f","nodes":[]}').readFlow('f');
  assert.deepEqual(read, { id: 'f', nodes: [] });
  await clientAnswering(200, JSON_TYPE, '{"updated":true}').updateCanvas('f', {});
  await clientAnswering(200, JSON_TYPE, '{"deleted":true}').deleteRun('r');
  assert.deepEqual(await clientAnswering(200, JSON_TYPE, '{"runs":[{"id":"r"}]}').listRuns('f'), [{ id: 'r' }]);
  // A run already gone is no failure of its delete.
  await clientAnswering(404, HTML, PAGE).deleteRun('r');
});

test('the raw reads: the queue takes no page for a body, the assistant no page for a session', async () => {
  const queue = await clientAnswering(200, HTML, PAGE).queue('');
  assert.deepEqual(queue, { status: 200, statusText: '', body: null });
  const created = await clientAnswering(200, HTML, PAGE).createSession({});
  assert.deepEqual([created.ok, created.json], [true, false]);
});

test("a failure's sentence for the person", () => {
  const table = [
    [{ error: ' Said. ' }, 'Said.'],
    [{ error: { message: 'In an object.' } }, 'In an object.'],
    [{ lines: { human: 'A contract error.' } }, 'A contract error.'],
    [{ human: 'Top level.' }, 'Top level.'],
    [{ error: '' , lines: { human: 'Next one.' } }, 'Next one.'],
    [{ error: 7 }, null],
    [null, null],
    ['text', null],
  ];
  for (const [body, line] of table) assert.equal(humanOf(body), line, JSON.stringify(body));
});
