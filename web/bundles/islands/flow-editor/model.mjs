// The editor's canvas model, apart from the page: the canvas built from a
// flow as the API reads it, the forms the editor saves, the signature that
// tells a reported graph from the one on the canvas, new node ids and keys,
// the live run's node states and events, and the inspector's width. Pure
// functions over plain objects; the editor holds the state.

// Where the editor's API answers: the page's `data-api-base` without a
// trailing "/", else the page's own origin (the empty base makes every
// request relative to it). Saves and runs never go anywhere else.
export function apiBase(given) {
  const base = typeof given === 'string' ? given.trim() : '';
  return base.replace(/\/+$/, '');
}

// The canvas of a flow: a card of the editor's `flow` type per node, an
// edge per edge, and the two side tables (config, node type) by node id. A
// flow whose `nodes` or `edges` is not a list cannot be drawn: the error
// ends the load.
export function canvasOf(flow) {
  if (!flow || !Array.isArray(flow.nodes) || !Array.isArray(flow.edges)) {
    throw new TypeError('the flow has no list of nodes and edges');
  }
  const configs = {};
  const types = {};
  const nodes = flow.nodes.map((n) => {
    configs[n.id] = isObject(n.config) ? n.config : {};
    types[n.id] = n.node_type ?? '';
    return {
      id: n.id,
      type: 'flow',
      position: { x: finite(n.position?.x), y: finite(n.position?.y) },
      data: { label: n.label ?? '', node_key: n.node_key ?? '', node_type: n.node_type ?? '' },
    };
  });
  const edges = flow.edges.map((e) => canvasEdge(e, types));
  return { nodes, edges, configs, types };
}

// One canvas edge: a session edge (from a harness) dashed and animated.
export function canvasEdge(e, types) {
  const edge = {
    id: e.id,
    source: e.source,
    target: e.target,
    sourceHandle: e.source_handle ?? null,
    targetHandle: e.target_handle ?? null,
    data: { edge_type: e.edge_type || 'data' },
  };
  if (e.edge_type === 'session' || types[e.source] === 'harness') {
    edge.animated = true;
    edge.style = { stroke: '#0ea5e9', strokeDasharray: '6 4' };
  }
  return edge;
}

// The canvas as the editor saves it ("flows/{id}/canvas"): node types and
// configs from the side tables, absent handles as null, "data" unless set.
export function savedCanvas(nodes, edges, configs, types) {
  return {
    nodes: nodes.map((n) => ({
      id: n.id,
      node_type: types[n.id] ?? n.data?.node_type ?? '',
      label: n.data?.label ?? '',
      node_key: n.data?.node_key ?? '',
      config: isObject(configs[n.id]) ? configs[n.id] : {},
      position: { x: n.position.x, y: n.position.y },
    })),
    edges: edges.map((e) => ({
      id: e.id,
      source: e.source,
      target: e.target,
      source_handle: e.sourceHandle ?? null,
      target_handle: e.targetHandle ?? null,
      edge_type: e.data?.edge_type || 'data',
    })),
  };
}

// The flow's head as the editor saves it ("flows/{id}").
export function savedHead(flow) {
  const head = { name: flow.name, tags: Array.isArray(flow.tags) ? flow.tags : [] };
  if (flow.description != null) head.description = flow.description;
  return head;
}

// A graph's signature: nodes and edges each sorted by id, so order and
// sub-pixel moves do not count as a change.
export function signature(nodes, edges) {
  const byId = (a, b) => (String(a.id) < String(b.id) ? -1 : String(a.id) > String(b.id) ? 1 : 0);
  const ns = [...nodes]
    .sort(byId)
    .map(
      (n) =>
        `${n.id}:${n.node_type}:${n.node_key}:${JSON.stringify(n.config ?? {})}:` +
        `${Math.round(finite(n.position?.x))},${Math.round(finite(n.position?.y))}`,
    )
    .join('|');
  const es = [...edges]
    .sort(byId)
    .map((e) => `${e.id}:${e.source}>${e.target}:${e.edge_type || 'data'}`)
    .join('|');
  return `${ns}||${es}`;
}

// A `canvas_updated` report, or null when it carries no graph.
export function reportedGraph(data) {
  if (!isObject(data) || !Array.isArray(data.nodes) || !Array.isArray(data.edges)) return null;
  return { nodes: data.nodes, edges: data.edges };
}

// A new node's id.
export function newNodeId(now = Date.now(), random = Math.random) {
  return `n-${now}-${Math.floor(random() * 1000)}`;
}

// A new node's key: the prefix and one more than the nodes whose key starts
// with it (prompt_3 after prompt_1 and prompt_2).
export function nextNodeKey(prefix, nodeKeys) {
  const taken = nodeKeys.filter((k) => typeof k === 'string' && k.startsWith(prefix)).length;
  return `${prefix}_${taken + 1}`;
}

// A new edge's id.
export function newEdgeId(source, target, now = Date.now()) {
  return `e-${source}-${target}-${now}`;
}

// The run's events by `seq`, each once.
export function addEvent(events, event) {
  if (!isObject(event) || events.some((e) => e.seq === event.seq)) return events;
  return [...events, event].sort((a, b) => (a.seq ?? 0) - (b.seq ?? 0));
}

// A `node_update` of the run stream as the node's live state.
export function liveUpdate(states, update) {
  if (!isObject(update) || typeof update.node_id !== 'string') return states;
  const prior = states[update.node_id] ?? {};
  return {
    ...states,
    [update.node_id]: {
      ...prior,
      status: update.status ?? undefined,
      durationMs: update.duration_ms ?? undefined,
      error: update.error ?? undefined,
      output: update.output ?? undefined,
      startedAt: update.started_at ?? undefined,
      completedAt: update.completed_at ?? undefined,
    },
  };
}

// The run read after `done`: each result's figures merged into its node.
export function mergeResults(states, results) {
  const out = { ...states };
  for (const r of Array.isArray(results) ? results : []) {
    if (!isObject(r) || typeof r.node_id !== 'string') continue;
    out[r.node_id] = {
      ...(out[r.node_id] ?? {}),
      status: r.status ?? out[r.node_id]?.status,
      durationMs: r.duration_ms ?? out[r.node_id]?.durationMs,
      error: r.error ?? undefined,
      output: r.output ?? out[r.node_id]?.output,
      costUsd: r.cost_usd ?? undefined,
      tokensIn: r.tokens_in ?? undefined,
      tokensOut: r.tokens_out ?? undefined,
      startedAt: r.started_at ?? out[r.node_id]?.startedAt,
      completedAt: r.completed_at ?? out[r.node_id]?.completedAt,
    };
  }
  return out;
}

// A run's node results as node states (history).
export function statesOfResults(results) {
  return mergeResults({}, results);
}

// The inspector's width: 320 by default, rounded and kept to 280..800.
// The view a flow opens at, for its cards' bounds (the canvas's own units)
// on a canvas `width` by `height` pixels: the whole flow with 15 % of its
// size around it, centred, when that leaves its cards at a readable size
// (their text drawn at 80 % or more; never above their own size); else the
// readable size, centred where it still fits, with the flow's start (its left
// edge, and its top when it is also too tall) 24 pixels inside the canvas
// where it does not, so that a long flow opens
// where it begins rather than as a row of unreadable specks. `top` pixels
// at the canvas's top are kept free (the band the minimap stands in), and
// `left` pixels at its left (the strip the zoom controls stand in), so that
// no card opens under either: the flow is placed in the room below and to
// the right of them.
export const READABLE_ZOOM = 0.8;
export function openingViewport(
  bounds,
  width,
  height,
  { padding = 0.15, readable = READABLE_ZOOM, most = 1, top = 0, left = 0 } = {},
) {
  const w = Math.max(bounds.width, 1);
  const hgt = Math.max(bounds.height, 1);
  const below = Math.max(height - top, 1);
  const beside = Math.max(width - left, 1);
  const fit = Math.min(beside / (w * (1 + 2 * padding)), below / (hgt * (1 + 2 * padding)));
  const zoom = Math.min(most, Math.max(readable, fit));
  const place = (start, size, room) =>
    size * zoom <= room + 0.5 ? (room - size * zoom) / 2 - start * zoom : 24 - start * zoom;
  return { x: left + place(bounds.x, w, beside), y: top + place(bounds.y, hgt, below), zoom };
}

export const INSPECTOR_DEFAULT = 320;
export const INSPECTOR_STEP = 24;
export function clampWidth(width) {
  const n = Number(width);
  if (!Number.isFinite(n)) return INSPECTOR_DEFAULT;
  return Math.min(800, Math.max(280, Math.round(n)));
}

// The text of a run stream's `error` event: the task writes it under
// `message`.
export function streamErrorText(data) {
  if (isObject(data) && typeof data.message === 'string' && data.message) return data.message;
  if (isObject(data) && typeof data.error === 'string' && data.error) return data.error;
  return 'The run stream failed.';
}

// A flow's page next to this editor's: ".../flows/{this}/edit" becomes
// ".../flows/{id}" under the same link base, the id one encoded segment.
export function flowPageHref(id, path = typeof location !== 'undefined' ? location.pathname : '/') {
  const at = path.lastIndexOf('/flows/');
  const base = at >= 0 ? path.slice(0, at) : '';
  return `${base}/flows/${encodeURIComponent(id)}`;
}

export function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function finite(v) {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}
