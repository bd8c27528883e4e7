// The flow editor's canvas script, built into islands/flow-editor.js. The
// editor page links it (deferred) and hands it three values on
// #flow-editor-root: data-flow-id, data-api-base and
// data-assistant-workspace. It reads the flow from the editor's JSON API
// and draws it on the canvas; the page's own theme colours it through the
// rules of islands/flow-editor.css (flow-editor/sheet.mjs).
import { createElement as h, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import {
  Background,
  Controls,
  Handle,
  Position,
  ReactFlow,
  ReactFlowProvider,
  useEdgesState,
  useNodesState,
} from '@xyflow/react';

import { THEME, checkCatalogue, kindOf, tint } from './flow-editor/catalogue.mjs';

// The palette never offers a kind the machine does not run.
checkCatalogue();

// The editor's API client: every call is relative to the page's API base.
export function apiClient(base) {
  async function call(path, init = {}) {
    const response = await fetch(`${base}/api/${path}`, {
      credentials: 'same-origin',
      ...init,
      headers: { accept: 'application/json', ...(init.headers ?? {}) },
    });
    const body = await response.json().catch(() => null);
    if (!response.ok) {
      const error = body && body.error;
      const message = typeof error === 'string' ? error : error && error.message ? error.message : `HTTP ${response.status}`;
      throw Object.assign(new Error(message), { status: response.status, body });
    }
    return body;
  }
  return {
    readFlow: (id) => call(`flows/${encodeURIComponent(id)}`),
    listFlows: () => call('flows'),
  };
}

// The canvas's nodes and edges from the flow as the API answers it. Edges
// from a harness carry a session and are drawn dashed.
export function toCanvas(flow) {
  const nodes = (flow.nodes ?? []).map((n) => ({
    id: n.id,
    type: 'flow',
    position: { x: n.position?.x ?? 0, y: n.position?.y ?? 0 },
    data: n,
  }));
  const types = new Map((flow.nodes ?? []).map((n) => [n.id, n.node_type]));
  const edges = (flow.edges ?? [])
    .filter((e) => e.source && e.target && types.has(e.source) && types.has(e.target))
    .map((e) => ({
      id: e.id,
      source: e.source,
      target: e.target,
      className: types.get(e.source) === 'harness' ? 'tfe-edge--session' : 'tfe-edge',
    }));
  return { nodes, edges };
}

function FlowNode({ data, selected }) {
  const kind = kindOf(data.node_type);
  return h(
    'div',
    {
      className: 'tfe-node',
      'data-node-type': data.node_type ?? '',
      style: {
        borderColor: selected ? THEME.accent : tint(kind.color, 45, THEME.nodeBorder),
        boxShadow: selected ? `0 0 0 2px ${tint(THEME.accent, 25)}` : THEME.shadow,
      },
    },
    h(Handle, { type: 'target', position: Position.Left }),
    h('span', { className: 'tfe-node__glyph', style: { color: kind.color, background: tint(kind.color, 14) } }, kind.glyph),
    h(
      'span',
      { className: 'tfe-node__text' },
      h('span', { className: 'tfe-node__label' }, data.label ?? data.node_key ?? data.id),
      h('span', { className: 'tfe-node__kind' }, kind.label),
    ),
    h(Handle, { type: 'source', position: Position.Right }),
  );
}

const NODE_TYPES = { flow: FlowNode };

function Canvas({ flow }) {
  const first = toCanvas(flow);
  const [nodes, , onNodesChange] = useNodesState(first.nodes);
  const [edges, , onEdgesChange] = useEdgesState(first.edges);
  return h(
    ReactFlow,
    {
      nodes,
      edges,
      nodeTypes: NODE_TYPES,
      onNodesChange,
      onEdgesChange,
      fitView: true,
      proOptions: { hideAttribution: true },
    },
    h(Background, { gap: 18, size: 1 }),
    h(Controls, { showInteractive: false }),
  );
}

function Editor({ flowId, api }) {
  const [state, setState] = useState({ status: 'loading' });
  useEffect(() => {
    let live = true;
    api.readFlow(flowId).then(
      (flow) => live && setState({ status: 'ready', flow }),
      (error) => live && setState({ status: 'error', message: error.message }),
    );
    return () => {
      live = false;
    };
  }, [flowId]);
  const flow = state.flow;
  return h(
    'div',
    { className: 'tfe', 'data-flow-editor': '', 'data-state': state.status },
    h(
      'header',
      { className: 'tfe-head' },
      h('strong', { className: 'tfe-head__name' }, flow ? flow.name : ''),
      h(
        'span',
        { className: 'tfe-head__count' },
        flow ? `${(flow.nodes ?? []).length} nodes · ${(flow.edges ?? []).length} edges` : '',
      ),
    ),
    state.status === 'error'
      ? h('p', { className: 'tfe-error', role: 'alert' }, state.message)
      : h('div', { className: 'tfe-canvas' }, flow ? h(ReactFlowProvider, null, h(Canvas, { flow })) : null),
  );
}

function mount() {
  const root = document.getElementById('flow-editor-root');
  if (!root || root.dataset.mounted) return;
  root.dataset.mounted = 'true';
  const api = apiClient(root.dataset.apiBase ?? '');
  createRoot(root).render(h(Editor, { flowId: root.dataset.flowId ?? '', api }));
}

if (typeof document !== 'undefined') {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', mount);
  else mount();
}
