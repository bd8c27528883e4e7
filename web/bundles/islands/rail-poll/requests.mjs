// The rail's requests from before they leave to after their answer: polls
// held while the person reads the needs-you group, spaced in a hidden page
// and thinned while the watch stream holds; requests counted while out; an
// answer's tag, print and clock taken; a 304 kept off the screen, a
// difference drawn over the live rail instead of swapped, and an answer
// asked for another session than the one now on screen dropped and asked
// again.
import { paint } from './clock.mjs';
import { drawDifference } from './difference.mjs';
import { follow } from './own_session.mjs';
import { isPoll, targetsGroups } from './question.mjs';
import { ask, fresh, groups, needsYou, rs, watching } from './state.mjs';
import { askForChange } from './watch.mjs';

var HIDDEN_GAP_MS = 15000;
var HELD_POLL_MS = 60000;

// What becomes of a poll: 'hold' while the person reads the needs-you group
// (`reader`), 'skip' for a timer's poll while the watch stream holds or too
// soon in a hidden page, else 'ask'. A poll the page asked for itself (not
// the timer's `tick`) is never thinned.
export function pollVerdict(reader, tick, watchingNow, hidden, now, lastAsked, lastHidden) {
  if (reader) return 'hold';
  if (tick && watchingNow && now - lastAsked < HELD_POLL_MS) return 'skip';
  if (tick && hidden && now - lastHidden < HIDDEN_GAP_MS) return 'skip';
  return 'ask';
}

function reading() {
  var box = needsYou();
  var g = groups();
  if (!box || !g || g.hasAttribute('data-rail-rest')) return false;
  var hover = window.matchMedia && window.matchMedia('(hover: hover)').matches;
  if (hover && box.matches(':hover')) return true;
  var focused = box.querySelector(':focus-visible');
  return !!focused;
}

function lookAgain() {
  setTimeout(function () {
    if (!rs.heldForReader || reading()) return;
    rs.heldForReader = false;
    ask();
  }, 0);
}

function onBeforeRequest(event) {
  var detail = event.detail || {};
  var elt = detail.elt || event.target;
  var config = detail.requestConfig || {};
  if (isPoll(elt)) {
    var tick = !config.triggeringEvent;
    var rest = config.triggeringEvent && config.triggeringEvent.railRest;
    var now = Date.now();
    var verdict = pollVerdict(!rest && reading(), tick, watching(), document.hidden, now, rs.lastAsked, rs.lastHidden);
    if (verdict === 'hold') rs.heldForReader = true;
    if (verdict !== 'ask') {
      event.preventDefault();
      return;
    }
    if (tick && document.hidden) rs.lastHidden = now;
    rs.lastAsked = now;
  }
  if (targetsGroups(config) && detail.xhr && rs.asked) {
    rs.asked.set(detail.xhr, {
      key: config.railKey,
      difference: !!config.railDifference,
      sent: false,
      asker: elt,
      path: config.path,
      stale: false,
    });
  }
}

// Counted as out only once it is sent (a later listener may still cancel
// it before); every sent request ends in htmx:afterRequest.
function onBeforeSend(event) {
  var xhr = event.detail && event.detail.xhr;
  var question = xhr && rs.asked ? rs.asked.get(xhr) : null;
  if (!question || question.sent) return;
  question.sent = true;
  rs.railOut += 1;
}

function onMouseOut(event) {
  var box = needsYou();
  if (!rs.heldForReader || !box) return;
  var to = event.relatedTarget;
  if (box.contains(event.target) && (!to || !box.contains(to))) lookAgain();
}

function onFocusOut(event) {
  var box = needsYou();
  if (rs.heldForReader && box && box.contains(event.target)) lookAgain();
}

function onAfterRequest(event) {
  var detail = event.detail || {};
  var xhr = detail.xhr;
  var question = xhr && rs.asked ? rs.asked.get(xhr) : null;
  if (!question) return;
  rs.asked.delete(xhr);
  if (question.sent) rs.railOut = Math.max(0, rs.railOut - 1);
  if (rs.followAgain && rs.railOut === 0) {
    rs.followAgain = false;
    follow();
  }
  var status = xhr.status;
  if (question.stale) return;
  if (status === 200) {
    rs.shownKey = question.key;
    rs.shownTag = xhr.getResponseHeader('ETag');
  } else if (status !== 304) {
    rs.shownKey = null;
    rs.shownTag = null;
    return;
  }
  var print = xhr.getResponseHeader('X-Rail-Print');
  if (print) {
    rs.shownPrint = print;
    if (watching() && rs.lastPrint && rs.lastPrint !== rs.shownPrint) askForChange();
  }
  var now = Number(xhr.getResponseHeader('X-Tessaline-Now'));
  if (now > 0) {
    rs.skew = now * 1000 - Date.now();
    paint();
  }
  fresh();
}

// Forgets the answer on screen and asks at once; `whole` asks for one whole
// rail rather than a difference.
function askAgain(whole) {
  rs.shownKey = null;
  rs.shownTag = null;
  if (whole) rs.whole = true;
  setTimeout(ask, 0);
}

function onBeforeSwap(event) {
  var detail = event.detail || {};
  var xhr = detail.xhr;
  var question = xhr && rs.asked ? rs.asked.get(xhr) : null;
  if (!question) return;
  // The rows were asked for the session on screen when the request left
  // (the address's `sel`); a move in place since points the rail at
  // another one, and these rows would mark the session left as current.
  var asker = question.asker;
  if (asker && asker.isConnected && question.path && asker.getAttribute('hx-get') !== question.path) {
    question.stale = true;
    detail.shouldSwap = false;
    detail.isError = false;
    askAgain(false);
    return;
  }
  if (xhr.status === 304) {
    detail.shouldSwap = false;
    detail.isError = false;
    return;
  }
  if (xhr.status !== 200 || !question.difference) return;
  detail.shouldSwap = false;
  var drawn = false;
  try {
    drawn = drawDifference(xhr.responseText);
  } catch (e) {
    drawn = false;
  }
  if (!drawn) {
    question.key = null;
    askAgain(true);
    return;
  }
  var g = groups();
  if (g) {
    g.dispatchEvent(new CustomEvent('htmx:afterSwap', { bubbles: true, detail: { railDifference: true } }));
    g.dispatchEvent(new CustomEvent('htmx:afterSettle', { bubbles: true, detail: { railDifference: true } }));
  }
}

function onAfterSettle(event) {
  var target = event.target;
  if (!target) return;
  if (target.id === 'rail-groups') target.removeAttribute('data-rail-rest');
  if (target.id === 'rail-groups' || target.id === 'rail-needs-you') paint();
  // What else the page draws from the session list (the Sessions
  // overview's figures) is drawn again when the rail took a new list.
  if (target.id === 'rail-groups' && document.body) {
    document.body.dispatchEvent(new CustomEvent('railChanged', { bubbles: true }));
  }
}

export function listenToRequests() {
  document.addEventListener('htmx:beforeRequest', onBeforeRequest);
  document.addEventListener('htmx:beforeSend', onBeforeSend);
  document.addEventListener('mouseout', onMouseOut);
  document.addEventListener('focusout', onFocusOut);
  document.addEventListener('htmx:afterRequest', onAfterRequest);
  document.addEventListener('htmx:beforeSwap', onBeforeSwap);
  document.addEventListener('htmx:afterSettle', onAfterSettle);
}
