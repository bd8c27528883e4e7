/* The way out of a session's focus view (the embedded document drawn with
   the focus flag: html[data-tessaline-focus="1"]).

   The focus view may be left when it is the top window, or when this tab
   came to it from the full chat: the mark "tessaline.focus.from:" + the
   focus path in session storage (set by popout.js on the way in), or a
   referrer that is this origin's chat page of the same session (which sets
   the mark). Otherwise the page is inside someone else's frame and has no
   way out: the root gets data-focus-framed="1" and the sheet hides it.

   While leaving is allowed, Escape (no modifier) and Cmd+\ on a Mac, Ctrl+\
   elsewhere, leave: to the address of a[data-focus-exit], or the chat page
   at #latest. Escape stays with the page while a dialog or a menu is open,
   the completion list or the Talk panel is shown, or it comes from a text
   field other than the message box that holds text.

   Run in the head, not deferred. Exposes morvaneFocus; a second run does
   nothing. */
(function () {
  'use strict';
  if (window.morvaneFocus) return;
  var root = document.documentElement;
  if (root.getAttribute('data-tessaline-focus') !== '1') return;

  var MARK = 'tessaline.focus.from:' + location.pathname;
  var MAC = /Mac|iPhone|iPad/.test(navigator.platform || '') ||
    /mac/i.test((navigator.userAgentData && navigator.userAgentData.platform) || '');

  // The chat page of this session: the focus path with its last "focus"
  // segment turned into "chat".
  var chatPath = (function () {
    var segments = location.pathname.split('/');
    for (var i = segments.length - 1; i >= 0; i--) {
      if (segments[i] === 'focus') {
        segments[i] = 'chat';
        break;
      }
    }
    return segments.join('/');
  })();

  function storage(action, key, value) {
    try {
      if (action === 'get') return window.sessionStorage.getItem(key);
      if (action === 'set') window.sessionStorage.setItem(key, value);
      if (action === 'remove') window.sessionStorage.removeItem(key);
    } catch (e) {
      /* storage that cannot be used counts as no mark */
    }
    return null;
  }

  function cameFromChat() {
    try {
      var from = new URL(document.referrer);
      return from.origin === location.origin && from.pathname === chatPath;
    } catch (e) {
      return false;
    }
  }

  var allowed = (function () {
    if (window.top === window) return true;
    if (storage('get', MARK) === '1') return true;
    if (cameFromChat()) {
      storage('set', MARK, '1');
      return true;
    }
    return false;
  })();

  if (!allowed) root.setAttribute('data-focus-framed', '1');

  function exitAddress() {
    var exit = document.querySelector('a[data-focus-exit][href]');
    return exit ? exit.href : chatPath + '#latest';
  }

  function leave() {
    if (!allowed) return;
    storage('remove', MARK);
    location.assign(exitAddress());
  }

  function shown(selector) {
    var element = document.querySelector(selector);
    return !!element && !element.hidden && element.getClientRects().length > 0;
  }

  function pageKeepsEscape(event) {
    if (document.querySelector('dialog[open]')) return true;
    if (document.querySelector('[aria-haspopup][aria-expanded="true"], .cset-sum[aria-expanded="true"], .cset-strip[data-open]')) {
      return true;
    }
    if (shown('#composer-complete') || shown('#talk-panel')) return true;
    var field = event.target;
    if (field instanceof Element && field.matches('input, textarea, [contenteditable=""], [contenteditable="true"]')) {
      if (!field.classList.contains('xkr-composer__input')) {
        var text = field.isContentEditable ? field.textContent : field.value;
        if (text) return true;
      }
    }
    return false;
  }

  document.addEventListener('keydown', function (event) {
    if (!allowed || event.isComposing || event.keyCode === 229) return;
    var escape = event.key === 'Escape' && !event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey;
    var mod = MAC ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
    var backslash = (event.code === 'Backslash' || event.key === '\\') && mod && !event.altKey && !event.shiftKey;
    if (!escape && !backslash) return;
    if (escape && pageKeepsEscape(event)) return;
    event.preventDefault();
    if (event.repeat) return;
    leave();
  });

  document.addEventListener('click', function (event) {
    var exit = event.target instanceof Element ? event.target.closest('a[data-focus-exit]') : null;
    if (exit) storage('remove', MARK);
  });

  window.morvaneFocus = {
    version: 1,
    canLeave: function () {
      return allowed;
    },
    leave: leave
  };
})();
