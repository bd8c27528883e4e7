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

  // The button and the panel that are on the page now (a top bar or a rail
  // swapped in place replaces them).
  function current(id) {
    return document.getElementById(id);
  }

  function sync() {
    var b = current('session-rail-topbar-toggle');
    var p = current('session-rail-panel');
    if (b) b.setAttribute('aria-expanded', p && p.open ? 'true' : 'false');
  }

  // One handler an element, kept as a property of the element itself: run
  // again under the same top bar, a second click handler would flip the panel
  // back at once. The marks are not attributes, because markup that comes
  // back (a history restore, a copy of the page) carries the attributes but
  // none of the listeners.
  if (!button.tessalineRailToggle) {
    button.tessalineRailToggle = true;
    button.addEventListener('click', function () {
      var p = current('session-rail-panel');
      if (p) p.open = !p.open;
    });
  }
  if (!panel.tessalineRailSync) {
    panel.tessalineRailSync = true;
    panel.addEventListener('toggle', sync);
  }

  sync();
  button.hidden = false;
  panel.setAttribute('data-topbar-toggle', 'ready');
})();
