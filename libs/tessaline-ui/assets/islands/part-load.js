// The chat page's loading placeholder asks for its conversation again.
//
// The server drew `[data-part-loading="pane"]` because the conversation was
// late. This island shows the "Still loading" line after 4 seconds (at once
// when the server already said the machine is still reading), then asks the
// pane navigation island to draw the session's pane again: at once, or after
// `data-part-wait` milliseconds. While the pane (#detail) is busy with another
// request it asks again later instead of cancelling that one; without the
// pane island, or when it cannot redraw this pane, it shows the line with the
// "Open it again" link. The pane island runs this file again for every new
// placeholder it swaps in.
(function () {
  'use strict';

  var STILL_AFTER_MS = 4000;
  var BUSY_RETRY_MS = 1000;

  function start() {
    var pane = document.querySelector('[data-part-loading="pane"]');
    if (!pane) return;
    var still = pane.querySelector('[data-part-still]');
    if (still && still.hidden) {
      setTimeout(function () {
        still.hidden = false;
      }, STILL_AFTER_MS);
    }
    var wait = parseInt(pane.getAttribute('data-part-wait') || '', 10);
    if (!(wait > 0)) wait = 0;

    function ask() {
      if (!pane.isConnected) return;
      var detail = document.getElementById('detail');
      if (detail && detail.getAttribute('aria-busy') === 'true') {
        setTimeout(ask, wait > 0 ? wait : BUSY_RETRY_MS);
        return;
      }
      var nav = window.tessalinePane;
      if (nav && typeof nav.refresh === 'function' && nav.refresh() === true) return;
      var reload = pane.querySelector('[data-part-reload]');
      if (reload) reload.hidden = false;
    }

    if (wait > 0) {
      setTimeout(ask, wait);
    } else {
      ask();
    }
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', start, { once: true });
  } else {
    start();
  }
})();
