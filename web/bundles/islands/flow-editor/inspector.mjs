// The inspector right of the canvas: five tabs (Properties, Output, History,
// Trace, Queue). Properties edits the selected node; Output shows the live
// run's node states and artifacts; History lists and opens past runs;
// Trace draws a run's timeline (trace_panel.mjs); Queue reads the work queue.
import { createElement as h, useEffect, useRef, useState } from 'react';

import { BIN, drawIcon } from './icons.mjs';
import {
  capitalised,
  costText,
  drawnArtifact,
  historyRow,
  imageSource,
  newestFirst,
  runNodes,
  secondsText,
  statusCounts,
  toArtifacts,
  tokensText,
  totals,
} from './artifacts.mjs';
import { NODE_STATUS_COLOURS, RUN_STATUS_COLOURS, THEME } from './catalogue.mjs';
import { flowPageHref, statesOfResults } from './model.mjs';
import { filterText, queueGroup, queueQuery, queueSource, readQueue } from './queue.mjs';
import { TracePanel } from './trace_panel.mjs';

const TABS = [
  ['properties', 'Properties'],
  ['output', 'Output'],
  ['history', 'History'],
  ['trace', 'Trace'],
  ['queue', 'Queue'],
];

export function Inspector(props) {
  const { width, tab, setTab } = props;
  return h(
    'aside',
    { className: 'tfe-inspector', 'data-flow-inspector': '', style: { width } },
    h(
      'div',
      { className: 'tfe-tabs', role: 'tablist' },
      TABS.map(([key, label]) =>
        h(
          'button',
          {
            key,
            type: 'button',
            role: 'tab',
            className: 'tfe-tab',
            'aria-selected': tab === key,
            'data-inspector-tab': key,
            'data-active': String(tab === key),
            onClick: () => setTab(key),
          },
          label,
        ),
      ),
    ),
    h(
      'div',
      { className: 'tfe-inspector__body' },
      tab === 'properties' ? h(PropertiesPanel, props) : null,
      tab === 'output'
        ? h(OutputPanel, {
            nodes: props.nodes.map((n) => ({ id: n.id, label: n.data?.label, node_key: n.data?.node_key })),
            states: props.nodeStates,
            run: props.run,
            selectedId: props.selectedId,
          })
        : null,
      tab === 'history' ? h(HistoryPanel, props) : null,
      tab === 'trace' ? h(TracePanel, props) : null,
      tab === 'queue' ? h(QueuePanel, props) : null,
    ),
  );
}

// ---- Properties ------------------------------------------------------------

const text = (key, label, hint, extra = {}) => ({ kind: 'text', key, label, hint, ...extra });
const area = (key, label, hint, rows, extra = {}) => ({ kind: 'area', key, label, hint, rows, ...extra });
const choice = (key, label, hint, options, extra = {}) => ({ kind: 'choice', key, label, hint, options, ...extra });
const number = (key, label, hint, extra = {}) => ({ kind: 'number', key, label, hint, ...extra });

const MODEL_FORM = [
  area('prompt', 'Prompt', null, 4, { keepEmpty: true }),
  text('model', 'Model', 'Optional override'),
  text('channel', 'Channel', null),
  choice('session_strategy', 'Session strategy', 'fresh = close after turn', [
    ['fresh', 'fresh \u2014 new session, closed after the turn'],
    ['reuse', "reuse \u2014 keep the channel's session open"],
  ]),
  number('timeout_secs', 'Timeout (secs)', 'Default 300', { min: 1, placeholder: '300' }),
  number('max_cost_usd', 'Max cost (USD)', 'Optional budget cap', { min: 0, step: 0.01, placeholder: 'unlimited' }),
];

// The kind forms: the fields each kind's config is edited with.
const FORMS = {
  agent: MODEL_FORM,
  prompt: MODEL_FORM,
  harness: [
    text('harness', 'Harness', 'Default claude-code', { placeholder: 'claude-code' }),
    text('model', 'Model', 'Optional override'),
    choice('scope', 'Scope', 'ephemeral = close after run', [
      ['ephemeral', 'ephemeral'],
      ['persistent', 'persistent'],
    ]),
    choice('sandbox', 'Sandbox', 'where the session runs', [
      ['shared-run', 'shared-run'],
      ['worktree', 'worktree'],
      ['persistent', 'persistent'],
    ]),
    text('channel', 'Channel', 'Optional'),
    area('system_prompt', 'System prompt', 'Optional', 4),
    { kind: 'check', key: 'worktree', label: 'Worktree' },
  ],
  api_call: [text('tool', 'Tool name', null, { keepEmpty: true }), text('url', 'URL (for http calls)', null)],
  gate: [text('mode', 'Mode', 'predicate | llm', { placeholder: 'predicate', shown: 'predicate' }), area('criteria', 'Criteria', null, 3)],
  router: [
    choice('mode', 'Mode', 'predicate | agent', [
      ['predicate', 'predicate'],
      ['agent', 'agent'],
    ]),
    area('routes', 'Routes', 'One label per line. Tag each outgoing edge with a label; routes[0] is the default.', 4, {
      lines: true,
      emptyList: true,
      placeholder: 'standard\npremium',
    }),
    area('prompt', 'Prompt', 'Rendered to pick a route (synthetic for now \u2192 default route)', 3, { when: (c) => c.mode === 'agent' }),
    text('model', 'Model', 'Optional', { when: (c) => c.mode === 'agent' }),
    area('expression', 'Expression', 'e.g. {{input}} == "premium" \u2014 matched route runs; no match \u2192 routes[0]', 2, {
      mono: true,
      placeholder: '{{input}} == "premium"',
      when: (c) => c.mode !== 'agent',
    }),
  ],
  judge: [
    area('rubric', 'Rubric', 'The criteria the judge applies. Default: pick the best overall.', 4, {
      placeholder: 'Prefer the answer that is correct, concise, and cites its sources.',
    }),
    choice(
      'strategy',
      'Strategy',
      'pick = name a winner \u00b7 score = 0-10 each \u00b7 vote = N independent judges, majority \u00b7 rank = score + full ordering',
      [
        ['pick', 'pick'],
        ['score', 'score'],
        ['vote', 'vote'],
        ['rank', 'rank'],
      ],
    ),
    number('votes', 'Votes', 'Independent judge sessions (default 3)', { min: 1, when: (c) => c.strategy === 'vote' }),
    text('model', 'Model', 'Optional judge model override'),
    area(
      'candidate_keys',
      'Candidate keys',
      'Optional labels, one per line, matched to inputs by position. Default: the upstream node keys.',
      3,
      { lines: true, mono: true, placeholder: 'gpt_answer\nclaude_answer' },
    ),
    number('timeout_secs', 'Timeout (s)', 'Per judge call; default 300', { min: 1 }),
  ],
  subflow: [{ kind: 'flow', key: 'flow_id', label: 'Sub-flow', hint: 'Flow to run; its input feeds the child' }, text('input_var', 'Input variable', 'Default "input"', { placeholder: 'input' })],
  source: [text('variable', 'Variable name', null), area('content', 'Inline content', null, 3)],
  output: [text('format', 'Format', 'text | json | markdown')],
  continuation: [text('channel', 'Channel', 'Existing tessaline session channel', { keepEmpty: true })],
};

// The config with one key set, or removed.
function merged(config, key, value) {
  const out = { ...config };
  if (value === undefined) delete out[key];
  else out[key] = value;
  return out;
}

function Field({ label, hint, children }) {
  return h(
    'label',
    { className: 'tfe-field' },
    h('span', { className: 'tfe-field__label' }, label),
    children,
    hint ? h('span', { className: 'tfe-field__hint' }, hint) : null,
  );
}

function KindField({ field, config, onConfig, api }) {
  const value = config[field.key];
  const set = (v) => onConfig(merged(config, field.key, v));
  const dataAttrs = { 'data-config-key': field.key };
  if (field.kind === 'text' || field.kind === 'area') {
    let shown = typeof value === 'string' ? value : value == null ? (field.shown ?? '') : String(value);
    if (field.lines) shown = Array.isArray(value) ? value.join('\n') : '';
    const onChange = (e) => {
      const v = e.target.value;
      if (field.lines) {
        const list = v
          .split('\n')
          .map((l) => l.trim())
          .filter(Boolean);
        set(list.length || field.emptyList ? list : undefined);
      } else set(v === '' && !field.keepEmpty ? undefined : v);
    };
    const control =
      field.kind === 'text'
        ? h('input', { ...dataAttrs, className: 'tfe-input', value: shown, placeholder: field.placeholder, onChange })
        : h('textarea', {
            ...dataAttrs,
            className: `tfe-input${field.mono ? ' tfe-mono' : ''}`,
            rows: field.rows,
            value: shown,
            placeholder: field.placeholder,
            onChange,
          });
    return h(Field, field, control);
  }
  if (field.kind === 'number') {
    const shown = typeof value === 'number' && Number.isFinite(value) ? String(value) : '';
    return h(
      Field,
      field,
      h('input', {
        ...dataAttrs,
        className: 'tfe-input',
        type: 'number',
        min: field.min,
        step: field.step,
        placeholder: field.placeholder,
        value: shown,
        onChange: (e) => {
          const n = e.target.value === '' ? undefined : Number(e.target.value);
          set(n === undefined || Number.isFinite(n) ? n : undefined);
        },
      }),
    );
  }
  if (field.kind === 'choice') {
    return h(
      Field,
      field,
      h(
        'select',
        { ...dataAttrs, className: 'tfe-input', value: typeof value === 'string' ? value : field.options[0][0], onChange: (e) => set(e.target.value) },
        field.options.map(([v, l]) => h('option', { key: v, value: v }, l)),
      ),
    );
  }
  if (field.kind === 'check') {
    return h(
      'label',
      { className: 'tfe-field tfe-field--check' },
      h('input', { ...dataAttrs, type: 'checkbox', checked: value === true, onChange: (e) => set(e.target.checked) }),
      h('span', { className: 'tfe-field__label' }, field.label),
    );
  }
  if (field.kind === 'flow') return h(FlowPicker, { field, value, set, api });
  return null;
}

// The sub-flow picker: the machine's flows, searched by name or id.
function FlowPicker({ field, value, set, api }) {
  const [flows, setFlows] = useState(null);
  const [failed, setFailed] = useState(false);
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  useEffect(() => {
    let live = true;
    api.listFlows().then(
      (list) => live && setFlows(list.map((r) => r.flow ?? r).filter((f) => f && f.id)),
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, [api]);
  const chosen = typeof value === 'string' ? value : '';
  if (failed) {
    return h(
      Field,
      { label: 'Flow id', hint: 'UUID of the sub-flow (flow list unavailable)' },
      h('input', { className: 'tfe-input tfe-mono', 'data-config-key': field.key, value: chosen, onChange: (e) => set(e.target.value) }),
    );
  }
  const loading = flows === null;
  const current = flows?.find((f) => f.id === chosen);
  const shown = open ? query : current ? `${current.name} (${current.id.slice(0, 8)})` : chosen;
  const q = query.toLowerCase();
  const matches = (flows ?? []).filter((f) => String(f.name ?? '').toLowerCase().includes(q) || String(f.id ?? '').toLowerCase().includes(q));
  const placeholder = loading ? 'Loading flows\u2026' : flows.length === 0 ? 'No flows available' : 'Search flows\u2026';
  return h(
    Field,
    field,
    h('input', {
      className: 'tfe-input',
      'data-flow-picker': '',
      disabled: loading,
      placeholder,
      value: shown,
      onFocus: () => {
        setQuery('');
        setOpen(true);
      },
      onChange: (e) => setQuery(e.target.value),
      onKeyDown: (e) => e.key === 'Escape' && setOpen(false),
      onBlur: () => setTimeout(() => setOpen(false), 150),
    }),
    open
      ? h(
          'div',
          { className: 'tfe-picker' },
          matches.length === 0
            ? h('div', { className: 'tfe-note' }, 'No matches')
            : matches.map((f) =>
                h(
                  'button',
                  {
                    key: f.id,
                    type: 'button',
                    className: `tfe-picker__item${f.id === chosen ? ' tfe-picker__item--chosen' : ''}`,
                    onMouseDown: (e) => e.preventDefault(),
                    onClick: () => {
                      set(f.id);
                      setOpen(false);
                    },
                  },
                  h('span', null, f.name),
                  h('span', { className: 'tfe-mono tfe-dim' }, f.id.slice(0, 8)),
                ),
              ),
        )
      : null,
    chosen
      ? h(
          'a',
          // The flow's own page, under this page's link base.
          { href: flowPageHref(chosen), target: '_blank', rel: 'noopener', 'data-open-flow': '' },
          'Open flow \u2197',
        )
      : null,
  );
}

// A JSON text area that keeps the person's text while typing.
function SchemaField({ label, hint, value, onValue, note }) {
  const [draft, setDraft] = useState(value === undefined ? '' : JSON.stringify(value, null, 2));
  const [error, setError] = useState('');
  return h(
    Field,
    { label, hint },
    h('textarea', {
      className: `tfe-input tfe-mono${error ? ' tfe-input--bad' : ''}`,
      rows: 5,
      placeholder: '{\n  "type": "object",\n  "required": ["x"]\n}',
      value: draft,
      'data-schema': label,
      onChange: (e) => {
        const t = e.target.value;
        setDraft(t);
        if (t.trim() === '') {
          setError('');
          onValue(undefined);
          return;
        }
        try {
          const parsed = JSON.parse(t);
          setError('');
          onValue(parsed);
        } catch (err) {
          setError(`Invalid JSON: ${err.message}`);
        }
      },
    }),
    error ? h('span', { className: 'tfe-field__error' }, error) : null,
    note ? h('span', { className: 'tfe-field__hint' }, note) : null,
  );
}

function ConfigJson({ config, onConfig }) {
  const [draft, setDraft] = useState(JSON.stringify(config, null, 2));
  return h(
    Field,
    { label: 'Config (JSON)' },
    h('textarea', {
      className: 'tfe-input tfe-mono',
      rows: 8,
      value: draft,
      'data-config-json': '',
      onChange: (e) => {
        setDraft(e.target.value);
        try {
          const parsed = JSON.parse(e.target.value);
          if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) onConfig(parsed);
        } catch {
          // Text that does not parse changes nothing.
        }
      },
    }),
  );
}

function PropertiesPanel({ node, config, nodeType, onChange, onDelete, api }) {
  if (!node) {
    return h('div', { 'data-flow-property-panel': '' }, h('p', { className: 'tfe-note' }, 'Select a node to edit its properties.'));
  }
  const onConfig = (c) => onChange({ config: c });
  const form = FORMS[nodeType];
  const modelKind = nodeType === 'agent' || nodeType === 'prompt';
  return h(
    'div',
    { 'data-flow-property-panel': '', key: node.id },
    h('h3', { className: 'tfe-panel__heading' }, `Properties \u00b7 ${nodeType}`),
    h(Field, { label: 'Label' }, h('input', { className: 'tfe-input', 'data-prop': 'label', value: node.data?.label ?? '', onChange: (e) => onChange({ label: e.target.value }) })),
    h(
      Field,
      { label: 'Node key', hint: 'Stable name; referenced by {{node_key.field}}' },
      h('input', { className: 'tfe-input tfe-mono', 'data-prop': 'node_key', value: node.data?.node_key ?? '', onChange: (e) => onChange({ node_key: e.target.value }) }),
    ),
    form
      ? form.filter((f) => !f.when || f.when(config)).map((f) => h(KindField, { key: f.key, field: f, config, onConfig, api }))
      : h(ConfigJson, { config, onConfig }),
    h('h4', { className: 'tfe-panel__sub' }, 'Ports / schema'),
    h(SchemaField, {
      label: 'Input schema',
      hint: 'What this node expects from upstream',
      value: config.input_schema,
      onValue: (v) => onConfig(merged(config, 'input_schema', v)),
    }),
    h(SchemaField, {
      label: 'Output schema',
      hint: 'What this node emits',
      value: config.output_schema,
      onValue: (v) => onConfig(merged(config, 'output_schema', v)),
      note: modelKind ? 'Runtime-enforced: output must conform or the node retries/fails.' : null,
    }),
    modelKind
      ? h(KindField, {
          field: number('output_retries', 'Output retries', 'Extra attempts to satisfy the schema (default 2)', { min: 0, placeholder: '2' }),
          config,
          onConfig,
          api,
        })
      : null,
    h('button', { type: 'button', className: 'tfe-button tfe-button--danger', 'data-delete-node': '', onClick: onDelete }, 'Delete node'),
  );
}

// ---- Output ----------------------------------------------------------------

function figures(state) {
  return [costText(state.costUsd ?? state.cost), tokensText(state.tokensIn, state.tokensOut)].filter(Boolean).join(' \u00b7 ');
}

export function OutputPanel({ nodes, states, run, selectedId, readOnly }) {
  const sums = totals(states);
  const sumText = [costText(sums.cost), tokensText(sums.tokensIn, sums.tokensOut)].filter(Boolean).join(' \u00b7 ');
  return h(
    'div',
    { 'data-flow-output-panel': '' },
    h(
      'div',
      { className: 'tfe-panel__head' },
      run
        ? h('span', null, h('span', { className: 'tfe-mono' }, String(run.id ?? '').slice(0, 8)), ` \u00b7 ${capitalised(run.status)}`)
        : h('span', null, 'No run yet'),
      h('span', { className: 'tfe-dim', 'data-output-totals': '' }, sumText),
    ),
    run
      ? h(
          'div',
          { className: 'tfe-counts' },
          statusCounts(nodes, states).map((c) =>
            h('span', { key: c.status, style: { color: NODE_STATUS_COLOURS[c.status] }, 'data-count': c.status }, c.text),
          ),
        )
      : null,
    nodes.length === 0
      ? h('p', { className: 'tfe-note' }, 'No nodes to show.')
      : !run && !readOnly
        ? h('p', { className: 'tfe-note' }, 'Run the flow to see node output here.')
        : nodes.map((n) => h(OutputRow, { key: n.id, node: n, state: states[n.id] ?? {}, selected: n.id === selectedId })),
  );
}

function OutputRow({ node, state, selected }) {
  const [open, setOpen] = useState(selected || state.status === 'failed');
  const ref = useRef(null);
  useEffect(() => {
    if (selected) {
      setOpen(true);
      ref.current?.scrollIntoView?.({ block: 'nearest' });
    }
  }, [selected]);
  useEffect(() => {
    if (state.status === 'failed') setOpen(true);
  }, [state.status]);
  const artifacts = toArtifacts(state.output);
  const duration = secondsText(state.durationMs);
  let empty = null;
  if (artifacts.length === 0 && !state.error) {
    empty = state.status === 'completed' ? 'No output.' : state.status ? 'Waiting\u2026' : 'Not run.';
  }
  return h(
    'div',
    {
      ref,
      className: 'tfe-output-row',
      'data-output-row': '',
      'data-node-key': node.node_key ?? '',
      'data-status': state.status ?? 'idle',
      'data-selected': String(Boolean(selected)),
    },
    h(
      'button',
      { type: 'button', className: 'tfe-output-row__head', 'aria-expanded': open, onClick: () => setOpen(!open) },
      h('span', null, open ? '\u25be' : '\u25b8'),
      h('span', { className: 'tfe-dot', style: { background: NODE_STATUS_COLOURS[state.status] ?? THEME.textDisabled } }),
      h(
        'span',
        { className: 'tfe-output-row__name' },
        h('span', null, node.label || node.node_key),
        h('span', { className: 'tfe-mono tfe-dim' }, node.node_key),
      ),
      h('span', { className: 'tfe-dim' }, state.status ? capitalised(state.status) : '\u2014', duration ? ` ${duration}` : ''),
    ),
    open
      ? h(
          'div',
          { className: 'tfe-output-row__body' },
          figures(state) ? h('div', { className: 'tfe-dim' }, figures(state)) : null,
          state.error ? h('pre', { className: 'tfe-box tfe-box--danger' }, String(state.error)) : null,
          artifacts.map((a, i) => h(Artifact, { key: i, artifact: drawnArtifact(a) })),
          empty ? h('p', { className: 'tfe-note' }, empty) : null,
        )
      : null,
  );
}

function Artifact({ artifact: a }) {
  const title = a.title ? h('div', { className: 'tfe-artifact__title' }, a.title) : null;
  const wrap = (...children) => h('div', { className: 'tfe-artifact', 'data-artifact': a.type }, title, ...children);
  switch (a.type) {
    case 'text':
      return wrap(h('pre', { className: 'tfe-box' }, String(a.text ?? '')));
    case 'json':
      return wrap(h('pre', { className: 'tfe-box tfe-mono' }, JSON.stringify(a.value, null, 2)));
    case 'markdown':
      return wrap(h('pre', { className: 'tfe-box tfe-box--prose' }, String(a.markdown ?? '')));
    case 'code':
      return h(
        'div',
        { className: 'tfe-artifact', 'data-artifact': 'code' },
        h('div', { className: 'tfe-artifact__title' }, a.title ?? '', a.language ? h('span', { className: 'tfe-dim' }, ` ${a.language}`) : null),
        h('pre', { className: 'tfe-box tfe-mono' }, String(a.code ?? '')),
      );
    case 'table': {
      const columns = Array.isArray(a.columns) ? a.columns : [];
      const rows = Array.isArray(a.rows) ? a.rows : [];
      return wrap(
        h(
          'div',
          { className: 'tfe-table' },
          h(
            'table',
            null,
            h('thead', null, h('tr', null, columns.map((c, i) => h('th', { key: i }, String(c))))),
            h(
              'tbody',
              null,
              rows.map((r, i) =>
                h('tr', { key: i }, (Array.isArray(r) ? r : [r]).map((cell, j) => h('td', { key: j }, cell == null ? '' : typeof cell === 'object' ? JSON.stringify(cell) : String(cell)))),
              ),
            ),
          ),
        ),
      );
    }
    case 'image': {
      // Pictures load only from this page's origin or a data: address.
      const src = imageSource(a, typeof location !== 'undefined' ? location.href : 'http://127.0.0.1/');
      return src ? wrap(h('img', { className: 'tfe-image', src, alt: a.alt || a.title || 'artifact' })) : wrap(null);
    }
    case 'link':
      return typeof a.href === 'string' && a.href
        ? wrap(h('a', { href: a.href, target: '_blank', rel: 'noopener noreferrer' }, a.label || a.href))
        : wrap(null);
    case 'html':
      return wrap(
        h('iframe', {
          className: 'tfe-frame',
          // Every sandbox restriction on: no scripts, no forms, no navigation.
          sandbox: '',
          srcDoc: String(a.html ?? ''),
          title: a.title || 'artifact-html',
        }),
      );
    default:
      return wrap(h('pre', { className: 'tfe-box tfe-mono' }, JSON.stringify(a, null, 2)));
  }
}

// ---- History ---------------------------------------------------------------

function HistoryPanel({ api, flowId, historyTick, run, openTrace }) {
  const [runs, setRuns] = useState([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const [refresh, setRefresh] = useState(0);
  const [openRun, setOpenRun] = useState(null);
  const [confirm, setConfirm] = useState(null);
  useEffect(() => {
    let live = true;
    setLoading(true);
    api.listRuns(flowId).then(
      (list) => {
        if (!live) return;
        setRuns(newestFirst(list));
        setError('');
        setLoading(false);
      },
      (e) => {
        if (!live) return;
        setError(e.message);
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, [api, flowId, historyTick, refresh]);
  if (openRun) return h(PastRun, { api, runId: openRun, back: () => setOpenRun(null) });
  const locale = typeof navigator !== 'undefined' ? navigator.language : undefined;
  return h(
    'div',
    { 'data-flow-history': '' },
    h(
      'div',
      { className: 'tfe-panel__head' },
      h('strong', null, 'Run history'),
      h('button', { type: 'button', className: 'tfe-icon', title: 'Refresh', onClick: () => setRefresh((r) => r + 1) }, '\u21bb'),
    ),
    error ? h('p', { className: 'tfe-error' }, error) : null,
    runs.length === 0 ? h('p', { className: 'tfe-note' }, loading ? 'Loading\u2026' : 'No runs yet.') : null,
    runs.map((r) => {
      const row = historyRow(r, locale);
      return h(
        'div',
        {
          key: r.id,
          className: `tfe-history-row${run && run.id === r.id ? ' tfe-history-row--live' : ''}`,
          'data-history-run': r.id,
        },
        h(
          'button',
          { type: 'button', className: 'tfe-history-row__main', onClick: () => setOpenRun(r.id) },
          h(
            'span',
            { className: 'tfe-history-row__top' },
            h('span', { className: 'tfe-dot', style: { background: RUN_STATUS_COLOURS[r.status] ?? THEME.textDim } }),
            h('span', null, row.when),
            h('span', null, row.status),
          ),
          h('span', { className: 'tfe-dim' }, row.line),
        ),
        h('button', { type: 'button', className: 'tfe-button', title: 'Open trace', 'data-history-trace': r.id, onClick: () => openTrace(r.id) }, 'Trace'),
        confirm === r.id
          ? h(
              'span',
              null,
              h(
                'button',
                {
                  type: 'button',
                  className: 'tfe-button tfe-button--danger',
                  onClick: async () => {
                    try {
                      await api.deleteRun(r.id);
                      setRuns((rs) => rs.filter((x) => x.id !== r.id));
                      if (openRun === r.id) setOpenRun(null);
                    } catch (e) {
                      setError(e.message);
                    }
                    setConfirm(null);
                  },
                },
                'Delete',
              ),
              h('button', { type: 'button', className: 'tfe-button', onClick: () => setConfirm(null) }, 'Cancel'),
            )
          : h(
              'button',
              { type: 'button', className: 'tfe-icon', title: 'Delete run', 'aria-label': 'Delete run', onClick: () => setConfirm(r.id) },
              drawIcon(h, BIN),
            ),
      );
    }),
  );
}

function PastRun({ api, runId, back }) {
  const [read, setRead] = useState(null);
  const [error, setError] = useState('');
  useEffect(() => {
    let live = true;
    api.readRun(runId).then(
      (r) => live && setRead(r),
      (e) => live && setError(e.message || 'Could not load run.'),
    );
    return () => {
      live = false;
    };
  }, [api, runId]);
  return h(
    'div',
    { 'data-history-open': runId },
    h(
      'div',
      { className: 'tfe-panel__head' },
      h('button', { type: 'button', className: 'tfe-button', onClick: back }, '\u2190 All runs'),
      h('span', { className: 'tfe-mono' }, runId.slice(0, 8)),
    ),
    error
      ? h('p', { className: 'tfe-error' }, error)
      : !read
        ? h('p', { className: 'tfe-note' }, 'Loading run\u2026')
        : h(OutputPanel, {
            nodes: runNodes(read.run, read.node_results),
            states: statesOfResults(read.node_results),
            run: read.run ?? { id: runId },
            readOnly: true,
          }),
  );
}

// ---- Queue -----------------------------------------------------------------

const GROUPS = [
  ['pending', 'Pending', THEME.textMuted],
  ['claimed', 'Claimed', THEME.info],
  ['done', 'Done', THEME.success],
];

function QueuePanel({ api, nodes, configs, historyTick, openTrace }) {
  const source = queueSource(nodes, configs);
  const filter = source?.filter ?? {};
  const query = queueQuery(filter);
  const [state, setState] = useState({ status: 'loading' });
  const [refresh, setRefresh] = useState(0);
  useEffect(() => {
    let live = true;
    api.queue(query).then((answer) => {
      if (!live) return;
      const read = readQueue({ base: api.base, filter, ...answer });
      setState(read.ok ? { status: 'ready', ...read } : { status: 'failed', ...read });
    });
    return () => {
      live = false;
    };
    // The filter is read through its query.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [api, query, historyTick, refresh]);
  const again = () => setRefresh((r) => r + 1);
  const head = h(
    'div',
    { className: 'tfe-panel__head' },
    h('strong', null, 'Factory queue'),
    h('button', { type: 'button', className: 'tfe-button', title: 'Refresh queue', 'aria-label': 'Refresh queue', 'data-queue-refresh': '', onClick: again }, '\u21bb'),
  );
  const note = source
    ? null
    : h(
        'p',
        { className: 'tfe-note' },
        'No ',
        h('code', null, 'source'),
        ' node in this flow claims work items \u2014 set its ',
        h('code', null, 'mode'),
        ' to ',
        h('code', null, 'todo'),
        ' to feed runs from this queue.',
      );
  let body;
  if (state.status === 'loading') {
    body = h(
      'div',
      { 'data-queue-state': 'loading', 'aria-live': 'polite', 'aria-label': 'Loading the factory queue' },
      [0, 1, 2].map((i) => h('div', { key: i, className: 'tfe-placeholder' })),
      h('p', { className: 'tfe-note' }, 'Loading queue\u2026'),
    );
  } else if (state.status === 'failed') {
    const off = state.kind === 'unconfigured';
    body = h(
      'div',
      { 'data-queue-state': off ? 'off' : 'error', className: off ? 'tfe-box' : 'tfe-box tfe-box--danger' },
      h('strong', null, off ? 'The factory queue is off.' : `Queue unavailable (${state.kind})`),
      h('p', null, state.text),
      h('button', { type: 'button', className: off ? 'tfe-button' : 'tfe-button tfe-button--danger', onClick: again }, off ? 'Check again' : 'Retry'),
    );
  } else if (state.items.length === 0) {
    body = h(
      'p',
      { className: 'tfe-note', 'data-queue-state': 'empty' },
      'The queue is empty \u2014 nothing pending, claimed or done. A run started now would fail fast with \u201cqueue empty\u201d rather than hang.',
    );
  } else {
    body = h(
      'div',
      { 'data-queue-state': 'ready' },
      h('div', { className: 'tfe-dim tfe-mono' }, String(state.source?.base_url ?? ''), filterText(filter)),
      GROUPS.map(([key, label, colour]) => {
        const items = state.items.filter((i) => queueGroup(i) === key);
        return h(
          'div',
          { key, className: 'tfe-queue-group', 'data-queue-group': key },
          h('div', { className: 'tfe-queue-group__head' }, h('span', { className: 'tfe-dot', style: { background: colour } }), `${label} ${items.length}`),
          items.length === 0
            ? h('p', { className: 'tfe-note' }, 'none')
            : items.map((item) =>
                h(
                  'div',
                  { key: item.id, className: 'tfe-queue-item', 'data-queue-item': item.id },
                  h('div', null, item.title || '(untitled work item)'),
                  h(
                    'div',
                    { className: 'tfe-chips' },
                    item.lane ? h('span', { className: 'tfe-chip' }, item.lane) : null,
                    item.kind ? h('span', { className: 'tfe-chip' }, item.kind) : null,
                    h('span', { className: 'tfe-mono tfe-dim' }, String(item.id).slice(0, 8)),
                    item.run_status ? h('span', { className: 'tfe-dim' }, `run ${item.run_status}`) : null,
                  ),
                  item.run_id
                    ? h(
                        'button',
                        {
                          type: 'button',
                          className: 'tfe-button',
                          title: `Open the trace of run ${item.run_id}`,
                          'aria-label': `Open the trace of the run that claimed ${item.title || item.id}`,
                          'data-queue-trace': item.run_id,
                          onClick: () => openTrace(item.run_id),
                        },
                        'Trace',
                      )
                    : key === 'claimed'
                      ? h('span', { className: 'tfe-dim' }, 'no run here')
                      : null,
                ),
              ),
        );
      }),
    );
  }
  return h('div', { 'data-flow-queue': '' }, head, note, body);
}
