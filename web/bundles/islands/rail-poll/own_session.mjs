// On a session's page the session's own stream tells first what changed in
// it (its pill, its cards, a tool's request), and so does the answer to a
// card the person answered: the rail, with the top bar's counts, asks at
// once from that (one request for the events of one change), rather than
// wait for the watch's announcement and its 2 s gap. The announcement of the
// same change then finds its print on screen and asks nothing; one of a
// newer print soon after is asked at once, after any answer still out.
import { ask, groups, rs } from './state.mjs';

var FOLLOW_GATHER_MS = 40;
var FOLLOW_WINDOW_MS = 2000;

// The stream events of a session's page that change what its rail row and
// the top bar say of it.
export var OWN_EVENTS = ['status_update', 'status_dot_update', 'permissions_update', 'session_renamed'];

// The own events whose data is the whole drawing of what they tell (the
// pill, the dot): one that draws again what the last of its kind drew on
// the same stream changed nothing the rail shows, and asks nothing. The
// stream sends the status with every row of a turn, so without this each
// row asked for the whole rail.
export var REDRAWN_EVENTS = ['status_update', 'status_dot_update'];

// Whether `type` with `data` says again what the last event of its kind
// said, as kept in `said` (one object a stream); notes it when not.
export function saysAgain(said, type, data) {
  if (REDRAWN_EVENTS.indexOf(type) === -1 || typeof data !== 'string') return false;
  if (Object.prototype.hasOwnProperty.call(said, type) && said[type] === data) return true;
  said[type] = data;
  return false;
}

// Whether a stream row is a tool's request, which comes as its own row
// before its card.
export function asksPermission(data) {
  return typeof data === 'string' && data.indexOf('data-permission-ask') !== -1;
}

// Whether a request the page made answered a card: a POST that succeeded
// from within a permission card or the pending list.
export function answeredCard(detail, inCard) {
  if (!detail.successful) return false;
  var verb = detail.requestConfig && detail.requestConfig.verb;
  return String(verb || '').toLowerCase() === 'post' && inCard;
}

// Asks for the rail after the page's own event, once for the events that
// come together; an event while a rail request is out (asked before it)
// asks again once that answers.
export function follow() {
  rs.followUntil = Date.now() + FOLLOW_WINDOW_MS;
  if (rs.railOut > 0) {
    rs.followAgain = true;
    return;
  }
  if (rs.followTimer !== null) return;
  rs.followTimer = setTimeout(function () {
    rs.followTimer = null;
    if (rs.railOut > 0) {
      rs.followAgain = true;
      return;
    }
    if (rs.changeTimer !== null) {
      clearTimeout(rs.changeTimer);
      rs.changeTimer = null;
    }
    ask();
  }, FOLLOW_GATHER_MS);
}

var wired = typeof WeakSet === 'function' ? new WeakSet() : null;

// The session's stream as htmx's extension opens it on the stream root.
function onSseOpen(event) {
  var root = event.target;
  var es = event.detail && event.detail.source;
  if (!(root instanceof Element) || root.id !== 'sse-root' || !es || typeof es.addEventListener !== 'function') return;
  if (wired) {
    if (wired.has(es)) return;
    wired.add(es);
  }
  var said = {};
  var own = function (event) {
    if (event && saysAgain(said, event.type, event.data)) return;
    if (groups()) follow();
  };
  for (var i = 0; i < OWN_EVENTS.length; i++) es.addEventListener(OWN_EVENTS[i], own);
  es.addEventListener('stream', function (e) {
    if (asksPermission(e.data)) own(null);
  });
}

// The person answered a card: the answer already says so in the head.
function onAnswer(event) {
  var detail = event.detail || {};
  var elt = detail.elt;
  if (!(elt instanceof Element) || !detail.successful || !groups()) return;
  if (answeredCard(detail, !!elt.closest('.permission-card, #pending-permissions'))) follow();
}

export function listenToOwnSession() {
  document.addEventListener('htmx:sseOpen', onSseOpen);
  document.addEventListener('htmx:afterRequest', onAnswer);
}
