// What the rest of the page tells the chat: the stream's turn number, a
// turn that settled, the load-older swap, a late head that failed and an
// address that links to a turn.
import { settle } from './drafts.mjs';
import { page } from './page.mjs';
import { numberOr } from './text.mjs';
import { cards, isPending, readingOrder, turnList } from './turns.mjs';

var OUTLINE_MS = 2000;

export function onStreamTurn(e) {
  var n = Number(e.detail);
  var list = turnList();
  if (!list || !(n > 0)) return;
  var floor = Math.max(numberOr(list.getAttribute('data-stream-floor'), 0), n - 1);
  list.setAttribute('data-stream-floor', String(floor));
  var unknown = list.querySelectorAll('[data-turn-unknown]');
  for (var i = 0; i < unknown.length; i++) {
    if (numberOr(unknown[i].getAttribute('data-turn-unknown'), 0) < floor) {
      unknown[i].setAttribute('data-turn-unknown', String(floor));
    }
  }
}

export function onSettled() {
  var all = cards(turnList());
  for (var i = 0; i < all.length; i++) {
    if (!isPending(all[i]) && all[i].classList.contains('chat-turn--live') && !all[i].hasAttribute('data-settled')) {
      settle(all[i]);
    }
  }
}

// Whether an htmx swap answers the load-older link (htmx names the target
// as the event's element; the request's own element is the link).
export function isOlder(detail) {
  var d = detail || {};
  var elt = (d.requestConfig && d.requestConfig.elt) || d.elt;
  return !!(elt && elt.id === 'load-older-btn');
}

export function onBeforeSwap(e) {
  if (!isOlder(e.detail)) return;
  var target = e.detail.target;
  if (target && target.id === 'chat-turns') page.olderFirst = { first: target.firstChild };
}

export function onAfterSwap(e) {
  if (!isOlder(e.detail) || !page.olderFirst) return;
  var pending = page.olderFirst;
  page.olderFirst = null;
  var list = turnList();
  if (list) readingOrder(list, pending.first);
}

// The late head's line when its request failed, and the title that says
// what answered.
export function headFailure(xhr) {
  var status = xhr && xhr.status ? String(xhr.status) : 'nothing';
  return { text: 'Details could not be loaded. Reload the page to try again.', title: 'chat?part=head answered ' + status };
}

export function headFailed(e) {
  var elt = e.detail && e.detail.elt;
  var late = elt && elt.closest ? elt.closest('[data-head-late]') : null;
  if (!late) return;
  var line = late.querySelector('[data-head-late-line]') || (late.hasAttribute('data-head-late-line') ? late : null);
  var failure = headFailure(e.detail.xhr);
  if (line) {
    line.textContent = failure.text;
    line.title = failure.title;
  }
}

export function linkToTurn() {
  var hash = window.location.hash;
  if (!hash || hash.indexOf('#turn-') !== 0) return;
  var el = document.getElementById(decodeURIComponent(hash.slice(1)));
  if (!el) return;
  if (el.scrollIntoView) el.scrollIntoView({ block: 'start', behavior: 'smooth' });
  var before = el.style.outline;
  el.style.outline = '2px solid var(--accent)';
  setTimeout(function () {
    el.style.outline = before;
  }, OUTLINE_MS);
}
