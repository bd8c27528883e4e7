// Keeps a session's "Subagents & background tasks" section fresh.
//
// The server drew the section's container (#session-activity or
// #session-activity-line) with the address of its content in `data-src`.
// This island fetches that content again when a live event arrives (only
// where the container carries data-follow="1") and, while the content holds
// an element with `data-sa-poll`, every 5 seconds. Fetches start at least
// 4 seconds apart: events inside that gap leave one trailing refresh for
// its end, and an event while a fetch is under way is dropped, so a burst
// of events never gives more than one fetch under way and one pending.
// A container with `data-when` counts as shown only while that media query
// matches. Several copies of this file on one page share one state.
(function () {
  'use strict';

  var GAP_MS = 4000;
  var POLL_MS = 5000;
  var IDS = ['session-activity', 'session-activity-line'];

  var state = window.__saRefresh;
  if (!state) {
    state = window.__saRefresh = {
      last: -Infinity,
      trailing: null,
      poll: null,
      busy: false,
      listening: false,
    };
  }

  function shown(el) {
    var when = el.getAttribute('data-when');
    return !when || window.matchMedia(when).matches;
  }

  function current() {
    var first = null;
    for (var i = 0; i < IDS.length; i++) {
      var el = document.getElementById(IDS[i]);
      if (!el) continue;
      if (shown(el)) return el;
      if (!first) first = el;
    }
    return first;
  }

  function arm() {
    if (state.poll !== null) {
      clearTimeout(state.poll);
      state.poll = null;
    }
    var el = current();
    if (el && el.querySelector('[data-sa-poll]')) {
      state.poll = setTimeout(function () {
        state.poll = null;
        refresh();
      }, POLL_MS);
    }
  }

  function refresh() {
    var el = current();
    if (!el || !shown(el)) {
      arm();
      return;
    }
    if (state.busy) return;
    var since = Date.now() - state.last;
    if (since < GAP_MS) {
      if (state.trailing === null) {
        state.trailing = setTimeout(function () {
          state.trailing = null;
          refresh();
        }, GAP_MS - since);
      }
      return;
    }
    var src = el.getAttribute('data-src');
    if (!src) {
      arm();
      return;
    }
    state.last = Date.now();
    state.busy = true;
    function done() {
      state.busy = false;
      arm();
    }
    fetch(src, { credentials: 'same-origin', headers: { 'HX-Request': 'true' } })
      .then(function (response) {
        if (!response.ok) throw new Error('HTTP ' + response.status);
        return response.text();
      })
      .then(function (html) {
        var target = current();
        if (target) {
          var line = target.querySelector('.sa-line');
          var open = !!(line && line.open);
          target.innerHTML = html;
          if (open) {
            var again = target.querySelector('.sa-line');
            if (again) again.open = true;
          }
        }
        done();
      })
      .catch(function () {
        // The old content stays; the next event or poll tries again.
        done();
      });
  }

  if (!state.listening) {
    state.listening = true;
    document.addEventListener('htmx:sseMessage', function (event) {
      if (document.body && event.target !== document.body && !document.body.contains(event.target)) return;
      var el = current();
      if (el && el.getAttribute('data-follow') === '1') refresh();
    });
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', arm, { once: true });
  } else {
    arm();
  }
})();
