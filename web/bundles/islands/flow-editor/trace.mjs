// The trace timeline's arithmetic, apart from the page: the items of a live
// or past run, its time span, the lanes and bars, the event ticks, the axis
// labels and an agent's colour.

import { THEME } from './catalogue.mjs';
import { isObject } from './model.mjs';

// History mode when a trace run is given that is not the live run.
export function traceMode(traceRunId, liveRunId) {
  return traceRunId && traceRunId !== liveRunId ? 'history' : 'live';
}

function text(v) {
  return typeof v === 'string' && v.trim() !== '' ? v : null;
}

// Live mode: one item per canvas node with its live state.
export function liveItems(nodes, configs, states) {
  return nodes.map((n) => {
    const s = states[n.id] ?? {};
    const config = configs[n.id] ?? {};
    return {
      nodeId: n.id,
      nodeKey: n.data?.node_key ?? '',
      label: n.data?.label || n.data?.node_key || n.id,
      nodeType: n.data?.node_type ?? '',
      status: s.status,
      startedAt: s.startedAt,
      completedAt: s.completedAt,
      durationMs: s.durationMs,
      costUsd: s.costUsd,
      tokensIn: s.tokensIn,
      tokensOut: s.tokensOut,
      error: s.error,
      output: s.output,
      channel: text(config.channel),
      agentName: text(config.agent)?.trim() ?? null,
    };
  });
}

// History mode: one item per node result, labelled from the run's snapshot.
export function historyItems(run, results) {
  const snap = Array.isArray(run?.flow_snapshot?.nodes) ? run.flow_snapshot.nodes : [];
  return (Array.isArray(results) ? results : []).map((r) => {
    const node = snap.find((n) => n.id === r.node_id);
    return {
      nodeId: r.node_id,
      nodeKey: r.node_key ?? '',
      label: node?.label || node?.node_key || r.node_key || r.node_id,
      nodeType: r.node_type ?? '',
      status: r.status ?? undefined,
      startedAt: r.started_at ?? undefined,
      completedAt: r.completed_at ?? undefined,
      durationMs: r.duration_ms ?? undefined,
      costUsd: r.cost_usd ?? undefined,
      tokensIn: r.tokens_in ?? undefined,
      tokensOut: r.tokens_out ?? undefined,
      error: r.error ?? undefined,
      output: r.output ?? undefined,
      channel: text(r.channel),
      agentName: text(r.agent_name)?.trim() ?? null,
    };
  });
}

function ms(t) {
  if (typeof t !== 'string') return NaN;
  return Date.parse(t);
}

export function isRunning(item) {
  if (item.status === 'running') return true;
  return (
    !Number.isNaN(ms(item.startedAt)) &&
    Number.isNaN(ms(item.completedAt)) &&
    item.status !== 'skipped' &&
    item.status !== 'pending'
  );
}

// The span [t0, t1] in epoch milliseconds.
export function timeSpan(items, now, runStartedAt) {
  let t0 = now;
  const runStart = ms(runStartedAt);
  if (!Number.isNaN(runStart)) t0 = runStart;
  for (const i of items) {
    const s = ms(i.startedAt);
    if (!Number.isNaN(s) && s < t0) t0 = s;
  }
  let t1 = t0;
  for (const i of items) {
    const e = ms(i.completedAt);
    if (!Number.isNaN(e) && e > t1) t1 = e;
  }
  if (items.some(isRunning) || !(t1 > t0)) t1 = now;
  return { t0, t1, span: Math.max(1, t1 - t0) };
}

// One bar per item.
export function barOf(item, t0, now) {
  const start = ms(item.startedAt);
  const running = isRunning(item);
  const untimed = Number.isNaN(start);
  const startMs = untimed ? 0 : start - t0;
  let endMs;
  if (running) endMs = now - t0;
  else if (!Number.isNaN(ms(item.completedAt))) endMs = ms(item.completedAt) - t0;
  else endMs = startMs + (Number(item.durationMs) || 0);
  let gate = null;
  if (item.nodeType === 'gate') gate = item.status === 'completed' ? 'pass' : item.status === 'failed' ? 'fail' : null;
  return { ...item, startMs, endMs, untimed, running, gate };
}

// Lanes of the bars: by agent when any item has one, else by channel or node;
// ordered by earliest timed start, untimed lanes last, ties by label.
export function lanesOf(items, t0, now) {
  const anyAgent = items.some((i) => i.agentName);
  const lanes = new Map();
  for (const item of items) {
    let key;
    let label;
    let agent = null;
    if (anyAgent && item.agentName) {
      key = `agent:${item.agentName}`;
      label = item.agentName;
      agent = item.agentName;
    } else if (item.channel) {
      key = `chan:${item.channel}`;
      label = item.channel;
    } else {
      key = `node:${item.nodeKey}`;
      label = item.nodeKey;
    }
    if (!lanes.has(key)) lanes.set(key, { key, label, agent, bars: [] });
    lanes.get(key).bars.push(barOf(item, t0, now));
  }
  const first = (lane) => {
    const timed = lane.bars.filter((b) => !b.untimed).map((b) => b.startMs);
    return timed.length ? Math.min(...timed) : Infinity;
  };
  return [...lanes.values()].sort((a, b) => {
    const x = first(a);
    const y = first(b);
    if (x !== y) return x < y ? -1 : 1;
    return a.label < b.label ? -1 : a.label > b.label ? 1 : 0;
  });
}

// The events as ticks, and the recorded output previews by node.
export function ticksOf(events, t0, keysById = {}) {
  const ticks = [];
  const previews = {};
  for (const e of Array.isArray(events) ? events : []) {
    if (!isObject(e)) continue;
    const at = ms(e.at);
    if (Number.isNaN(at)) continue;
    const offset = at - t0;
    const payload = isObject(e.payload) ? e.payload : {};
    if (e.event_type === 'level_started' || e.event_type === 'level_completed') {
      const level = typeof payload.level === 'number' ? payload.level : '?';
      const verb = e.event_type === 'level_started' ? 'started' : 'completed';
      ticks.push({ seq: e.seq, nodeId: null, type: e.event_type, offset, label: `Level ${level} ${verb}`, level });
      continue;
    }
    if (typeof e.node_id !== 'string' || e.node_id === '') continue;
    if (e.event_type === 'node_completed' && typeof payload.output_preview === 'string' && payload.output_preview) {
      previews[e.node_id] = payload.output_preview;
    }
    const key = payload.node_key ?? keysById[e.node_id] ?? e.node_id;
    const verbs = {
      node_started: 'started',
      node_completed: 'completed',
      node_failed: 'failed',
      node_skipped: 'skipped',
    };
    const label = verbs[e.event_type] ? `${key} ${verbs[e.event_type]}` : `${key} ${e.event_type}`;
    ticks.push({ seq: e.seq, nodeId: e.node_id, type: e.event_type, offset, label });
  }
  return { ticks, previews };
}

// The six axis labels at 0, 1/5 ... 5/5 of the span.
export function axisLabels(span) {
  return [0, 1, 2, 3, 4, 5].map((i) => {
    const s = (span * i) / 5 / 1000;
    return `${s < 10 ? s.toFixed(1) : s.toFixed(0)}s`;
  });
}

const FALLBACK = [THEME.info, THEME.success, THEME.warn, THEME.accent, THEME.danger];

// An agent's colour: its roster colour, else one of five theme colours by
// a hash of its name.
export function agentColour(name, roster = {}) {
  const c = roster[name];
  if (typeof c === 'string' && c.trim() !== '') return c;
  let h = 0;
  const s = String(name);
  for (let i = 0; i < s.length; i++) h = (Math.imul(h, 31) + s.charCodeAt(i)) >>> 0;
  return FALLBACK[h % 5];
}

// A bar's tooltip.
export function barTooltip(bar) {
  const parts = [];
  if (bar.label || bar.nodeKey) parts.push(`${bar.label} (${bar.nodeKey})`);
  if (bar.status) parts.push(`Status: ${bar.status}`);
  const d = bar.untimed ? Number(bar.durationMs) : bar.endMs - bar.startMs;
  if (Number.isFinite(d) && d > 0) parts.push(`${(d / 1000).toFixed(2)}s`);
  if (bar.error) parts.push(`Error: ${bar.error}`);
  return parts.join(' \u00b7 ');
}

// Where a tick sits inside its bar, 0..1.
export function tickPlace(offset, bar) {
  const width = bar.endMs - bar.startMs;
  if (!(width > 0)) return 0;
  return Math.min(1, Math.max(0, (offset - bar.startMs) / width));
}
