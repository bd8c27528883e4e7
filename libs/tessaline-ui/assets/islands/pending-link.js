/* A link that takes seconds to answer says at once that it heard the click.

   A plain click (main button, no Command, Control, Shift or Option key, the
   default not prevented) on a link marked data-pending, with no target
   other than "_self" and not already busy, keeps the link's words in
   data-pending-label, shows the words of data-pending instead ("Opening…"),
   and marks the link and the page pane (#detail) aria-busy="true". When the
   browser shows the page again from its back-forward cache, or the pane
   navigation has drawn the next pane in place (the page stays, so nothing
   else would), every busy link gets its words back and the marks go. Runs
   once a document. */
(function () {
  'use strict';
  if (window.__morvanePendingLink) return;
  window.__morvanePendingLink = true;

  document.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0) return;
    if (event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
    var target = event.target;
    if (!target || typeof target.closest !== 'function') target = target && target.parentElement;
    var link = target && target.closest ? target.closest('a[data-pending]') : null;
    if (!link) return;
    var frame = link.getAttribute('target');
    if (frame && frame !== '_self') return;
    if (link.getAttribute('aria-busy') === 'true') return;
    link.setAttribute('data-pending-label', link.textContent);
    link.textContent = link.getAttribute('data-pending');
    link.setAttribute('aria-busy', 'true');
    var detail = document.getElementById('detail');
    if (detail) detail.setAttribute('aria-busy', 'true');
  });

  function settle() {
    document.querySelectorAll('a[data-pending][aria-busy="true"]').forEach(function (link) {
      if (link.hasAttribute('data-pending-label')) link.textContent = link.getAttribute('data-pending-label');
      link.removeAttribute('data-pending-label');
      link.removeAttribute('aria-busy');
    });
    var detail = document.getElementById('detail');
    if (detail) detail.removeAttribute('aria-busy');
  }

  window.addEventListener('pageshow', function (event) {
    if (event.persisted) settle();
  });
  document.addEventListener('tessaline:pane-enter', settle);
})();
