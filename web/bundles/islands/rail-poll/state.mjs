// What the rail's script keeps between its events: the question on screen
// and its tag, the machine's clock, the polls' times, the watch stream and
// the page's own follow. One object the modules share; the script runs once
// a page.
export var FIRST_RETRY_MS = 5000;

export var rs = {
  // The question whose answer is on screen, and that answer's ETag.
  shownKey: null,
  shownTag: null,
  // The next poll asks for the whole rail (a difference could not be drawn).
  whole: false,
  // The machine's clock less the page's, in milliseconds.
  skew: 0,
  lastAsked: Date.now(),
  lastHidden: 0,
  heldForReader: false,
  // The watch stream: open and confirmed, its source, closed for good, when
  // it was last heard and confirmed, the newest print it told and the print
  // of the rail on screen.
  watchingNow: false,
  source: null,
  gone: false,
  lastHeard: 0,
  watchingSince: 0,
  lastPrint: null,
  shownPrint: null,
  retryWait: FIRST_RETRY_MS,
  retryTimer: null,
  changeTimer: null,
  // The rail's requests by their XMLHttpRequest: their question.
  asked: typeof WeakMap === 'function' ? new WeakMap() : null,
  // Rail requests out now; the page's own follow (its gathering timer, an
  // event that came while a request was out, until when an announcement
  // is asked at once).
  railOut: 0,
  followTimer: null,
  followAgain: false,
  followUntil: 0,
};

export function rail() {
  return document.querySelector('.rail');
}
export function groups() {
  return document.getElementById('rail-groups');
}
export function needsYou() {
  return document.getElementById('rail-needs-you');
}
export function fresh() {
  document.dispatchEvent(new CustomEvent('tessaline:rail-fresh'));
}
export function ask() {
  var g = groups();
  if (g && window.htmx && typeof window.htmx.trigger === 'function') window.htmx.trigger(g, 'refreshRail');
}
export function watching() {
  return rs.watchingNow && rs.source !== null;
}
