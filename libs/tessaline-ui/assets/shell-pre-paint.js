/* Before the first paint of a page shown inside the desktop's frame: the
   desktop's last theme, which accent.js keeps in session storage under
   "tessaline:shell", goes on the root at once, and the page is marked as
   waiting for the desktop's message (data-morvane-shell="pending"), so that
   a framed page does not flash in the wrong scheme while shell-receiver.js
   waits for that message. A page that is its own top window is left alone.
   Run in the head, not deferred. */
(function () {
  'use strict';
  try {
    if (window.parent === window) return;
    var text = window.sessionStorage.getItem('tessaline:shell');
    if (text === null) return;
    var kept = JSON.parse(text);
    if (!kept || typeof kept !== 'object') return;
    var root = document.documentElement;
    if (!root.hasAttribute('data-morvane-shell')) root.setAttribute('data-morvane-shell', 'pending');
    if (kept.theme === 'light' || kept.theme === 'dark') root.setAttribute('data-theme', kept.theme);
  } catch (e) {
    /* storage that cannot be read, or an entry that is not JSON: the page
       paints as the server drew it */
  }
})();
