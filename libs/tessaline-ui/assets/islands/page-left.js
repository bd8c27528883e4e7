/* "Back" on a page that only says where something else lives ("This page
   opens on Morvane"): back to the application's page the person left in
   this tab, as boot.js kept it ("tessaline.page" in session storage). The
   window's own navigation sends no Referer, so the server can only offer
   the machines. The kept address is taken only when it is a path of this
   origin below this page's link base; otherwise the link keeps its own. */
(function () {
  'use strict';
  var meta = document.querySelector('meta[name="tessaline-link-base"]');
  var base = meta ? (meta.getAttribute('content') || '').replace(/\/+$/, '') : '';
  if (base.charAt(0) !== '/') return;
  var kept = null;
  try {
    kept = window.sessionStorage.getItem('tessaline.page');
  } catch (e) {
    return;
  }
  if (typeof kept !== 'string' || kept.charAt(0) !== '/' || kept.charAt(1) === '/' || kept.indexOf('\\') >= 0) return;
  var url;
  try {
    url = new URL(kept, location.href);
  } catch (e) {
    return;
  }
  if (url.origin !== location.origin || url.pathname.indexOf(base + '/') !== 0) return;
  document.querySelectorAll('a[data-back-left]').forEach(function (link) {
    link.setAttribute('href', url.pathname + url.search + url.hash);
  });
})();
