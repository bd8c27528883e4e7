// Swapping a pane in: into #detail, or unwrapped into main.shell on a plain
// page; around it the address, the title, the marks of the top bar and the
// rail follow, the scroll is put where it belongs, the pane's scripts run,
// and the document hears tessaline:pane-leave and tessaline:pane-enter.
import { addressOf } from './addresses.mjs';
import { pageType } from './fit.mjs';
import { holdUntilStyled, runScripts, showSheets } from './files.mjs';
import { markRail, markTopbar, pointRail, putSessionMeta } from './marks.mjs';
import { pn } from './state.mjs';

export function fire(name, detail) {
  document.dispatchEvent(new CustomEvent(name, { detail: detail }));
}

// The id a fragment names: its decoded text, or the text as written when it
// does not decode (a lone "%" must not stop the swap half way); null for
// none.
export function hashId(hash) {
  var id = (hash || '').slice(1);
  if (!id) return null;
  try {
    id = decodeURIComponent(id);
  } catch (e) {
    /* kept as written */
  }
  return id;
}

function hashTarget(hash) {
  var id = hashId(hash);
  return id === null ? null : document.getElementById(id);
}

// Takes apart, node by node, a tree a swap took out of the page. The
// window's engine frees a removed tree only once no script object of any
// of its nodes is left, and those of a pane that was shown a while (its
// listeners' nodes, the nodes its scripts looked up) are collected late:
// until then each one kept the whole pane it was in (about 1 MB for every
// chat picked from the rail, bench/window_memory_walk.sh). Taken apart,
// each keeps only its own node.
function dismantle(node) {
  var child;
  while ((child = node.lastChild)) {
    dismantle(child);
    node.removeChild(child);
  }
}

// A page pane's markup for a plain page: the inside of its shell, after the
// sheets it links before its wrapper. Unwrapped in a document without a
// window, as the pane was read.
function unwrapped(html) {
  var holder = document.implementation.createHTMLDocument('').createElement('div');
  holder.innerHTML = html;
  var inner = holder.querySelector(':scope > .detail__page > .shell');
  if (!inner) return html;
  return Array.prototype.map.call(holder.querySelectorAll(':scope > link[rel~="stylesheet"]'), function (link) {
    return link.outerHTML;
  }).join('') + inner.innerHTML;
}

// Swaps the pane in; `how` holds the history step ('push', 'replace' or
// 'none'), whether it came from a copy, and the scroll to put back.
export function place(pane, url, how) {
  var type = pageType();
  var target = type === 'plain' ? document.querySelector('main.shell') : document.getElementById('detail');
  if (!target) return false;
  var html = type === 'plain' ? unwrapped(pane.html) : pane.html;
  var leaving = pn.shown.session ? pn.shown.session.channel : null;
  var kept = how.scroll === 'kept' ? target.scrollTop : how.scroll;
  if (how.leave !== false) fire('tessaline:pane-leave', { channel: leaving });
  var address = addressOf(url);
  if (how.history === 'push') history.pushState({ tessalinePane: 1 }, '', address + url.hash);
  else if (how.history === 'replace') history.replaceState({ tessalinePane: 1 }, '', address + url.hash);
  var sheets = showSheets(target, pane.sheets);
  var before = Array.prototype.slice.call(target.childNodes);
  window.htmx.swap(target, html, { swapStyle: 'innerHTML', swapDelay: 0, settleDelay: 0, ignoreTitle: true });
  before.forEach(function (node) {
    if (!node.isConnected) dismantle(node);
  });
  holdUntilStyled(target, sheets);
  if (pane.title) document.title = pane.title;
  putSessionMeta(pane.session);
  markTopbar(pane.nav);
  markRail(url.href);
  pointRail(pane.session ? pane.session.channel : null);
  pn.shown = {
    address: address,
    shell: pane.shell,
    nav: pane.nav,
    session: pane.session,
    sheets: pane.sheets || [],
    scripts: pane.scripts || []
  };
  if (typeof kept === 'number') {
    target.scrollTop = kept;
  } else if (hashTarget(url.hash)) {
    hashTarget(url.hash).scrollIntoView();
  } else {
    // A page loaded whole opens at its top: the pane, and the window when
    // an earlier fragment scrolled it.
    target.scrollTop = 0;
    window.scrollTo(0, 0);
  }
  if (window.TarnelUI && typeof window.TarnelUI.init === 'function') window.TarnelUI.init(target);
  runScripts(target, pane.scripts);
  fire('tessaline:pane-enter', {
    channel: pane.session ? pane.session.channel : null,
    cached: !!how.copy,
    page: pane.shell !== 'session'
  });
  return true;
}
