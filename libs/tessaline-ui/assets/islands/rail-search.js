/* The session rail's search box: opened and closed by its toggle, closed by
   Esc, and kept apart from the rail's own refresh.

   The rail's head (.rail__search) holds the box (.rail__filter, #rail-q,
   drawn hidden unless the page already searches), its toggle
   (.rail__search-toggle) and the Show select (.rail__show); htmx asks the
   rows route from the box and the select. Closing empties the box and, when
   it held text, fires its search event so that the list is asked again
   without the search. Before such a request a pending refresh of the list
   is dropped (htmx:abort on #rail-groups), so that it cannot land on the
   narrowed list, and the lists are marked busy until the answer. A failed
   answer shows its own toast rather than the page's general one. The
   groups' timed refresh waits while the page is hidden. Without this
   script the box stays as the server drew it. Runs once a document; offers
   window.morvaneRailSearch. */
(function () {
  'use strict';
  if (window.__morvaneRailSearch) return;
  window.__morvaneRailSearch = true;
  window.morvaneRailSearch = { version: 2 };

  var TOAST_MS = 6000;

  function box() {
    return document.querySelector('.rail__search .rail__filter');
  }

  function toggle() {
    return document.querySelector('.rail__search .rail__search-toggle');
  }

  function open() {
    var field = box();
    var button = toggle();
    if (!field) return;
    field.hidden = false;
    if (button) {
      button.setAttribute('aria-expanded', 'true');
      button.setAttribute('aria-label', 'Close search');
    }
    field.focus();
  }

  function close() {
    var field = box();
    var button = toggle();
    if (!field) return;
    var held = field.value !== '';
    field.value = '';
    field.hidden = true;
    if (button) {
      button.setAttribute('aria-expanded', 'false');
      button.setAttribute('aria-label', 'Search sessions');
      button.focus();
    }
    if (held) field.dispatchEvent(new Event('search'));
  }

  document.addEventListener('click', function (event) {
    var target = event.target;
    var button = target && target.closest ? target.closest('.rail__search-toggle') : null;
    if (!button) return;
    event.preventDefault();
    var field = box();
    if (field && field.hidden) open();
    else close();
  });

  document.addEventListener('keydown', function (event) {
    if (event.key !== 'Escape' || event.isComposing) return;
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    var field = box();
    if (!field || event.target !== field) return;
    event.preventDefault();
    close();
  }, true);

  // ---- the narrowing requests -----------------------------------------------------

  function narrowing(event) {
    var elt = event.detail && event.detail.elt;
    return !!elt && elt.matches && (elt.matches('.rail__search .rail__filter') || elt.matches('.rail__search .rail__show'));
  }

  // The groups' timed refresh (a request with no triggering event) is not
  // sent while the page is hidden; the next one after it is shown goes.
  document.addEventListener('htmx:beforeRequest', function (event) {
    var detail = event.detail || {};
    var elt = detail.elt;
    if (!elt || elt.id !== 'rail-groups' || !document.hidden) return;
    if (detail.requestConfig && detail.requestConfig.triggeringEvent) return;
    // The poll client spaces hidden ticks itself when it runs.
    if (window.tessalineRail) return;
    event.preventDefault();
  });

  document.addEventListener('htmx:beforeRequest', function (event) {
    if (!narrowing(event)) return;
    var groups = document.getElementById('rail-groups');
    if (groups && window.htmx && typeof window.htmx.trigger === 'function') window.htmx.trigger(groups, 'htmx:abort');
    var lists = document.querySelector('.rail__lists');
    if (lists) lists.setAttribute('aria-busy', 'true');
  });

  document.addEventListener('htmx:afterRequest', function (event) {
    if (!narrowing(event)) return;
    var lists = document.querySelector('.rail__lists');
    if (lists) lists.removeAttribute('aria-busy');
  });

  function toast(line, detail) {
    var viewport = document.getElementById('xkr-toast-viewport');
    if (!viewport) return;
    var note = document.createElement('div');
    note.className = 'xkr-toast xkr-toast--danger';
    note.setAttribute('role', 'alert');
    note.setAttribute('data-toast', 'error');
    var title = document.createElement('div');
    title.className = 'xkr-toast__title';
    title.textContent = line;
    note.appendChild(title);
    var more = document.createElement('details');
    var summary = document.createElement('summary');
    summary.textContent = 'Details';
    var text = document.createElement('p');
    text.textContent = detail;
    more.appendChild(summary);
    more.appendChild(text);
    note.appendChild(more);
    var dismiss = document.createElement('button');
    dismiss.type = 'button';
    dismiss.className = 'xkr-toast__close';
    dismiss.setAttribute('aria-label', 'Dismiss');
    dismiss.textContent = '\u00d7';
    dismiss.addEventListener('click', function () {
      note.remove();
    });
    note.appendChild(dismiss);
    viewport.appendChild(note);
    setTimeout(function () {
      note.remove();
    }, TOAST_MS);
  }

  function failed(event) {
    if (!narrowing(event)) return;
    event.stopImmediatePropagation();
    var xhr = event.detail.xhr;
    var status = xhr && xhr.status ? xhr.status : null;
    var line = status === 502 || status === 503 || status === 504
      ? 'This machine did not answer the search in time. Try again in a moment.'
      : 'The search did not work. Reload the page and try again.';
    var path = event.detail.pathInfo && event.detail.pathInfo.requestPath;
    toast(line, 'HTTP status: ' + (status === null ? '?' : status) + (path ? ' for ' + path : ''));
  }

  // Capture at the window: before the page's own handlers of a failed
  // request, which then do not run.
  window.addEventListener('htmx:responseError', failed, true);
  window.addEventListener('htmx:sendError', failed, true);
})();
