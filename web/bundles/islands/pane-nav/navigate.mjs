// Taking a navigation in place: a click on a link of this origin under the
// link base, a step back or forward, a refresh of the conversation on
// screen. A kept copy shows at once while the fresh pane is asked for; a
// pane that does not fit, an answer that is not a pane or a page that loads
// whole loads as a whole page; a panel that retries asks again, 2 s first
// and doubling to 30 s.
import { addressOf, candidate, parse } from './addresses.mjs';
import { startAhead, stopAhead } from './ahead.mjs';
import { dropCopy, keepShown, readCopy } from './copies.mjs';
import { loadSheets } from './files.mjs';
import { fits, heavyPage, pageType } from './fit.mjs';
import { fetchPane } from './pane_read.mjs';
import { fire, place } from './place.mjs';
import { pn } from './state.mjs';

var FIRST_RETRY_MS = 2000;
var LAST_RETRY_MS = 30000;

// The wait of a retry after one of `delay`.
export function nextRetry(delay) {
  return Math.min(delay * 2, LAST_RETRY_MS);
}

// Whether the page takes a pane: one that is a pane, not of a page that
// loads whole, and fits the page on screen.
function takes(pane) {
  return !!pane && !pane.heavy && fits(pane.shell, pageType());
}

// Draws the pane once its sheets are loaded, so that it is never shown
// unstyled; resolves with whether it drew (not when another navigation
// began meanwhile).
function placeStyled(pane, url, how, mine) {
  return loadSheets(pane.sheets).then(function () {
    return mine === pn.navigation && place(pane, url, how);
  });
}

function newController() {
  pn.controller = window.AbortController ? new AbortController() : null;
  return pn.controller && pn.controller.signal;
}

function stopWork() {
  pn.navigation++;
  if (pn.controller) pn.controller.abort();
  pn.controller = null;
  if (pn.retryTimer) clearTimeout(pn.retryTimer);
  pn.retryTimer = null;
  stopAhead();
}

function wholePage(url, replace) {
  if (replace) location.replace(url.href);
  else location.assign(url.href);
}

function scheduleRetry(url, delay) {
  var mine = pn.navigation;
  pn.retryTimer = setTimeout(function () {
    pn.retryTimer = null;
    if (mine !== pn.navigation || addressOf(location) !== addressOf(url)) return;
    fetchPane(url, newController()).then(function (got) {
      if (mine !== pn.navigation) return;
      var pane = got.pane;
      if (!takes(pane)) {
        wholePage(url, true);
        return;
      }
      placeStyled(pane, got.url, { history: 'none', leave: false }, mine).then(function (drew) {
        if (!drew) return;
        if (pane.retry) scheduleRetry(url, nextRetry(delay));
        else afterPlaced(pane);
      });
    }, function () {
      if (mine !== pn.navigation) return;
      scheduleRetry(url, nextRetry(delay));
    });
  }, delay);
}

function afterPlaced(pane) {
  if (pane.retry) scheduleRetry(parse(location.href), FIRST_RETRY_MS);
  else if (pane.shell === 'session') startAhead();
}

// Takes the navigation to `url` in place. `history` is 'push' for a click,
// 'none' for a step back or forward.
export function navigate(url, history) {
  var type = pageType();
  keepShown();
  stopWork();
  var mine = pn.navigation;
  var address = addressOf(url);
  var copy = readCopy(address);
  var drewCopy = false;
  // The copy shows at once while the fresh pane is asked for; the fresh
  // pane always settles after it.
  var copyShown = copy && fits('session', type) ?
    placeStyled(copy, url, { history: history, copy: true, scroll: copy.scroll }, mine).then(function (drew) {
      drewCopy = drew;
    }) :
    Promise.resolve();
  fetchPane(url, newController()).then(function (got) {
    return copyShown.then(function () {
      if (mine !== pn.navigation) return;
      var pane = got.pane;
      if (!takes(pane)) {
        if (drewCopy) dropCopy(address);
        wholePage(got.url, drewCopy);
        return;
      }
      if (drewCopy && pane.html === copy.html) {
        afterPlaced(pane);
        return;
      }
      var how = drewCopy ? { history: 'none', leave: false, scroll: 'kept' } : { history: history };
      return placeStyled(pane, got.url, how, mine).then(function (drew) {
        if (!drew) return;
        if (drewCopy) fire('tessaline:pane-islands', { channel: pane.session ? pane.session.channel : null });
        afterPlaced(pane);
      });
    });
  }, function (error) {
    return copyShown.then(function () {
      if (mine !== pn.navigation || (error && error.name === 'AbortError')) return;
      wholePage(url, drewCopy);
    });
  });
  return true;
}

export function go(address) {
  var url = candidate(address);
  if (!url || !pageType() || heavyPage(document)) return false;
  return navigate(url, 'push');
}

export function refresh() {
  if (pn.shown.shell !== 'session' || !fits('session', pageType()) || heavyPage(document)) return false;
  var url = parse(location.href);
  stopWork();
  var mine = pn.navigation;
  fetchPane(url, newController()).then(function (got) {
    if (mine !== pn.navigation || !takes(got.pane)) return;
    placeStyled(got.pane, got.url, { history: 'none', leave: false, scroll: 'kept' }, mine).then(function (drew) {
      if (drew) afterPlaced(got.pane);
    });
  }, function () {});
  return true;
}

// Whether a click is a plain one: the main button, no key held, not taken
// by another listener.
export function plainClick(event) {
  return !event.defaultPrevented && event.button === 0 && !event.metaKey && !event.ctrlKey && !event.shiftKey && !event.altKey;
}

// Whether a link is one the browser or another script follows itself: one
// opening elsewhere, a download, a pop-out, a focus view, marked to stay
// out of the pane, or a link htmx takes.
export function othersLink(link) {
  if ((link.target && link.target !== '_self') || link.hasAttribute('download')) return true;
  if (link.hasAttribute('data-popout') || link.hasAttribute('data-focus-open') || link.hasAttribute('data-no-pane')) return true;
  return link.matches('[hx-get], [hx-post], [data-hx-get], [data-hx-post]') || !!link.closest('[hx-boost="true"]');
}

export function onClick(event) {
  if (!plainClick(event)) return;
  var link = event.target instanceof Element ? event.target.closest('a[href]') : null;
  if (!link || link.closest('[contenteditable], dialog') || othersLink(link)) return;
  var url = candidate(link.href);
  if (!url) return;
  // A link to a place on this same page is the browser's.
  if (url.hash && addressOf(url) === addressOf(location)) return;
  if (go(url.href)) event.preventDefault();
}

export function onPopState(event) {
  if (addressOf(location) === pn.shown.address) return;
  var url = candidate(location.href);
  if (!url || !(event.state && event.state.tessalinePane) || !pageType() || heavyPage(document)) {
    location.reload();
    return;
  }
  navigate(url, 'none');
}
