// The Schedules page: after a create answers its success toast, reload the
// page so the new schedule shows in the list. Error toasts, and the toasts
// of the rows' Trigger buttons that land in the same box, leave the page as
// it is. Loaded twice (an in-place navigation), it still wires itself once.
(function () {
  if (window.__morvaneSchedulesReload) return;
  window.__morvaneSchedulesReload = true;

  // "/schedules/_create" followed by "?", "#" or the end of the path.
  var CREATE = /\/schedules\/_create(?:[?#]|$)/;

  document.addEventListener('htmx:afterSwap', function (event) {
    var detail = event.detail || {};
    var target = detail.target;
    if (!target || target.id !== 'schedule-result') return;
    var path = (detail.pathInfo && detail.pathInfo.requestPath) ||
      (detail.requestConfig && detail.requestConfig.path) || '';
    if (!CREATE.test(path)) return;
    var answer = (detail.xhr && detail.xhr.responseText) || '';
    if (answer.indexOf('data-toast="success"') === -1) return;
    // Long enough for the success toast to be seen.
    setTimeout(function () { window.location.reload(); }, 600);
  });
})();
