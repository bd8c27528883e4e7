// The inspector's Trace tab: a live or past run as lanes of bars on a time
// axis, with the run's events as ticks and a detail box for the chosen bar.
// The arithmetic is trace.mjs's.
import { createElement as h, useEffect, useState } from 'react';

import { capitalised } from './artifacts.mjs';
import { NODE_STATUS_COLOURS, THEME, tint } from './catalogue.mjs';
import {
  agentColour,
  axisLabels,
  barTooltip,
  historyItems,
  lanesOf,
  liveItems,
  tickPlace,
  ticksOf,
  timeSpan,
  traceMode,
} from './trace.mjs';

const TICK_COLOURS = {
  node_started: THEME.info,
  node_completed: THEME.success,
  node_failed: THEME.danger,
  node_skipped: THEME.textMuted,
};
const LABEL_COLUMN = 88;

export function TracePanel({ api, traceRunId, run, nodes, configs, nodeStates, events, closeTrace }) {
  const mode = traceMode(traceRunId, run?.id);
  const [roster, setRoster] = useState({ state: 'pending', colours: {}, error: '' });
  const [past, setPast] = useState({ loading: false, error: '', read: null, events: [], eventsError: '' });
  const [now, setNow] = useState(() => Date.now());
  const [chosen, setChosen] = useState(null);

  useEffect(() => {
    let live = true;
    api.listAgents().then(
      (agents) => {
        if (!live) return;
        const colours = {};
        for (const a of agents) if (a && typeof a.name === 'string') colours[a.name] = a.color;
        setRoster({ state: 'loaded', colours, error: '' });
      },
      (e) => live && setRoster({ state: 'error', colours: {}, error: e.message }),
    );
    return () => {
      live = false;
    };
  }, [api]);

  useEffect(() => {
    if (mode !== 'history') return undefined;
    let live = true;
    setPast({ loading: true, error: '', read: null, events: [], eventsError: '' });
    setChosen(null);
    (async () => {
      let read;
      try {
        read = await api.readRun(traceRunId);
      } catch (e) {
        if (live) setPast({ loading: false, error: e.message, read: null, events: [], eventsError: '' });
        return;
      }
      let list = [];
      let eventsError = '';
      try {
        list = await api.listRunEvents(traceRunId);
      } catch (e) {
        eventsError = e.message;
      }
      if (live) setPast({ loading: false, error: '', read, events: list, eventsError });
    })();
    return () => {
      live = false;
    };
  }, [api, mode, traceRunId]);

  // A live run that is still going: the clock moves every second.
  const ticking = mode === 'live' && (run?.status === 'queued' || run?.status === 'running');
  useEffect(() => {
    setNow(Date.now());
    if (!ticking) return undefined;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [ticking]);

  const items = mode === 'history' ? (past.read ? historyItems(past.read.run, past.read.node_results) : []) : run ? liveItems(nodes, configs, nodeStates) : [];
  const runEvents = mode === 'history' ? past.events : events;
  const { t0, span } = timeSpan(items, now, mode === 'history' ? past.read?.run?.started_at : null);
  const lanes = lanesOf(items, t0, now);
  const keys = Object.fromEntries(items.map((i) => [i.nodeId, i.nodeKey]));
  const { ticks, previews } = ticksOf(runEvents, t0, keys);

  const shell = (...children) => h('div', { 'data-trace-panel': '', 'data-trace-mode': mode }, ...children);
  let historyBar = null;
  if (mode === 'history') {
    const status = past.read?.run?.status;
    const colour = status === 'completed' ? THEME.success : status === 'failed' ? THEME.danger : THEME.textDim;
    historyBar = h(
      'div',
      { className: 'tfe-panel__head' },
      h('span', null, `Run ${String(traceRunId).slice(0, 8)}`, status ? h('span', { style: { color: colour } }, ` \u00b7 ${capitalised(status)}`) : null),
      h('button', { type: 'button', className: 'tfe-button', 'data-trace-exit': '', onClick: closeTrace }, '\u2190 Live'),
    );
  }
  if (mode === 'history' && past.loading) return shell(historyBar, h('p', { className: 'tfe-note' }, 'Loading run\u2026'));
  if (mode === 'history' && past.error) return shell(historyBar, h('p', { className: 'tfe-error' }, past.error));
  const nothing = mode === 'history' ? items.length === 0 : !run?.id && Object.keys(nodeStates).length === 0;
  if (nothing || lanes.length === 0) return shell(historyBar, h('p', { className: 'tfe-note' }, 'No run yet.'));

  const agents = lanes.filter((l) => l.agent);
  const legend = h(
    'div',
    { className: 'tfe-trace__legend', 'data-trace-legend': '', 'data-roster-state': roster.state },
    agents.map((l) =>
      h(
        'span',
        { key: l.key, className: 'tfe-trace__legend-item', 'data-legend-agent': l.agent, 'data-legend-color': agentColour(l.agent, roster.colours) },
        h('span', { className: 'tfe-dot', style: { background: agentColour(l.agent, roster.colours) } }),
        l.agent,
      ),
    ),
    roster.state === 'error'
      ? h('span', { className: 'tfe-dim', 'data-legend-error': '' }, `Roster colours unavailable (${roster.error}) \u2014 using fallback palette`)
      : null,
  );
  const labels = axisLabels(span);
  const axis = h(
    'div',
    { className: 'tfe-trace__axis', style: { marginLeft: LABEL_COLUMN } },
    labels.map((l, i) =>
      h(
        'span',
        {
          key: i,
          className: 'tfe-trace__axis-label',
          style: {
            left: `${(i / 5) * 100}%`,
            transform: i === 0 ? 'none' : i === 5 ? 'translateX(-100%)' : 'translateX(-50%)',
          },
        },
        l,
      ),
    ),
  );
  const levelTicks = ticks.filter((t) => t.type === 'level_started');
  const chosenBar = chosen ? lanes.flatMap((l) => l.bars).find((b) => b.nodeId === chosen) : null;
  return shell(
    historyBar,
    past.eventsError && mode === 'history'
      ? h('p', { className: 'tfe-warn', 'data-trace-events-error': '' }, `Event timeline unavailable (${past.eventsError}) \u2014 bars only`)
      : null,
    legend,
    axis,
    h(
      'div',
      { className: 'tfe-trace__lanes' },
      h(
        'div',
        { className: 'tfe-trace__levels', style: { left: LABEL_COLUMN } },
        levelTicks.map((t) =>
          h('span', { key: t.seq, className: 'tfe-trace__level', 'data-trace-level-tick': '', 'data-level': t.level, title: t.label, style: { left: `${(t.offset / span) * 100}%` } }),
        ),
      ),
      lanes.map((lane) => {
        const colour = lane.agent ? agentColour(lane.agent, roster.colours) : null;
        return h(
          'div',
          {
            key: lane.key,
            className: 'tfe-trace__lane',
            'data-trace-lane': '',
            'data-lane-key': lane.key,
            ...(lane.agent ? { 'data-lane-agent': lane.agent, 'data-lane-color': colour } : {}),
          },
          h(
            'div',
            { className: 'tfe-trace__lane-label', style: { width: LABEL_COLUMN }, title: lane.agent ? `Agent: ${lane.agent}` : lane.label },
            lane.agent ? h('span', { className: 'tfe-dot', 'data-lane-swatch': '', style: { background: colour } }) : null,
            lane.label,
          ),
          h(
            'div',
            { className: 'tfe-trace__track' },
            lane.bars.map((bar) => h(Bar, { key: bar.nodeId, bar, span, ticks: ticks.filter((t) => t.nodeId === bar.nodeId), chosen: chosen === bar.nodeId, choose: () => setChosen(chosen === bar.nodeId ? null : bar.nodeId) })),
          ),
        );
      }),
    ),
    chosenBar ? h(Detail, { bar: chosenBar, events: runEvents.filter((e) => e?.node_id === chosenBar.nodeId), preview: previews[chosenBar.nodeId] }) : null,
  );
}

function Bar({ bar, span, ticks, chosen, choose }) {
  const colour = NODE_STATUS_COLOURS[bar.status] ?? THEME.textMuted;
  const common = {
    'data-trace-bar': '',
    'data-node-key': bar.nodeKey,
    'data-status': bar.status ?? 'pending',
    'data-untimed': String(bar.untimed),
    title: barTooltip(bar),
    onClick: choose,
    role: 'button',
    'aria-pressed': chosen,
  };
  if (bar.untimed) {
    return h('span', { ...common, className: 'tfe-trace__bar tfe-trace__bar--untimed', style: { left: 0, background: colour } });
  }
  const left = (bar.startMs / span) * 100;
  const width = `max(${((bar.endMs - bar.startMs) / span) * 100}%, 3px)`;
  const skipped = bar.status === 'skipped';
  return h(
    'span',
    {
      ...common,
      className: `tfe-trace__bar${chosen ? ' tfe-trace__bar--chosen' : ''}`,
      style: { left: `${left}%`, width, background: skipped ? tint(colour, 50) : colour, opacity: skipped ? 0.45 : 1 },
    },
    bar.gate === 'pass' ? '\u2713' : bar.gate === 'fail' ? '\u2717' : null,
    ticks.map((t) =>
      h('span', {
        key: t.seq,
        className: 'tfe-trace__tick',
        'data-trace-tick': '',
        'data-tick-type': t.type,
        'data-tick-seq': t.seq,
        title: t.label,
        style: { left: `${tickPlace(t.offset, bar) * 100}%`, background: TICK_COLOURS[t.type] ?? THEME.textDim },
      }),
    ),
  );
}

function Detail({ bar, events, preview }) {
  const duration = bar.untimed ? Number(bar.durationMs) : bar.endMs - bar.startMs;
  const cost = Number(bar.costUsd);
  const tok = (n) => (typeof n === 'number' && Number.isFinite(n) ? String(Math.round(n)) : '\u2014');
  return h(
    'div',
    { className: 'tfe-trace__detail', 'data-trace-detail': '' },
    h('strong', null, bar.label),
    h('div', { className: 'tfe-mono tfe-dim' }, bar.nodeKey, bar.agentName ? h('span', { 'data-detail-agent': '' }, ` \u00b7 ${bar.agentName}`) : null),
    h('div', null, `Status: ${bar.status ?? 'pending'}`),
    h('div', null, `Duration: ${Number.isFinite(duration) && duration > 0 ? `${(duration / 1000).toFixed(2)}s` : '\u2014'}`),
    h('div', null, `Cost: ${cost > 0 ? `$${cost.toFixed(4)}` : '\u2014'}`),
    h('div', null, `Tokens in/out: ${tok(bar.tokensIn)}/${tok(bar.tokensOut)}`),
    bar.error ? h('div', { className: 'tfe-error' }, String(bar.error)) : null,
    h(
      'div',
      { 'data-detail-events': '' },
      events.map((e) => h('div', { key: e.seq, className: 'tfe-mono', 'data-detail-event': e.event_type, 'data-detail-seq': e.seq }, `#${e.seq} ${e.event_type}`)),
    ),
    preview ? h('div', { 'data-detail-preview': '' }, `Preview: ${preview}`) : null,
    bar.output !== undefined && bar.output !== null
      ? h('pre', { className: 'tfe-box tfe-mono tfe-trace__output' }, JSON.stringify(bar.output).slice(0, 400))
      : null,
  );
}

