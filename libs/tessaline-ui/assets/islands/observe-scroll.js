// The observe page's log follows its newest row while the reader is at the
// bottom: the flag is recomputed on every scroll of the log, and after each
// swap into the log that flag decides whether to scroll to the end.
(function () {
  var log = document.getElementById("event-log");
  if (!log) return;
  var atBottom = true;
  log.addEventListener("scroll", function () {
    atBottom = log.scrollTop + log.clientHeight >= log.scrollHeight - 30;
  });
  document.body.addEventListener("htmx:afterSwap", function (event) {
    if (event.target === log && atBottom) log.scrollTop = log.scrollHeight;
  });
})();
