// The Schedules page: after a create answers its success toast, reload the
// page so the new schedule shows in the list. Error toasts leave the page as
// it is. After a row's Trigger answers its success toast, the row is asked
// for again (GET schedules/{id}/_row) every 2 s until its run count moves,
// and drawn anew: the machine starts the run on its next sweep, after the
// answer. The row is then followed to the run's end: while its last run
// still reads running (or queued, pending, starting), it is asked for again,
// the waits growing from 2 s to 15 s, and drawn anew whenever it changed,
// so it ends as History does (its outcome and duration). A hidden page asks
// nothing until it shows again. Loaded twice (an in-place navigation), it
// still wires itself once.
(function () {
  if (window.__morvaneSchedulesReload) return;
  window.__morvaneSchedulesReload = true;

  // "/schedules/_create" followed by "?", "#" or the end of the path.
  var CREATE = /\/schedules\/_create(?:[?#]|$)/;
  // "/schedules/{id}/_trigger", the id one path segment.
  var TRIGGER = /\/schedules\/([^/?#]+)\/_trigger(?:[?#]|$)/;
  var ASK_MS = 2000;
  // The longest wait between two asks while a run goes on.
  var ASK_MAX_MS = 15000;
  // How long a row waits for its run to be counted: well past the
  // machine's sweep.
  var WAIT_MS = 120000;
  // How long a counted run is followed to its end.
  var FOLLOW_MS = 3600000;
  // The words of a run that has not ended yet.
  var UNDER_WAY = /^(running|queued|pending|starting|busy)$/i;

  // The run count a row shows (its fourth cell).
  function runsOf(row) {
    var cell = row && row.cells && row.cells[3];
    return cell ? cell.textContent.trim() : null;
  }

  // The status word of the row's last run, or null without one.
  function lastRunWord(row) {
    var pill = row && row.querySelector('.schedule-last-run [class*="badge"]');
    return pill ? pill.textContent.trim() : null;
  }

  function underWay(row) {
    return UNDER_WAY.test(lastRunWord(row) || '');
  }

  // Follows a triggered run in its row (`row` is always the row on the
  // page: each redraw puts a new element in the old one's place).
  function followRun(row, address) {
    var before = runsOf(row);
    var counted = false;
    var until = Date.now() + WAIT_MS;
    var wait = ASK_MS;
    var later = function () {
      if (document.hidden) {
        document.addEventListener('visibilitychange', function shown() {
          if (document.hidden) return;
          document.removeEventListener('visibilitychange', shown);
          ask();
        });
        return;
      }
      setTimeout(ask, wait);
      if (counted) wait = Math.min(Math.round(wait * 1.5), ASK_MAX_MS);
    };
    var ask = function () {
      if (!row.isConnected || Date.now() > until) return;
      fetch(address, { credentials: 'same-origin', headers: { 'HX-Request': 'true' } })
        .then(function (answer) {
          if (!answer.ok) return null;
          return answer.text();
        })
        .then(function (html) {
          if (html === null) {
            later();
            return;
          }
          if (!row.isConnected) return;
          var holder = document.createElement('tbody');
          holder.innerHTML = html;
          var fresh = holder.querySelector('tr');
          if (!fresh) {
            later();
            return;
          }
          if (!counted && runsOf(fresh) === before) {
            later();
            return;
          }
          if (!counted) {
            counted = true;
            until = Date.now() + FOLLOW_MS;
          }
          if (fresh.innerHTML !== row.innerHTML) {
            row.replaceWith(fresh);
            if (window.htmx && typeof window.htmx.process === 'function') window.htmx.process(fresh);
            row = fresh;
          }
          if (underWay(row)) later();
        })
        .catch(function () {
          later();
        });
    };
    setTimeout(ask, ASK_MS);
  }

  document.addEventListener('htmx:afterSwap', function (event) {
    var detail = event.detail || {};
    var target = detail.target;
    if (!target || target.id !== 'schedule-result') return;
    var path = (detail.pathInfo && detail.pathInfo.requestPath) ||
      (detail.requestConfig && detail.requestConfig.path) || '';
    var answer = (detail.xhr && detail.xhr.responseText) || '';
    if (answer.indexOf('data-toast="success"') === -1) return;
    if (CREATE.test(path)) {
      // Long enough for the success toast to be seen.
      setTimeout(function () { window.location.reload(); }, 600);
      return;
    }
    var trigger = TRIGGER.exec(path);
    var button = detail.requestConfig && detail.requestConfig.elt;
    var row = button && button.closest ? button.closest('tr') : null;
    if (trigger && row) followRun(row, path.replace(/\/_trigger(?=[?#]|$)/, '/_row').replace(/[?#].*$/, ''));
  });
})();
