/* The top bar's Sessions button (#session-rail-topbar-toggle, drawn hidden)
   opens and closes the session rail panel (#session-rail-panel, a <details>)
   and keeps its aria-expanded in step with the panel however the panel was
   opened or closed. Once wired, the button is shown and the panel is marked
   data-topbar-toggle="ready", on which the sheet hides the rail's own summary
   on a narrow window. Without the button or the panel nothing happens and the
   button stays hidden. Placed, not deferred, after the page. */
(function () {
  'use strict';
  var button = document.getElementById('session-rail-topbar-toggle');
  var panel = document.getElementById('session-rail-panel');
  if (!button || !panel) return;

  // The panel that is on the page now (a rail swapped in place replaces it).
  function current() {
    return document.getElementById('session-rail-panel');
  }

  function sync() {
    var p = current();
    button.setAttribute('aria-expanded', p && p.open ? 'true' : 'false');
  }

  // One click handler a button: run again under the same top bar, a second
  // handler would flip the panel back at once.
  if (!button.tessalineRailToggle) {
    button.tessalineRailToggle = true;
    button.addEventListener('click', function () {
      var p = current();
      if (p) p.open = !p.open;
    });
  }
  if (panel.getAttribute('data-topbar-toggle') !== 'ready') panel.addEventListener('toggle', sync);

  sync();
  button.hidden = false;
  panel.setAttribute('data-topbar-toggle', 'ready');
})();
