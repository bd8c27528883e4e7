// The Flow Assistant panel: a chat with an agent session that edits the
// flow. It asks the session API under the editor's API base; this program
// does not serve that API there (every such address answers the editor
// API's not-here answer), so the panel reaches its failure state and says
// so. The talk itself is assistant.mjs's.
import { createElement as h, useEffect, useRef, useState } from 'react';

import { THEME } from './catalogue.mjs';
import { WRENCH, drawIcon } from './icons.mjs';
import { CREATE_FAILED, channelOf, createBody, createFailure, eventLines, seedLines } from './assistant.mjs';

export function AssistantPanel({ api, flowId, workspace, hidden, onMinimize }) {
  const [state, setState] = useState('starting');
  const [error, setError] = useState('');
  const [lines, setLines] = useState([]);
  const [working, setWorking] = useState(false);
  const [input, setInput] = useState('');
  const counter = useRef(0);
  const list = useRef(null);
  const channel = channelOf(flowId);
  const stateRef = useRef(state);
  stateRef.current = state;

  const add = (more) =>
    setLines((ls) => [...ls, ...more.map((l) => ({ ...l, id: `l${++counter.current}` }))]);

  useEffect(() => {
    let live = true;
    let source = null;
    (async () => {
      let created;
      try {
        created = await api.createSession(createBody(flowId, workspace));
      } catch (e) {
        if (!live) return;
        setState('error');
        setError(`${CREATE_FAILED} Check the connection, then open it again.`);
        return;
      }
      const failed = createFailure(created.status, created.statusText, created.text, created.json);
      if (failed) {
        if (!live) return;
        setState('error');
        setError(failed);
        return;
      }
      if (!live) return;
      // Events before the history is seeded wait for it.
      const held = [];
      let seeded = false;
      const handle = (name, data) => {
        if (name === 'assistant') {
          setWorking(true);
          add(eventLines({ ...data, type: 'assistant' }));
        } else if (name === 'result') setWorking(false);
      };
      source = new EventSource(api.sessionEventsUrl(channel));
      source.onopen = () => setState('ready');
      source.onerror = () => {
        if (stateRef.current === 'starting') setState('error');
      };
      for (const name of ['assistant', 'result', 'user', 'system']) {
        source.addEventListener(name, (e) => {
          let data;
          try {
            data = JSON.parse(e.data);
          } catch {
            return;
          }
          if (seeded) handle(name, data);
          else held.push([name, data]);
        });
      }
      try {
        const snapshots = await api.snapshots(channel);
        const seed = seedLines(snapshots);
        if (live && seed.length) {
          counter.current = 0;
          setLines(seed.map((l) => ({ ...l, id: `l${++counter.current}` })));
        }
      } catch (e) {
        console.warn('[flow-assistant] snapshot history seed failed \u2014 live-only:', e);
      }
      seeded = true;
      for (const [name, data] of held.splice(0)) handle(name, data);
    })();
    return () => {
      live = false;
      source?.close();
    };
  }, [api, flowId, workspace, channel]);

  useEffect(() => {
    if (list.current) list.current.scrollTop = list.current.scrollHeight;
  }, [lines, working]);

  const send = async () => {
    const t = input.trim();
    if (!t || working) return;
    setInput('');
    setError('');
    add([{ role: 'user', text: t }]);
    setWorking(true);
    try {
      await api.prompt(channel, t);
    } catch (e) {
      setError(e.message || 'Send failed');
      setWorking(false);
    }
  };

  const dot = state === 'ready' ? THEME.success : state === 'error' ? THEME.danger : THEME.warn;
  return h(
    'div',
    { className: 'tfe-assistant', 'data-flow-assistant-floating': '', hidden },
    h(
      'div',
      { className: 'tfe-assistant__body', 'data-flow-assistant': '', 'data-assistant-state': state },
      h(
        'div',
        { className: 'tfe-assistant__head' },
        h('span', { className: 'tfe-dot', style: { background: dot } }),
        h('strong', null, 'Flow Assistant'),
        working ? h('span', { className: 'tfe-dim' }, 'working\u2026') : null,
        h(
          'button',
          { type: 'button', className: 'tfe-icon', 'aria-label': 'Minimize assistant', title: 'Minimize', 'data-flow-assistant-minimize': '', onClick: onMinimize },
          '\u2715',
        ),
      ),
      h(
        'div',
        { className: 'tfe-assistant__lines', ref: list },
        lines.length === 0 && !working
          ? h('p', { className: 'tfe-note' }, 'Ask the assistant to build or edit this flow.', h('br'), 'e.g. "add a gate after the prompt node".')
          : null,
        lines.map((l) =>
          l.role === 'tool'
            ? h('span', { key: l.id, className: 'tfe-assistant__tool' }, drawIcon(h, WRENCH, 'tfe-ico--inline'), ` ${l.text}`)
            : h('div', { key: l.id, className: `tfe-assistant__line tfe-assistant__line--${l.role}` }, l.text),
        ),
        working ? h('div', { className: 'tfe-dim' }, 'working\u2026') : null,
      ),
      error ? h('div', { className: 'tfe-error', 'data-assistant-error': '' }, error) : null,
      h(
        'div',
        { className: 'tfe-assistant__form' },
        h('textarea', {
          className: 'tfe-input',
          rows: 2,
          placeholder: 'Ask the assistant to build or edit this flow\u2026',
          value: input,
          onChange: (e) => setInput(e.target.value),
          onKeyDown: (e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              send();
            }
          },
        }),
        h('button', { type: 'button', className: 'tfe-button tfe-button--primary', disabled: !input.trim() || working, onClick: send }, 'Send'),
      ),
    ),
  );
}
