// The session head's "Tool permissions" panel: when it asks for its cards
// again (a stream event that may mean a card came or went, the tab shown
// again, a failed ask that later succeeds), the cards the stream pushes in
// its place, the reasons being typed kept across a redrawing, a session
// renamed under the page, and the key "a" into the first card's reason.
import { anyDialogOpen, linkBase, typing } from './page.mjs';
import { followAsk } from './request-bar.mjs';
import { moveNamedDraft } from './drafts.mjs';

// The head's "Tool permissions" section asks for its cards again whenever
// `permissions-changed` reaches the page body; this script fires it when a
// card may have appeared or gone.
export function permissionsChanged() {
  if (!document.body || !document.getElementById('pending-permissions')) return;
  if (window.htmx && typeof window.htmx.trigger === 'function') {
    window.htmx.trigger(document.body, 'permissions-changed');
  } else {
    document.body.dispatchEvent(new CustomEvent('permissions-changed', { bubbles: true }));
  }
}

function isPanel(element) {
  return element instanceof Element && element.id === 'pending-permissions';
}

// The session's stream said, as it opened, that it sends the cards
// itself whenever a request opens or closes: the page then takes them
// from it and asks for them no more after the stream's events. Only the
// page's own panel takes them (a focus or embedded panel asks with its
// form's flag, and keeps asking).
var cardsPushed = false;
export function cardsPushing(on) {
  cardsPushed = !!on;
}
function cardsComeFromStream() {
  var panel = document.getElementById('pending-permissions');
  return cardsPushed && !!panel && (panel.getAttribute('hx-get') || '').indexOf('?') < 0;
}

// The reasons being typed in the panel, with their carets, by the
// input's id; and put back after the panel was drawn again.
function typedReasons(panel) {
  var kept = {};
  panel.querySelectorAll('input[name="message"][id]').forEach(function (input) {
    kept[input.id] = {
      value: input.value,
      start: input.selectionStart,
      end: input.selectionEnd,
      focused: document.activeElement === input
    };
  });
  return kept;
}
function putBackReasons(panel, kept) {
  Object.keys(kept).forEach(function (id) {
    var input = document.getElementById(id);
    if (!input || !panel.contains(input)) return;
    input.value = kept[id].value;
    if (kept[id].focused) input.focus();
    if (input.setSelectionRange && kept[id].start !== null) input.setSelectionRange(kept[id].start, kept[id].end);
  });
}

// The cards the stream sent, drawn as an answer of the panel's own ask
// would be: nothing changes when they are what the panel shows.
export function pushedCards(html) {
  var panel = document.getElementById('pending-permissions');
  if (!panel || !cardsComeFromStream()) return;
  var text = String(html || '');
  var fresh = document.createElement('template');
  fresh.innerHTML = text;
  if (fresh.innerHTML === panel.innerHTML || (text.trim() === '' && !panel.querySelector('.permission-card'))) return;
  var kept = typedReasons(panel);
  panel.innerHTML = text;
  if (window.htmx && typeof window.htmx.process === 'function') window.htmx.process(panel);
  putBackReasons(panel, kept);
  followAsk();
}

// The session's stream: every context update asks the meter again, and a
// change of the session's status may mean a card came or went.
var PERMISSION_SIGNS = { status_update: 1, status_dot_update: 1, permissions_update: 1 };

// A hidden tab asks nothing: the panel's GET waits until the tab shows
// again, which asks once. A failed ask that later succeeds asks again.
var panelHeld = false;
var panelFailed = false;

// The channel segment of a cards address's path under the link base
// ("{base}/sessions/{channel}/permissions"), else null.
export function cardsChannelOf(path, base) {
  if (path.indexOf(base + '/sessions/') !== 0) return null;
  var rest = path.slice(base.length + '/sessions/'.length);
  var slash = rest.indexOf('/');
  if (slash < 0 || rest.slice(slash) !== '/permissions') return null;
  return rest.slice(0, slash);
}

function cardsChannel(address) {
  var path;
  try {
    path = new URL(address, location.href).pathname;
  } catch (e) {
    return null;
  }
  return cardsChannelOf(path, linkBase());
}

// Where the page goes when its session was renamed from `asked` to
// `ended`: the same page of the session under its new name, or the
// session's own page when the page is not one of the session's.
export function renamedAddress(own, search, hash, base, asked, ended) {
  var from = base + '/sessions/' + asked;
  return own.indexOf(from) === 0 ? base + '/sessions/' + ended + own.slice(from.length) + search + hash
    : base + '/sessions/' + ended;
}

var carried = null;

export function wire() {
  // A stream event whose target is not on the page is dropped before htmx
  // swaps it (htmx would throw on the missing target): while a late head is
  // still loading, its pills are not drawn yet, and the head that lands is
  // read after the event, so it already shows what the event said.
  document.addEventListener('htmx:sseBeforeMessage', function (event) {
    var target = event.target instanceof Element ? event.target.getAttribute('hx-target') : null;
    if (target && target.charAt(0) === '#' && !document.getElementById(target.slice(1))) event.preventDefault();
  });

  document.addEventListener('htmx:sseMessage', function (event) {
    var type = event.detail && event.detail.type;
    if (type === 'ctx_update' && document.body) {
      document.body.dispatchEvent(new CustomEvent('tessaline-context', { bubbles: true }));
    }
    // A stream that sends the cards itself brings them with these events.
    if (cardsComeFromStream()) return;
    if (PERMISSION_SIGNS[type]) permissionsChanged();
    // A tool request's own row: its card is to be asked for.
    var data = event.detail && event.detail.data;
    if (type === 'stream' && typeof data === 'string' && data.indexOf('data-permission-ask') !== -1) permissionsChanged();
  });

  document.addEventListener('htmx:beforeRequest', function (event) {
    if (!isPanel(event.detail && event.detail.elt)) return;
    if (document.hidden) {
      panelHeld = true;
      event.preventDefault();
    }
  });

  document.addEventListener('visibilitychange', function () {
    if (document.hidden) return;
    panelHeld = false;
    permissionsChanged();
  });

  document.addEventListener('htmx:beforeSwap', function (event) {
    var panel = event.detail && event.detail.target;
    if (!isPanel(panel)) return;
    var xhr = event.detail.xhr;
    if (!xhr || xhr.status >= 400) return;
    // A session renamed under the page: reload it under its new name.
    var asked = cardsChannel(panel.getAttribute('hx-get') || '');
    var ended = cardsChannel(xhr.responseURL || '');
    if (asked !== null && ended !== null && asked !== ended) {
      event.detail.shouldSwap = false;
      moveNamedDraft(asked, ended);
      location.replace(renamedAddress(location.pathname, location.search, location.hash, linkBase(), asked, ended));
      return;
    }
    var text = xhr.responseText || '';
    var fresh = document.createElement('template');
    fresh.innerHTML = text;
    var same = fresh.innerHTML === panel.innerHTML;
    var bothEmpty = text.trim() === '' && !panel.querySelector('.permission-card');
    if (same || bothEmpty) {
      event.detail.shouldSwap = false;
      return;
    }
    carried = typedReasons(panel);
  });

  document.addEventListener('htmx:afterSwap', function (event) {
    var panel = event.detail && event.detail.target;
    if (!isPanel(panel) || !carried) return;
    var kept = carried;
    carried = null;
    putBackReasons(panel, kept);
  });

  document.addEventListener('htmx:afterRequest', function (event) {
    if (!isPanel(event.detail && event.detail.elt)) return;
    if (event.detail.successful) {
      if (panelFailed) {
        panelFailed = false;
        permissionsChanged();
      }
    } else {
      panelFailed = true;
    }
  });

  // The key "a" goes to the first card's reason for a denial.
  document.addEventListener('keydown', function (event) {
    if (event.defaultPrevented || event.isComposing) return;
    if (event.key !== 'a' || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    if (typing(document.activeElement) || anyDialogOpen()) return;
    var reason = document.querySelector('.permission-card__deny input[name="message"]');
    if (!reason) return;
    event.preventDefault();
    reason.focus();
  });
}
