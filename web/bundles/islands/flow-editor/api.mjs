// The editor's API client: every request is `{base}/api/…`, ids percent-
// encoded, and every failure an Error whose message is the text the editor
// shows. Every answer the editor takes is JSON with a 2xx status: anything
// else, a page drawn in the answer's place with 200 among them, is a
// failure, told with the answer's own sentence for the person when it has
// one. `fetchImpl` is the browser's fetch unless a test gives its own.

const enc = encodeURIComponent;

// A JSON media type: application/json, or application/…+json.
const JSON_TYPE = /^application\/(?:[\w.-]+\+)?json\s*(?:;|$)/i;

// The person's sentence of a failure's JSON body: its `error` when that is
// a text, the `message` of an `error` object, `lines.human` or `human`.
export function humanOf(body) {
  if (body === null || typeof body !== 'object') return null;
  const error = body.error;
  const said = [error, error?.message, body.lines?.human, body.human];
  const line = said.find((s) => typeof s === 'string' && s.trim() !== '');
  return line ? line.trim() : null;
}

// Why an answer is not the editor's: its own sentence, else its status, else
// what it was instead.
function why(r, body, type) {
  const said = humanOf(body);
  if (said) return said;
  if (!r.ok) return r.statusText || `HTTP ${r.status}`;
  return `the answer was not the editor\u2019s data (HTTP ${r.status}, ${type || 'no content type'})`;
}

export function apiClient(base, fetchImpl = (...args) => fetch(...args)) {
  async function send(method, path, body) {
    const init = { method, credentials: 'same-origin', headers: { accept: 'application/json' } };
    if (body !== undefined) {
      init.headers['content-type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    return fetchImpl(`${base}/api/${path}`, init);
  }
  // The JSON of an answer that is JSON; undefined for any other or an
  // unreadable one.
  async function jsonOf(r) {
    if (!JSON_TYPE.test(r.headers?.get?.('content-type') ?? '')) return undefined;
    return r.json().catch(() => undefined);
  }
  function fail(text) {
    throw new Error(text);
  }
  // The body of a 2xx JSON answer; any other answer fails with `doing`
  // and why, or with `missing` for a 404 when given.
  async function read(r, doing, missing) {
    const body = await jsonOf(r);
    if (r.ok && body !== undefined) return body;
    if (r.status === 404 && missing) fail(missing);
    fail(`${doing}: ${why(r, body, r.headers?.get?.('content-type') ?? '')}`);
  }
  const listOf = (body, key) => (Array.isArray(body) ? body : Array.isArray(body?.[key]) ? body[key] : []);
  return {
    base,
    async listFlows() {
      return listOf(await read(await send('GET', 'flows'), 'Failed to list flows'), 'flows');
    },
    async readFlow(id) {
      const flow = await read(await send('GET', `flows/${enc(id)}`), 'Failed to read flow', `Flow not found: ${id}`);
      if (flow === null || typeof flow !== 'object') fail('Failed to read flow: the answer holds no flow');
      return flow;
    },
    async updateFlow(id, head) {
      return read(await send('PUT', `flows/${enc(id)}`, head), 'Failed to update flow', `Flow not found: ${id}`);
    },
    async updateCanvas(id, canvas) {
      await read(await send('PUT', `flows/${enc(id)}/canvas`, canvas), 'Failed to update canvas', `Flow not found: ${id}`);
    },
    async runFlow(id, body = {}) {
      return read(await send('POST', `flows/${enc(id)}/run`, body), 'Failed to run flow');
    },
    async readRun(id) {
      return read(await send('GET', `flow-runs/${enc(id)}`), 'Failed to read run', `Run not found: ${id}`);
    },
    async listAgents() {
      return listOf(await read(await send('GET', 'flow-agents'), 'Failed to list agents'), 'agents');
    },
    async listRuns(id) {
      return listOf(await read(await send('GET', `flows/${enc(id)}/runs`), 'Failed to list runs'), 'runs');
    },
    async deleteRun(id) {
      const r = await send('DELETE', `flow-runs/${enc(id)}`);
      if (r.status === 404) return;
      await read(r, 'Failed to delete run');
    },
    async listRunEvents(id, after) {
      const q = typeof after === 'number' ? `?after=${after}` : '';
      return listOf(await read(await send('GET', `flow-runs/${enc(id)}/events${q}`), 'Failed to list run events'), 'events');
    },
    // The raw queue answer; the Queue tab reads it (queue.mjs). A body that
    // is not JSON reads as none.
    async queue(query) {
      try {
        const r = await send('GET', `flow-todos${query ? `?${query}` : ''}`);
        return { status: r.status, statusText: r.statusText, body: (await jsonOf(r)) ?? null };
      } catch (e) {
        return { sendError: e?.message ?? String(e) };
      }
    },
    runStreamUrl: (runId) => `${base}/api/flow-runs/${enc(runId)}/stream`,
    canvasStreamUrl: (flowId) => `${base}/api/flows/${enc(flowId)}/events`,
    // The assistant's session calls: answered here by the editor API's
    // not-here answer. `json`: whether the answer is JSON at all.
    async createSession(body) {
      const r = await send('POST', 'sessions', body);
      const json = JSON_TYPE.test(r.headers?.get?.('content-type') ?? '');
      return { status: r.status, statusText: r.statusText, ok: r.ok, json, text: await r.text().catch(() => '') };
    },
    sessionEventsUrl: (channel) => `${base}/api/sessions/${enc(channel)}/events`,
    async snapshots(channel) {
      return read(await send('GET', `sessions/${enc(channel)}/snapshots`), 'Failed to read the assistant\u2019s chat');
    },
    async prompt(channel, content) {
      await read(await send('POST', `sessions/${enc(channel)}/prompt`, { content }), 'Send failed');
    },
  };
}
