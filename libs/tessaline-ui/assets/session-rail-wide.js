/* The session rail and the window's width. The rail panel
   (#session-rail-panel, a <details>) is open while the window is at least
   861 px wide and closed below that: set at once, and again each time the
   window crosses that width. On a wide window the sheet shows the rail as a
   column whatever `open` says; on a narrow one the panel starts closed under
   its toggle. The page places this script, not deferred, at the start of
   #detail: the panel above it is parsed and the first paint has its state. */
(function () {
  'use strict';
  if (!document.getElementById('session-rail-panel') || typeof window.matchMedia !== 'function') return;

  var wide = window.matchMedia('(min-width: 861px)');

  // The panel is looked up at each change, so a rail swapped in place is
  // followed too.
  function apply() {
    var panel = document.getElementById('session-rail-panel');
    if (panel) panel.open = wide.matches;
  }

  apply();
  // One listener a window, however often the script runs in it.
  if (window.TessalineRailWide) return;
  window.TessalineRailWide = true;
  if (typeof wide.addEventListener === 'function') wide.addEventListener('change', apply);
  else if (typeof wide.addListener === 'function') wide.addListener(apply);
})();
