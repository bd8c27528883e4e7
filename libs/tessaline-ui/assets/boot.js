/* The first script of every document, run while the head is read.

   1. htmx's configuration: no eval, no script tags run from swapped markup,
      requests to this origin only, no indicator style element. Written as
      the htmx-config meta that htmx reads when it loads (it is deferred, so
      later), and set again on htmx itself when it is already there and on
      every htmx:load, so that a page which brings htmx in some other way
      keeps the same rules.
   2. The viewer's clock: the offset of the browser's time zone, in minutes
      east of UTC, kept in the morvane_viewer_utc_offset cookie, from which
      the web host draws local times. When the cookie was missing or stale
      and the browser kept the new value, the page (drawn without the right
      clock) is loaded once more; a browser that refuses the cookie is never
      reloaded, so this cannot loop.
   3. The sign-out followed by this browser's other tabs. The desktop's
      sign-in page is drawn only while no sign-in is stored, so as it loads
      it tells the tabs of this origin (a broadcast channel); a tab told so
      asks the sign-in page itself, a GET that changes nothing, without
      following its redirect: a redirect means a sign-in is stored again
      and the tab stays; otherwise it goes to the sign-in page. Pages of a
      hosted web host have no such page, and no tab of theirs is told.
   4. The page left: the address of the application's page this tab shows
      (below the link base), kept in session storage as "tessaline.page"
      once the document is read, and again after every page swapped in
      place and every move back or forward. A page that only says where
      something else lives (page-left.js) takes its "Back" from it: the
      window's own navigation sends no Referer. */
(function () {
  'use strict';

  var CONFIG = { allowEval: false, allowScriptTags: false, selfRequestsOnly: true, includeIndicatorStyles: false };

  try {
    var head = document.head || document.getElementsByTagName('head')[0];
    if (head && !document.querySelector('meta[name="htmx-config"]')) {
      var meta = document.createElement('meta');
      meta.setAttribute('name', 'htmx-config');
      meta.setAttribute('content', JSON.stringify(CONFIG));
      head.appendChild(meta);
    }
  } catch (e) {
    /* htmx keeps its defaults only if the head cannot take the meta */
  }

  function harden() {
    var config = window.htmx && window.htmx.config;
    if (!config) return;
    config.allowEval = false;
    config.allowScriptTags = false;
    config.selfRequestsOnly = true;
  }

  harden();
  if (!window.__tessalineBoot) {
    window.__tessalineBoot = true;
    document.addEventListener('htmx:load', harden);
  }

  function keepPage() {
    try {
      var meta = document.querySelector('meta[name="tessaline-link-base"]');
      var base = meta ? meta.getAttribute('content') : null;
      if (!base || base.charAt(0) !== '/') return;
      if (location.pathname !== base && location.pathname.indexOf(base.replace(/\/+$/, '') + '/') !== 0) return;
      window.sessionStorage.setItem('tessaline.page', location.pathname + location.search + location.hash);
    } catch (e) {
      /* without storage the way back is the machines */
    }
  }
  if (!window.__tessalineKeptPage) {
    window.__tessalineKeptPage = true;
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', keepPage);
    else keepPage();
    document.addEventListener('tessaline:pane-enter', keepPage);
    window.addEventListener('popstate', keepPage);
  }

  try {
    var NAME = 'morvane_viewer_utc_offset';
    var offset = String(-new Date().getTimezoneOffset());
    var read = function () {
      var m = new RegExp('(?:^|;\\s*)' + NAME + '=([^;]*)').exec(document.cookie || '');
      return m ? m[1] : null;
    };
    if (read() !== offset) {
      document.cookie = NAME + '=' + offset + '; Path=/; Max-Age=31536000; SameSite=Lax; Secure';
      if (read() === offset) location.reload();
    }
  } catch (e) {
    /* no clock for this page: the host shows UTC */
  }

  var SIGN_IN = '/_desktop/sign-in';
  if (!window.__tessalineSignOut && typeof window.BroadcastChannel === 'function') {
    window.__tessalineSignOut = true;
    try {
      var channel = new window.BroadcastChannel('tessaline-sign-in');
      if (location.pathname === SIGN_IN) {
        channel.postMessage('signed-out');
      } else {
        var checking = false;
        channel.onmessage = function (message) {
          if (message.data !== 'signed-out' || checking || typeof window.fetch !== 'function') return;
          checking = true;
          window.fetch(SIGN_IN, { credentials: 'same-origin', redirect: 'manual', cache: 'no-store' }).then(
            function (answer) {
              checking = false;
              if (answer.type === 'opaqueredirect' || !answer.ok) return;
              location.replace(SIGN_IN);
            },
            function () {
              checking = false;
            }
          );
        };
      }
    } catch (e) {
      /* no channel: this tab follows a sign-out when it next loads a page */
    }
  }
})();
