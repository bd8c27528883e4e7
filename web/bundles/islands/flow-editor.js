// The flow editor's canvas script, built into islands/flow-editor.js. The
// editor page links it (deferred) and hands it three values on
// #flow-editor-root: data-flow-id, data-api-base and
// data-assistant-workspace. It reads the flow from the editor's JSON API,
// draws it on the canvas, lets the person add, connect, edit and delete
// nodes, saves the flow, runs it and follows the run on its event stream;
// the canvas stream tells it when the flow changed elsewhere. The page's own
// theme colours it through the rules of islands/flow-editor.css
// (flow-editor/sheet.mjs).
import { createElement as h, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { createRoot } from 'react-dom/client';
import {
  Background,
  Controls,
  Handle,
  MiniMap,
  Position,
  ReactFlow,
  ReactFlowProvider,
  useEdgesState,
  useNodesInitialized,
  useNodesState,
  useReactFlow,
} from '@xyflow/react';

import { apiClient } from './flow-editor/api.mjs';
import { AssistantPanel } from './flow-editor/assistant_panel.mjs';
import { NODE_STATUS_COLOURS, THEME, checkCatalogue, kindBySlug, kindOf, paletteGroups, tint } from './flow-editor/catalogue.mjs';
import { Inspector } from './flow-editor/inspector.mjs';
import {
  INSPECTOR_DEFAULT,
  INSPECTOR_STEP,
  addEvent,
  apiBase,
  canvasEdge,
  canvasOf,
  clampWidth,
  liveUpdate,
  mergeResults,
  newEdgeId,
  newNodeId,
  nextNodeKey,
  openingViewport,
  reportedGraph,
  savedCanvas,
  savedHead,
  signature,
  streamErrorText,
} from './flow-editor/model.mjs';
import { INCOMPATIBLE, MAYBE, COMPATIBLE, judgeConnection } from './flow-editor/ports.mjs';
import { capitalised, secondsText } from './flow-editor/artifacts.mjs';
import { drawIcon, glyphIcon } from './flow-editor/icons.mjs';

// The palette never offers a kind the machine does not run.
checkCatalogue();

const DRAG_TYPE = 'application/x-morvane-flow-node';
// Said after a save's failure: the canvas still holds what was made.
const EDITS_KEPT = 'Your edits are still here, not saved: save again in a moment.';
// Where the pointer held the palette item, from the item's top left, while a
// drag from the palette is under way: the new card is put where the dragged
// item was let go, not with its corner at the pointer. Taken when the button
// goes down (a drag's own start reports no place in some engines) and kept
// only when it lies inside the item; the drag's own start is the fallback.
let pressed = null;
let grabbed = null;
const heldAt = (e) => {
  const box = e.currentTarget.getBoundingClientRect();
  const x = e.clientX - box.left;
  const y = e.clientY - box.top;
  return x >= 0 && y >= 0 && x <= box.width && y <= box.height ? { x, y } : null;
};
const WIDTH_KEY = 'tessaline:flowInspectorWidth';

function storedWidth() {
  try {
    const v = window.localStorage.getItem(WIDTH_KEY);
    return v == null ? INSPECTOR_DEFAULT : clampWidth(v);
  } catch {
    return INSPECTOR_DEFAULT;
  }
}

function storeWidth(width) {
  try {
    window.localStorage.setItem(WIDTH_KEY, String(width));
  } catch {
    // A browser that keeps nothing keeps the default next time.
  }
}

// A kind's glyph in its tinted chip, drawn as the pages' line icon (a
// character only for a glyph without one).
function Glyph({ kind }) {
  const shapes = glyphIcon(kind.glyph);
  return h(
    'span',
    { className: 'tfe-node__glyph', style: { color: kind.color, background: tint(kind.color, 16) } },
    shapes ? drawIcon(h, shapes) : kind.glyph,
  );
}

// One node's card on the canvas.
function FlowNode({ data, selected }) {
  const kind = kindOf(data.node_type);
  const live = data.live;
  const status = live?.status;
  const statusColour = NODE_STATUS_COLOURS[status] ?? THEME.textMuted;
  let ring = THEME.shadow;
  if (status === 'running') ring = `0 0 0 3px ${tint(kind.color, 25)}, ${THEME.shadow}`;
  else if (selected) ring = `0 0 0 2px ${tint(THEME.accent, 35)}, ${THEME.shadow}`;
  else if (status) ring = `0 0 0 2px ${tint(statusColour, 35)}, ${THEME.shadow}`;
  return h(
    'div',
    {
      className: 'tfe-node',
      'data-flow-node': '',
      'data-node-key': data.node_key ?? '',
      'data-node-type': data.node_type ?? '',
      'data-status': status ?? 'idle',
      style: { borderColor: selected ? THEME.accent : THEME.nodeBorder, boxShadow: ring },
    },
    data.node_type === 'harness' ? null : h(Handle, { type: 'target', position: Position.Left }),
    h(
      'div',
      { className: 'tfe-node__top' },
      h(Glyph, { kind }),
      h('span', { className: 'tfe-node__kind' }, kind.label),
    ),
    h('div', { className: 'tfe-node__label' }, data.label || data.node_key || ''),
    h('div', { className: 'tfe-node__key' }, data.node_key ?? ''),
    status
      ? h(
          'div',
          { className: 'tfe-node__status', 'data-node-status': status },
          h('span', { className: 'tfe-dot', style: { background: statusColour } }),
          capitalised(status),
          secondsText(live.durationMs) ? ` · ${secondsText(live.durationMs)}` : '',
        )
      : null,
    live?.error ? h('div', { className: 'tfe-node__error', title: String(live.error) }, String(live.error)) : null,
    h(Handle, { type: 'source', position: Position.Right }),
  );
}

const NODE_TYPES = { flow: FlowNode };

const VERDICT_COLOURS = { [COMPATIBLE]: THEME.success, [MAYBE]: THEME.warn, [INCOMPATIBLE]: THEME.danger };
const VERDICT_LABELS = { [MAYBE]: '\u25b3 maybe', [INCOMPATIBLE]: '\u2717 incompatible' };

// The palette: the catalogue's kinds by group, each dragged onto the canvas.
function Palette() {
  return h(
    'aside',
    { className: 'tfe-palette', 'data-flow-palette': '' },
    paletteGroups().map(({ group, kinds }) =>
      h(
        'div',
        { key: group, className: 'tfe-palette__group' },
        h('div', { className: 'tfe-palette__heading' }, group),
        kinds.map((k) =>
          h(
            'div',
            {
              key: k.slug,
              className: 'tfe-palette__item',
              title: k.description,
              draggable: true,
              'data-palette-item': '',
              'data-palette-slug': k.slug,
              onPointerDown: (e) => {
                pressed = { slug: k.slug, at: heldAt(e) };
              },
              onDragStart: (e) => {
                e.dataTransfer.setData(DRAG_TYPE, k.slug);
                e.dataTransfer.effectAllowed = 'move';
                grabbed = (pressed?.slug === k.slug ? pressed.at : null) ?? heldAt(e);
                pressed = null;
              },
              onDragEnd: () => {
                grabbed = null;
              },
            },
            h(Glyph, { kind: k }),
            h('span', null, k.label),
          ),
        ),
      ),
    ),
  );
}

// The editor once the flow is read: header, palette, canvas, inspector.
function Workspace({ api, first, workspace }) {
  const flow0 = useMemo(() => canvasOf(first), [first]);
  const { getNodesBounds, screenToFlowPosition, setViewport } = useReactFlow();
  const measured = useNodesInitialized();
  const [flow, setFlow] = useState(first);
  const [nodes, setNodes, applyNodes] = useNodesState(flow0.nodes);
  const [edges, setEdges, applyEdges] = useEdgesState(flow0.edges);
  const [configs, setConfigs] = useState(flow0.configs);
  const [types, setTypes] = useState(flow0.types);
  const [dirty, setDirtyState] = useState(false);
  const [changedElsewhere, setChangedElsewhere] = useState(false);
  const [saving, setSaving] = useState(false);
  // The last save's outcome while nothing was edited since: the header says
  // "Saved" until the next edit ("Unsaved changes" while there are some).
  const [savedNow, setSaved] = useState(false);
  const [headerError, setHeaderError] = useState('');
  const [selectedId, setSelectedId] = useState(null);
  const [banner, setBanner] = useState(null);
  const [connecting, setConnecting] = useState(false);
  const [run, setRun] = useState(null);
  const [nodeStates, setNodeStates] = useState({});
  const [events, setEvents] = useState([]);
  const [historyTick, setHistoryTick] = useState(0);
  const [traceRunId, setTraceRunId] = useState(null);
  const [tab, setTab] = useState('properties');
  const [width, setWidth] = useState(storedWidth);
  const [assistantOpen, setAssistantOpen] = useState(false);
  const [assistantMounted, setAssistantMounted] = useState(false);
  const wrapper = useRef(null);
  const row = useRef(null);
  const runStream = useRef(null);
  const dirtyRef = useRef(false);
  // Counts the edits, so that a save clears `dirty` only when nothing was
  // edited while it ran.
  const edits = useRef(0);
  const current = useRef({ nodes, edges, configs, types });
  current.current = { nodes, edges, configs, types };
  const setDirty = (v) => {
    if (v) {
      edits.current += 1;
      setSaved(false);
    }
    dirtyRef.current = v;
    setDirtyState(v);
  };

  // The view the flow opens at, once its cards are measured (once: the
  // workspace is drawn anew for another flow).
  const opened = useRef(false);
  useEffect(() => {
    if (opened.current || !measured || nodes.length === 0 || !wrapper.current) return;
    const box = wrapper.current.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) return;
    opened.current = true;
    // The minimap stands at the canvas's top right and the zoom controls at
    // its bottom left: the cards open below the one and right of the other.
    const mini = wrapper.current.querySelector('.react-flow__minimap')?.getBoundingClientRect();
    const top = mini && mini.height > 0 ? Math.max(0, Math.ceil(mini.bottom - box.top) + 8) : 0;
    const zoomer = wrapper.current.querySelector('.react-flow__controls')?.getBoundingClientRect();
    const left = zoomer && zoomer.width > 0 ? Math.max(0, Math.ceil(zoomer.right - box.left) + 8) : 0;
    setViewport(openingViewport(getNodesBounds(nodes.map((n) => n.id)), box.width, box.height, { top, left }), {
      duration: 200,
    });
  }, [measured, nodes, getNodesBounds, setViewport]);

  // Leaving the page with edits not saved asks first (the browser's own
  // question; the window's engine asks the same).
  useEffect(() => {
    if (!dirty) return undefined;
    const ask = (e) => {
      e.preventDefault();
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', ask);
    return () => window.removeEventListener('beforeunload', ask);
  }, [dirty]);

  // The canvas, rebuilt from a flow (its own graph or a reported one).
  const rebuild = useCallback(
    (f) => {
      const c = canvasOf(f);
      setFlow(f);
      setNodes(c.nodes);
      setEdges(c.edges);
      setConfigs(c.configs);
      setTypes(c.types);
      setSelectedId((id) => (id && c.nodes.some((n) => n.id === id) ? id : null));
      setDirty(false);
      setChangedElsewhere(false);
    },
    [setNodes, setEdges],
  );

  const reload = useCallback(async () => {
    try {
      rebuild(await api.readFlow(first.id));
      setHeaderError('');
    } catch (e) {
      setHeaderError(e.message);
    }
  }, [api, first.id, rebuild]);

  // The canvas stream: a change made elsewhere replaces a clean canvas and
  // is only offered while the person has unsaved edits.
  const flowRef = useRef(flow);
  flowRef.current = flow;
  useEffect(() => {
    const source = new EventSource(api.canvasStreamUrl(first.id));
    source.addEventListener('canvas_updated', (e) => {
      let data;
      try {
        data = JSON.parse(e.data);
      } catch {
        return;
      }
      const graph = reportedGraph(data);
      if (!graph) return;
      const c = current.current;
      const mine = savedCanvas(c.nodes, c.edges, c.configs, c.types);
      if (signature(graph.nodes, graph.edges) === signature(mine.nodes, mine.edges)) return;
      if (dirtyRef.current) {
        setChangedElsewhere(true);
        return;
      }
      rebuild({ ...flowRef.current, nodes: graph.nodes, edges: graph.edges });
    });
    // A stream that fell behind may have missed a change: read the flow
    // again, unless that would throw away the person's unsaved edits.
    source.addEventListener('lagged', () => {
      if (dirtyRef.current) {
        setChangedElsewhere(true);
        return;
      }
      reload();
    });
    // The browser reconnects a dropped stream by itself; nothing to show.
    source.onerror = () => {};
    return () => source.close();
  }, [api, first.id, rebuild, reload]);

  useEffect(() => () => runStream.current?.close(), []);

  // The graph in the saved forms, for typing and saving.
  const saved = useMemo(() => savedCanvas(nodes, edges, configs, types), [nodes, edges, configs, types]);

  const onNodesChange = useCallback(
    (changes) => {
      if (changes.toArray().some((c) => c.type !== 'select' && c.type !== 'dimensions')) setDirty(true);
      applyNodes(changes);
    },
    [applyNodes],
  );
  const onEdgesChange = useCallback(
    (changes) => {
      if (changes.toArray().some((c) => c.type !== 'select')) setDirty(true);
      applyEdges(changes);
    },
    [applyEdges],
  );
  const onNodesDelete = useCallback((gone) => {
    const ids = new Set(gone.map((n) => n.id));
    setConfigs((c) => Object.fromEntries(Object.entries(c).filter(([id]) => !ids.has(id))));
    setTypes((t) => Object.fromEntries(Object.entries(t).filter(([id]) => !ids.has(id))));
    setSelectedId((id) => (ids.has(id) ? null : id));
  }, []);

  const showBanner = useCallback((verdict) => {
    const key = Date.now() + Math.random();
    setBanner({ ...verdict, key });
    setTimeout(() => setBanner((b) => (b && b.key === key ? null : b)), 6000);
  }, []);

  const onConnect = useCallback(
    (params) => {
      const c = current.current;
      const id = newEdgeId(params.source, params.target);
      const session = c.types[params.source] === 'harness';
      const edge = canvasEdge(
        {
          id,
          source: params.source,
          target: params.target,
          source_handle: params.sourceHandle ?? null,
          target_handle: params.targetHandle ?? null,
          edge_type: session ? 'session' : 'data',
        },
        c.types,
      );
      if (!session) {
        const s = savedCanvas(c.nodes, [...c.edges, edge], c.configs, c.types);
        const judged = judgeConnection(s.nodes, s.edges, s.edges[s.edges.length - 1]);
        if (judged && (judged.verdict === INCOMPATIBLE || judged.verdict === MAYBE)) showBanner(judged);
      }
      setEdges((es) => [...es, edge]);
      setDirty(true);
    },
    [setEdges, showBanner],
  );

  const onDragOver = useCallback((e) => {
    if (!e.dataTransfer.types.includes(DRAG_TYPE)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'move';
  }, []);
  const onDrop = useCallback(
    (e) => {
      const kind = kindBySlug(e.dataTransfer.getData(DRAG_TYPE));
      if (!kind) return;
      e.preventDefault();
      // The card's corner goes where the dragged item's corner was let go
      // (the pointer less where it held the item); the library turns that
      // place in the window into the canvas's own coordinates (it takes the
      // container's offset itself).
      const held = grabbed ?? { x: 0, y: 0 };
      grabbed = null;
      const position = screenToFlowPosition({ x: e.clientX - held.x, y: e.clientY - held.y });
      const id = newNodeId();
      const keys = current.current.nodes.map((n) => n.data?.node_key);
      const node_key = nextNodeKey(kind.keyPrefix, keys);
      setNodes((ns) => [
        ...ns.map((n) => (n.selected ? { ...n, selected: false } : n)),
        { id, type: 'flow', position, selected: true, data: { label: kind.label, node_key, node_type: kind.wire } },
      ]);
      setConfigs((c) => ({ ...c, [id]: {} }));
      setTypes((t) => ({ ...t, [id]: kind.wire }));
      setSelectedId(id);
      setDirty(true);
    },
    [screenToFlowPosition, setNodes],
  );

  // A property change of the selected node.
  const changeNode = useCallback(
    (change) => {
      if (!selectedId) return;
      setNodes((ns) =>
        ns.map((n) =>
          n.id === selectedId
            ? {
                ...n,
                data: {
                  ...n.data,
                  ...(change.label !== undefined ? { label: change.label } : {}),
                  ...(change.node_key !== undefined ? { node_key: change.node_key } : {}),
                  ...(change.node_type !== undefined ? { node_type: change.node_type } : {}),
                },
              }
            : n,
        ),
      );
      if (change.config !== undefined) setConfigs((c) => ({ ...c, [selectedId]: change.config }));
      if (change.node_type !== undefined) setTypes((t) => ({ ...t, [selectedId]: change.node_type }));
      setDirty(true);
    },
    [selectedId, setNodes],
  );
  const deleteNode = useCallback(() => {
    if (!selectedId) return;
    const id = selectedId;
    setNodes((ns) => ns.filter((n) => n.id !== id));
    setEdges((es) => es.filter((e) => e.source !== id && e.target !== id));
    onNodesDelete([{ id }]);
    setSelectedId(null);
    setDirty(true);
  }, [selectedId, setNodes, setEdges, onNodesDelete]);

  // Save: the head, the canvas, then the flow read again.
  const save = useCallback(async () => {
    setSaving(true);
    setHeaderError('');
    try {
      const c = current.current;
      const editsAtStart = edits.current;
      await api.updateFlow(first.id, savedHead(flowRef.current));
      await api.updateCanvas(first.id, savedCanvas(c.nodes, c.edges, c.configs, c.types));
      const again = await api.readFlow(first.id);
      setFlow(again);
      // An edit made while the save ran is not saved yet: it stays dirty.
      if (edits.current === editsAtStart) {
        setDirty(false);
        setChangedElsewhere(false);
        setSaved(true);
      }
      return true;
    } catch (e) {
      // Nothing on the canvas is touched: the edits stay, unsaved.
      setHeaderError(`${e.message} ${EDITS_KEPT}`);
      return false;
    } finally {
      setSaving(false);
    }
  }, [api, first.id]);

  // Run: save first, then start and follow the run.
  const runFlow = useCallback(async () => {
    if (!(await save())) return;
    let started;
    try {
      started = await api.runFlow(first.id, {});
    } catch (e) {
      setHeaderError(e.message);
      return;
    }
    const runId = started?.id;
    runStream.current?.close();
    setRun({ id: runId, status: started?.status });
    setNodeStates({});
    setEvents([]);
    setTraceRunId(null);
    setTab('output');
    const source = new EventSource(api.runStreamUrl(runId));
    runStream.current = source;
    const on = (name, handle) =>
      source.addEventListener(name, (e) => {
        let data;
        try {
          data = JSON.parse(e.data);
        } catch {
          return;
        }
        handle(data);
      });
    on('run_status', (d) => setRun((r) => (r && r.id === runId ? { ...r, status: d.status } : r)));
    on('run_event', (d) => setEvents((es) => addEvent(es, d)));
    on('node_update', (d) => setNodeStates((s) => liveUpdate(s, d)));
    on('done', async (d) => {
      source.close();
      if (d?.status) setRun((r) => (r && r.id === runId ? { ...r, status: d.status } : r));
      setHistoryTick((t) => t + 1);
      try {
        const read = await api.readRun(runId);
        setNodeStates((s) => mergeResults(s, read?.node_results));
        if (read?.run?.status) setRun((r) => (r && r.id === runId ? { ...r, status: read.run.status } : r));
      } catch {
        // The run's figures stay as the stream left them.
      }
    });
    source.addEventListener('error', (e) => {
      if (typeof e.data === 'string' && e.data.startsWith('{')) {
        source.close();
        let data = null;
        try {
          data = JSON.parse(e.data);
        } catch {
          data = null;
        }
        setHeaderError(streamErrorText(data));
      }
      // A transport failure: the browser's client tries again by itself.
    });
  }, [api, first.id, save]);

  // The separator between canvas and inspector.
  const setAndStore = (w, store) => {
    const kept = clampWidth(w);
    setWidth(kept);
    if (store) storeWidth(kept);
  };
  const onSeparatorDown = (e) => {
    e.preventDefault();
    const right = row.current.getBoundingClientRect().right;
    let last = width;
    const move = (ev) => {
      last = clampWidth(right - ev.clientX);
      setWidth(last);
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      storeWidth(last);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  const onSeparatorKey = (e) => {
    if (e.key === 'ArrowLeft') {
      e.preventDefault();
      setAndStore(width + INSPECTOR_STEP, true);
    } else if (e.key === 'ArrowRight') {
      e.preventDefault();
      setAndStore(width - INSPECTOR_STEP, true);
    }
  };

  // Cards with their live state and selection; edges by their verdict.
  const drawnNodes = useMemo(
    () =>
      nodes.map((n) => {
        const live = run ? nodeStates[n.id] : undefined;
        const selected = n.id === selectedId;
        if (live === n.data.live && selected === Boolean(n.selected)) return n;
        return { ...n, selected, data: { ...n.data, live } };
      }),
    [nodes, nodeStates, run, selectedId],
  );
  // Each card has one input and one output: edges are drawn between those
  // whatever handle names the flow gives, and saved with their own.
  const drawnEdges = useMemo(
    () =>
      edges.map((edge, i) => {
        const e = { ...edge, sourceHandle: null, targetHandle: null };
        if (e.data?.edge_type === 'session' || types[e.source] === 'harness') return e;
        const judged = judgeConnection(saved.nodes, saved.edges, saved.edges[i]);
        if (!judged || !VERDICT_COLOURS[judged.verdict]) return { ...e, className: 'tfe-edge tfe-edge--untyped' };
        const colour = VERDICT_COLOURS[judged.verdict];
        const label = VERDICT_LABELS[judged.verdict];
        return {
          ...e,
          className: `tfe-edge tfe-edge--${judged.verdict}`,
          style: { ...(e.style ?? {}), stroke: colour, strokeWidth: 2 },
          ...(label
            ? {
                label,
                labelStyle: { fontSize: 10, fontWeight: 600, fill: colour },
                labelBgStyle: { fill: THEME.surface, fillOpacity: 0.9 },
              }
            : {}),
        };
      }),
    [edges, saved, types],
  );

  const selectedNode = nodes.find((n) => n.id === selectedId) ?? null;
  const busy = saving;

  return h(
    'div',
    { className: 'tfe', 'data-flow-editor': '', 'data-state': 'ready', 'data-flow-id': first.id, 'data-dirty': String(dirty) },
    h(
      'header',
      { className: 'tfe-head' },
      h(
        'div',
        { className: 'tfe-head__title' },
        h('div', { className: 'tfe-head__name' }, flow.name),
        flow.description ? h('div', { className: 'tfe-head__desc' }, flow.description) : null,
      ),
      changedElsewhere
        ? h(
            'button',
            {
              type: 'button',
              className: 'tfe-button tfe-button--warn',
              'data-flow-changed': '',
              title:
                'This flow was changed elsewhere (e.g. by the Flow Assistant) while you have unsaved edits. Reload to ' +
                'see the latest \u2014 your unsaved changes will be discarded.',
              onClick: reload,
            },
            '\u21bb Flow changed \u2014 Reload',
          )
        : null,
      headerError ? h('span', { className: 'tfe-head__error', 'data-flow-error': '', role: 'alert' }, headerError) : null,
      h(
        'span',
        { className: 'tfe-head__state', 'data-flow-save-state': dirty ? 'unsaved' : savedNow ? 'saved' : '', role: 'status' },
        dirty ? 'Unsaved changes' : savedNow ? 'Saved' : '',
      ),
      h(
        'button',
        { type: 'button', className: 'tfe-button', 'data-flow-save': '', disabled: busy, onClick: save },
        saving ? 'Saving\u2026' : 'Save',
      ),
      h(
        'button',
        { type: 'button', className: 'tfe-button tfe-button--primary', 'data-flow-run': '', disabled: busy, onClick: runFlow },
        '\u25b6 Run',
      ),
    ),
    h(
      'div',
      { className: 'tfe-row', ref: row },
      h(Palette),
      h(
        'div',
        { className: 'tfe-canvas', ref: wrapper, onDragOver, onDrop },
        h(
          ReactFlow,
          {
            nodes: drawnNodes,
            edges: drawnEdges,
            nodeTypes: NODE_TYPES,
            onNodesChange,
            onEdgesChange,
            onNodesDelete,
            onConnect,
            onConnectStart: () => setConnecting(true),
            onConnectEnd: () => setConnecting(false),
            onNodeClick: (_e, n) => setSelectedId(n.id),
            onPaneClick: () => setSelectedId(null),
            minZoom: 0.1,
            proOptions: { hideAttribution: true },
          },
          h(Background, { gap: 18, size: 1 }),
          h(Controls, { showInteractive: false }),
          h(MiniMap, { position: 'top-right', pannable: true, zoomable: true, ariaLabel: 'Flow minimap' }),
        ),
        banner
          ? h(
              'div',
              { className: 'tfe-banner', 'data-port-banner': banner.verdict, role: 'status' },
              h(
                'strong',
                { style: { color: banner.verdict === INCOMPATIBLE ? THEME.danger : THEME.warn } },
                banner.verdict === INCOMPATIBLE ? 'Incompatible connection:' : 'Possible mismatch:',
              ),
              ` ${banner.reason} (the edge was still created)`,
            )
          : null,
        connecting || banner
          ? h(
              'div',
              { className: 'tfe-legend', 'data-port-legend': '' },
              h('div', { className: 'tfe-legend__title' }, 'Ports'),
              [
                ['compatible', THEME.success],
                ['maybe', THEME.warn],
                ['incompatible', THEME.danger],
              ].map(([name, colour]) =>
                h(
                  'div',
                  { key: name, className: 'tfe-legend__row' },
                  h('span', { className: 'tfe-legend__line', style: { background: colour } }),
                  name,
                ),
              ),
            )
          : null,
        assistantOpen
          ? null
          : h(
              'button',
              {
                type: 'button',
                className: 'tfe-button tfe-assistant-fab',
                'data-flow-assistant-fab': '',
                onClick: () => {
                  setAssistantMounted(true);
                  setAssistantOpen(true);
                },
              },
              'Flow Assistant',
            ),
        assistantMounted
          ? h(AssistantPanel, {
              api,
              flowId: first.id,
              workspace,
              hidden: !assistantOpen,
              onMinimize: () => setAssistantOpen(false),
            })
          : null,
      ),
      h('div', {
        className: 'tfe-separator',
        role: 'separator',
        'aria-orientation': 'vertical',
        'aria-label': 'Resize inspector panel',
        'aria-valuenow': width,
        tabIndex: 0,
        'data-inspector-width': width,
        onPointerDown: onSeparatorDown,
        onKeyDown: onSeparatorKey,
      }),
      h(Inspector, {
        width,
        tab,
        setTab,
        api,
        flowId: first.id,
        node: selectedNode,
        config: selectedNode ? (configs[selectedNode.id] ?? {}) : null,
        nodeType: selectedNode ? (types[selectedNode.id] ?? '') : '',
        onChange: changeNode,
        onDelete: deleteNode,
        nodes,
        configs,
        nodeStates,
        run,
        events,
        historyTick,
        traceRunId,
        openTrace: (id) => {
          setTraceRunId(id);
          setTab('trace');
        },
        closeTrace: () => setTraceRunId(null),
        selectedId,
      }),
    ),
  );
}

function Editor({ flowId, api, workspace }) {
  const [state, setState] = useState({ status: 'loading' });
  useEffect(() => {
    let live = true;
    api.readFlow(flowId).then(
      (flow) => {
        if (!live) return;
        try {
          canvasOf(flow);
          setState({ status: 'ready', flow });
        } catch (e) {
          setState({ status: 'error', message: e.message });
        }
      },
      (error) => live && setState({ status: 'error', message: error.message }),
    );
    return () => {
      live = false;
    };
  }, [flowId, api]);
  if (state.status !== 'ready') {
    return h(
      'div',
      { className: 'tfe', 'data-flow-editor': '', 'data-state': state.status },
      state.status === 'loading'
        ? h('p', { className: 'tfe-note' }, 'Loading flow\u2026')
        : h('p', { className: 'tfe-error', role: 'alert' }, `Failed to load flow: ${state.message}`),
    );
  }
  return h(ReactFlowProvider, null, h(Workspace, { api, first: state.flow, workspace }));
}

function mount() {
  const root = document.getElementById('flow-editor-root');
  if (!root || root.dataset.mounted) return;
  root.dataset.mounted = 'true';
  const api = apiClient(apiBase(root.dataset.apiBase));
  createRoot(root).render(
    h(Editor, { flowId: root.dataset.flowId ?? '', api, workspace: root.dataset.assistantWorkspace ?? '' }),
  );
}

if (typeof document !== 'undefined') {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', mount);
  else mount();
}
