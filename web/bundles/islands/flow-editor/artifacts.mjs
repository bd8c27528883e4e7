// What the inspector's Output and History tabs show of a run, apart from the
// page: a node's output as artifacts, the figures of cost and tokens, the
// count of nodes by status, and a history row's texts.

import { isObject } from './model.mjs';

// A node's output as the artifacts drawn for it.
export function toArtifacts(output) {
  if (output === null || output === undefined || output === '') return [];
  if (typeof output === 'string') return [{ type: 'text', text: output }];
  if (typeof output === 'number' || typeof output === 'boolean') return [{ type: 'text', text: String(output) }];
  if (Array.isArray(output)) return output.length === 0 ? [] : [{ type: 'json', value: output }];
  if (!isObject(output)) return [];
  if (Array.isArray(output.artifacts)) {
    const out = [];
    for (const member of output.artifacts) {
      if (member === null || member === undefined || member === '') continue;
      if (Array.isArray(member) && member.length === 0) continue;
      if (!isObject(member)) out.push({ type: 'text', text: String(member) });
      else if (typeof member.type === 'string') out.push(member);
      else if (Object.keys(member).length > 0) out.push({ type: 'json', value: member });
    }
    return out;
  }
  if (isObject(output.artifact)) return [output.artifact];
  return [{ type: 'json', value: output }];
}

// The known artifact kinds; any other is drawn as JSON titled by its type.
export const ARTIFACT_TYPES = Object.freeze(['text', 'json', 'markdown', 'code', 'table', 'image', 'link', 'html']);

// An artifact as it is drawn: a known one as it is; another as JSON of
// itself, titled with its type when it has no title.
export function drawnArtifact(a) {
  if (ARTIFACT_TYPES.includes(a.type)) return a;
  return { type: 'json', value: a, title: a.title ?? a.type };
}

// An image artifact's source: only this page's own origin (a relative or
// same-origin address) or a data: address; anything else draws nothing.
export function imageSource(a, origin) {
  const src = a.url ?? a.data_uri ?? a.dataUri;
  if (typeof src !== 'string' || src === '') return null;
  if (/^data:image\//i.test(src)) return src;
  try {
    const url = new URL(src, origin);
    return url.origin === new URL(origin).origin ? url.href : null;
  } catch {
    return null;
  }
}

// "$" and 4 decimals below a cent, 2 from there; nothing at 0 or less.
export function costText(cost) {
  const n = Number(cost);
  if (!Number.isFinite(n) || n <= 0) return '';
  return `$${n < 0.01 ? n.toFixed(4) : n.toFixed(2)}`;
}

// "{in}↓ {out}↑ tok" when either count is above 0.
export function tokensText(tokensIn, tokensOut) {
  const i = Number(tokensIn) || 0;
  const o = Number(tokensOut) || 0;
  if (i <= 0 && o <= 0) return '';
  return `${i}\u2193 ${o}\u2191 tok`;
}

// The sums of cost and tokens over node states.
export function totals(states) {
  let cost = 0;
  let tokensIn = 0;
  let tokensOut = 0;
  for (const s of Object.values(states)) {
    cost += Number(s?.costUsd) || 0;
    tokensIn += Number(s?.tokensIn) || 0;
    tokensOut += Number(s?.tokensOut) || 0;
  }
  return { cost, tokensIn, tokensOut };
}

export const NODE_STATUSES = Object.freeze(['pending', 'running', 'completed', 'failed', 'skipped']);

// "{n} {status}" per status above 0, in the statuses' order.
export function statusCounts(nodes, states) {
  const counts = Object.fromEntries(NODE_STATUSES.map((s) => [s, 0]));
  for (const n of nodes) {
    const status = states[n.id]?.status;
    if (status in counts) counts[status] += 1;
  }
  return NODE_STATUSES.filter((s) => counts[s] > 0).map((s) => ({ status: s, text: `${counts[s]} ${s}` }));
}

export function capitalised(text) {
  const s = String(text ?? '');
  return s ? s[0].toUpperCase() + s.slice(1) : s;
}

// Seconds to `digits` decimals and "s", or "" at 0 or less.
export function secondsText(ms, digits = 2) {
  const n = Number(ms);
  if (!Number.isFinite(n) || n <= 0) return '';
  return `${(n / 1000).toFixed(digits)}s`;
}

// The runs newest first by creation time (compared as text).
export function newestFirst(runs) {
  return [...runs].sort((a, b) => {
    const x = String(a?.created_at ?? '');
    const y = String(b?.created_at ?? '');
    return x < y ? 1 : x > y ? -1 : 0;
  });
}

// A history row's texts: the creation time, the status, and the line of
// duration, cost and tokens ("—" when there is none of them).
export function historyRow(run, locale) {
  let when = '\u2014';
  if (run.created_at) {
    const t = Date.parse(run.created_at);
    when = Number.isNaN(t)
      ? String(run.created_at)
      : new Date(t).toLocaleString(locale, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
  }
  const parts = [];
  const start = Date.parse(run.started_at ?? '');
  const end = Date.parse(run.completed_at ?? '');
  if (!Number.isNaN(start) && !Number.isNaN(end) && end - start > 0) parts.push(secondsText(end - start, 1));
  const cost = costText(run.total_cost_usd);
  if (cost) parts.push(cost);
  const tokens = tokensText(run.total_tokens_in, run.total_tokens_out);
  if (tokens) parts.push(tokens);
  return { when, status: capitalised(run.status), line: parts.length ? parts.join('  \u00b7  ') : '\u2014' };
}

// The nodes of a past run: its snapshot's nodes, else one per result.
export function runNodes(run, results) {
  const snap = run?.flow_snapshot?.nodes;
  if (Array.isArray(snap) && snap.length > 0) {
    return snap.map((n) => ({ id: n.id, label: n.label || n.node_key || n.id, node_key: n.node_key ?? '' }));
  }
  return (Array.isArray(results) ? results : []).map((r) => ({
    id: r.node_id,
    label: r.node_key ?? r.node_id,
    node_key: r.node_key ?? '',
  }));
}
