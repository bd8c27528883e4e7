// The inspector's Queue tab, apart from the page: the flow's queue source and
// filter, the query, an item's group, and the reading of the answer.

import { isObject } from './model.mjs';

// The first source node fed by the work queue, and its filter.
export function queueSource(nodes, configs) {
  for (const n of nodes) {
    const config = configs[n.id] ?? {};
    if ((n.data?.node_type ?? n.node_type) !== 'source') continue;
    const todo = isObject(config.todo) ? config.todo : null;
    if (config.mode !== 'todo' && !todo) continue;
    const t = todo ?? {};
    const filter = {};
    if (typeof t.lane === 'string') filter.lane = t.lane;
    if (typeof t.kind === 'string') filter.kind = t.kind;
    if (t.mine === true) filter.mine = true;
    if (t.blocking === true) filter.blocking = true;
    if (typeof t.limit === 'number') filter.limit = t.limit;
    return { nodeId: n.id, filter };
  }
  return null;
}

// The query: lane, kind, mine, blocking and limit, each only when set.
export function queueQuery(filter) {
  const q = new URLSearchParams();
  if (filter.lane != null) q.append('lane', filter.lane);
  if (filter.kind != null) q.append('kind', filter.kind);
  if (filter.mine) q.append('mine', 'true');
  if (filter.blocking) q.append('blocking', 'true');
  if (filter.limit != null) q.append('limit', String(filter.limit));
  return q.toString();
}

// The filter as the head shows it.
export function filterText(filter) {
  const parts = [];
  if (filter.lane != null) parts.push(`lane=${filter.lane}`);
  if (filter.kind != null) parts.push(`kind=${filter.kind}`);
  if (filter.mine) parts.push('mine');
  if (filter.blocking) parts.push('blocking');
  if (filter.limit != null) parts.push(`limit=${filter.limit}`);
  return parts.map((p) => `  \u00b7  ${p}`).join('');
}

// An item's group: pending, claimed or done.
export function queueGroup(item) {
  if (['pending', 'claimed', 'done'].includes(item.queue_state)) return item.queue_state;
  const status = String(item.status ?? '')
    .trim()
    .toLowerCase();
  if (status === 'done' || status === 'completed') return 'done';
  if (item.claim_active === true) return 'claimed';
  return 'pending';
}

const KINDS = ['unconfigured', 'auth', 'http', 'config'];

// The queue answer read: {ok, source, counts, items} or {ok: false, kind, text}.
export function readQueue({ base, filter, status, statusText, body, sendError }) {
  if (sendError) {
    return {
      ok: false,
      kind: 'transport',
      text:
        `could not reach the tessaline daemon at ${base} \u2014 start the daemon (or correct ` +
        `localStorage.tessaline-rest-base) and retry: ${sendError}`,
    };
  }
  if (status < 200 || status >= 300) {
    const error = isObject(body) && isObject(body.error) ? body.error : null;
    const kind = error && KINDS.includes(error.kind) ? error.kind : 'http';
    const message = error && typeof error.message === 'string' && error.message.trim() ? error.message : null;
    return {
      ok: false,
      kind,
      text:
        message ??
        `the flow queue endpoint at ${base} answered ${status} ${statusText} with no typed error body \u2014 check ` +
          'the tessaline daemon log for /api/flow-todos',
    };
  }
  if (!isObject(body) || !Array.isArray(body.items)) {
    return {
      ok: false,
      kind: 'http',
      text:
        `the flow queue endpoint at ${base} answered 200 with a body that is not {source,counts,items} \u2014 check ` +
        'the tessaline daemon version (this UI needs the S7 route)',
    };
  }
  return {
    ok: true,
    source: isObject(body.source) ? body.source : { base_url: base, filter },
    counts: isObject(body.counts) ? body.counts : {},
    items: body.items,
  };
}
