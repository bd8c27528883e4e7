// Which panes the page on screen takes:
//
//   the page on screen        takes
//   session (#detail + rail)  every pane
//   list (#detail only)       page and list panes; session panes from 861 px
//   plain (main.shell only)   page panes (unwrapped from .detail__page > .shell)
//
// and the pages that always load whole (the flow editor, voice, the prompt
// editor).
import { pn } from './state.mjs';

var HEAVY = /\/islands\/(flow-editor|voice|monaco-prompt)\.js(?:[?#]|$)/;

export function pageType() {
  if (document.getElementById('detail')) {
    return document.getElementById('session-rail-panel') ? 'session' : 'list';
  }
  return document.querySelector('main.shell') ? 'plain' : null;
}

// Whether a script's address is one of a page that loads whole.
export function heavyScript(src) {
  return HEAVY.test(src || '');
}

export function heavyPage(root) {
  var scripts = (root || document).querySelectorAll('script[src]');
  for (var i = 0; i < scripts.length; i++) {
    if (heavyScript(scripts[i].getAttribute('src'))) return true;
  }
  return false;
}

export function fits(shell, type) {
  if (shell === 'page') return type === 'session' || type === 'list' || type === 'plain';
  if (type === 'plain') return false;
  if (shell === 'list') return true;
  // A conversation beside a list page needs the room of a wide window.
  return type === 'session' || (type === 'list' && !!pn.wide && pn.wide.matches);
}

export function sessionMeta() {
  var meta = document.querySelector('meta[name="morvane-session"]');
  return meta ? { channel: meta.getAttribute('data-channel'), name: meta.getAttribute('data-name') } : null;
}
