// The Schedules page: after a create answers its success toast, reload the
// page so the new schedule shows in the list. Error toasts leave the page as
// it is. After a row's Trigger answers its success toast, the row is asked
// for again (GET schedules/{id}/_row) every 2 s until its run count moves,
// and then drawn anew: the machine starts the run on its next sweep, after
// the answer. Loaded twice (an in-place navigation), it still wires itself
// once.
(function () {
  if (window.__morvaneSchedulesReload) return;
  window.__morvaneSchedulesReload = true;

  // "/schedules/_create" followed by "?", "#" or the end of the path.
  var CREATE = /\/schedules\/_create(?:[?#]|$)/;
  // "/schedules/{id}/_trigger", the id one path segment.
  var TRIGGER = /\/schedules\/([^/?#]+)\/_trigger(?:[?#]|$)/;
  var ASK_MS = 2000;
  // How long a row waits for its run: well past the machine's sweep.
  var WAIT_MS = 120000;

  // The run count a row shows (its fourth cell).
  function runsOf(row) {
    var cell = row && row.cells && row.cells[3];
    return cell ? cell.textContent.trim() : null;
  }

  function followRun(row, address) {
    var before = runsOf(row);
    var until = Date.now() + WAIT_MS;
    var ask = function () {
      if (!row.isConnected || Date.now() > until) return;
      fetch(address, { credentials: 'same-origin', headers: { 'HX-Request': 'true' } })
        .then(function (answer) {
          if (!answer.ok) return null;
          return answer.text();
        })
        .then(function (html) {
          if (html === null || !row.isConnected) return;
          var holder = document.createElement('tbody');
          holder.innerHTML = html;
          var fresh = holder.querySelector('tr');
          if (!fresh || runsOf(fresh) === before) {
            setTimeout(ask, ASK_MS);
            return;
          }
          row.replaceWith(fresh);
          if (window.htmx && typeof window.htmx.process === 'function') window.htmx.process(fresh);
        })
        .catch(function () {
          setTimeout(ask, ASK_MS);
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
