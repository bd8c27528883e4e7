// The editor's API client: every request is `{base}/api/…`, ids percent-
// encoded, and every failure an Error whose message is the text the editor
// shows. `fetchImpl` is the browser's fetch unless a test gives its own.

const enc = encodeURIComponent;

export function apiClient(base, fetchImpl = (...args) => fetch(...args)) {
  async function send(method, path, body) {
    const init = { method, credentials: 'same-origin', headers: { accept: 'application/json' } };
    if (body !== undefined) {
      init.headers['content-type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    return fetchImpl(`${base}/api/${path}`, init);
  }
  async function json(response) {
    return response.json().catch(() => null);
  }
  function fail(text) {
    throw new Error(text);
  }
  const listOf = (body, key) => (Array.isArray(body) ? body : Array.isArray(body?.[key]) ? body[key] : []);
  return {
    base,
    async listFlows() {
      const r = await send('GET', 'flows');
      if (!r.ok) fail(`Failed to list flows: ${r.statusText}`);
      return listOf(await json(r), 'flows');
    },
    async readFlow(id) {
      const r = await send('GET', `flows/${enc(id)}`);
      if (r.status === 404) fail(`Flow not found: ${id}`);
      if (!r.ok) fail(`Failed to read flow: ${r.statusText}`);
      return json(r);
    },
    async updateFlow(id, head) {
      const r = await send('PUT', `flows/${enc(id)}`, head);
      if (r.status === 404) fail(`Flow not found: ${id}`);
      if (!r.ok) fail(`Failed to update flow: ${r.statusText}`);
      return json(r);
    },
    async updateCanvas(id, canvas) {
      const r = await send('PUT', `flows/${enc(id)}/canvas`, canvas);
      if (r.status === 404) fail(`Flow not found: ${id}`);
      if (!r.ok) fail(`Failed to update canvas: ${r.statusText}`);
    },
    async runFlow(id, body = {}) {
      const r = await send('POST', `flows/${enc(id)}/run`, body);
      if (!r.ok) fail(`Failed to run flow: ${r.statusText}`);
      return json(r);
    },
    async readRun(id) {
      const r = await send('GET', `flow-runs/${enc(id)}`);
      if (r.status === 404) fail(`Run not found: ${id}`);
      if (!r.ok) fail(`Failed to read run: ${r.statusText}`);
      return json(r);
    },
    async listAgents() {
      const r = await send('GET', 'flow-agents');
      if (!r.ok) fail(`Failed to list agents: ${r.statusText}`);
      return listOf(await json(r), 'agents');
    },
    async listRuns(id) {
      const r = await send('GET', `flows/${enc(id)}/runs`);
      if (!r.ok) fail(`Failed to list runs: ${r.statusText}`);
      return listOf(await json(r), 'runs');
    },
    async deleteRun(id) {
      const r = await send('DELETE', `flow-runs/${enc(id)}`);
      if (!r.ok && r.status !== 404) fail(`Failed to delete run: ${r.statusText}`);
    },
    async listRunEvents(id, after) {
      const q = typeof after === 'number' ? `?after=${after}` : '';
      const r = await send('GET', `flow-runs/${enc(id)}/events${q}`);
      if (!r.ok) fail(`Failed to list run events: ${r.statusText}`);
      return listOf(await json(r), 'events');
    },
    // The raw queue answer; the Queue tab reads it (queue.mjs).
    async queue(query) {
      try {
        const r = await send('GET', `flow-todos${query ? `?${query}` : ''}`);
        return { status: r.status, statusText: r.statusText, body: await json(r) };
      } catch (e) {
        return { sendError: e?.message ?? String(e) };
      }
    },
    runStreamUrl: (runId) => `${base}/api/flow-runs/${enc(runId)}/stream`,
    canvasStreamUrl: (flowId) => `${base}/api/flows/${enc(flowId)}/events`,
    // The assistant's session calls: answered here by the editor API's
    // not-here answer.
    async createSession(body) {
      const r = await send('POST', 'sessions', body);
      return { status: r.status, statusText: r.statusText, ok: r.ok, text: await r.text().catch(() => '') };
    },
    sessionEventsUrl: (channel) => `${base}/api/sessions/${enc(channel)}/events`,
    async snapshots(channel) {
      const r = await send('GET', `sessions/${enc(channel)}/snapshots`);
      if (!r.ok) fail(`${r.status} ${r.statusText}`);
      return json(r);
    },
    async prompt(channel, content) {
      const r = await send('POST', `sessions/${enc(channel)}/prompt`, { content });
      if (!r.ok) fail(`Send failed: ${r.status} ${r.statusText}`);
    },
  };
}
