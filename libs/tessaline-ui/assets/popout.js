/* Opening a page in a window of its own, and the way into focus mode.

   1. In a page framed by the desktop (same origin as this page), once the
      desktop has said it opens windows on request ("morvane:shell" of
      version 1 with open 1), a plain left click on a link with data-popout asks the desktop
      for a window ("morvane:shell:open") instead of a browser tab. In every
      other case such a link does what its markup says: a new tab.
   2. A plain left click on a link with data-focus-open marks the tab as
      having come from the full view (session storage
      "tessaline.focus.from:" + the focus path), which lets the focus view
      leave again. Cmd+\ on a Mac, Ctrl+\ elsewhere, follows the first focus
      link that is shown, with the same mark.
   3. The row button: over a session row of the rail (or of the overview's
      recent list) under the pointer or the keyboard focus, a small "open in
      a new window" button is laid over the row's right edge; it is a
      data-popout link, so part 1 takes it. A page drawn for a window that
      refuses new windows (data-no-new-windows on the html element: the
      application's own window) gets no such button.

   Run in the head, before shell-receiver.js, so that it listens before the
   desktop's first message. A second run does nothing (__morvanePopout). */
(function () {
  'use strict';
  if (window.__morvanePopout) return;

  var framed = window.parent !== window;
  var desktopOrigin = null;
  var MAC = /Mac|iPhone|iPad/.test(navigator.platform || '') ||
    /mac/i.test((navigator.userAgentData && navigator.userAgentData.platform) || '');

  function plainLeftClick(event) {
    return event.button === 0 && !event.metaKey && !event.ctrlKey && !event.shiftKey && !event.altKey && !event.defaultPrevented;
  }

  function sameOrigin(href) {
    try {
      var url = new URL(href, location.href);
      return url.origin === location.origin ? url : null;
    } catch (e) {
      return null;
    }
  }

  // ---- 1. asking the desktop for a window -----------------------------------

  if (framed) {
    window.addEventListener('message', function (event) {
      if (event.source !== window.parent || event.origin !== location.origin) return;
      var data = event.data;
      if (!data || typeof data !== 'object' || Array.isArray(data)) return;
      if (data.type !== 'morvane:shell' || data.version !== 1 || data.embedded !== true) return;
      desktopOrigin = data.open === 1 ? event.origin : null;
    });
  }

  function askDesktop(link, event) {
    if (!framed || !desktopOrigin) return;
    var url = sameOrigin(link.href);
    if (!url) return;
    try {
      window.parent.postMessage(
        { type: 'morvane:shell:open', version: 1, address: url.pathname + url.search + url.hash },
        desktopOrigin
      );
    } catch (e) {
      console.warn('The desktop could not be asked for a window; the link opens a new tab.', e);
      return;
    }
    event.preventDefault();
  }

  // ---- 2. focus mode --------------------------------------------------------

  var FOCUS_MARK = 'tessaline.focus.from:';

  function markFocus(link) {
    var url = sameOrigin(link.href);
    if (!url) return;
    try {
      window.sessionStorage.setItem(FOCUS_MARK + url.pathname, '1');
    } catch (e) {
      /* without storage the focus view keeps its own way out hidden */
    }
  }

  function shown(element) {
    if (element.getClientRects().length > 0) return true;
    // A focus link in the closed "more" menu of the view switch counts when
    // the menu itself is shown.
    var more = element.closest('.view-switch__more');
    return !!more && getComputedStyle(more).display !== 'none' && more.getClientRects().length > 0;
  }

  function firstFocusLink() {
    var links = document.querySelectorAll('a[data-focus-open][href]');
    for (var i = 0; i < links.length; i++) {
      if (shown(links[i])) return links[i];
    }
    return null;
  }

  document.addEventListener('click', function (event) {
    if (!plainLeftClick(event)) return;
    var link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!link) return;
    if (link.hasAttribute('data-focus-open')) markFocus(link);
    if (link.hasAttribute('data-popout')) askDesktop(link, event);
  });

  document.addEventListener('keydown', function (event) {
    if (event.code !== 'Backslash' && event.key !== '\\') return;
    var mod = MAC ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
    if (!mod || event.altKey || event.shiftKey || event.isComposing) return;
    var link = firstFocusLink();
    if (!link) return;
    event.preventDefault();
    if (event.repeat) return;
    markFocus(link);
    location.assign(link.href);
  });

  // ---- 3. the row button ----------------------------------------------------

  var ROWS = '.rail a.rail-row:not(.rail-row--selected), .overview__recent a[href]';
  var SVG = 'http://www.w3.org/2000/svg';
  var button = null;
  var row = null;

  function sessionName(url) {
    var m = /\/sessions\/([^/]+)$/.exec(url.pathname);
    return m ? m[1] : null;
  }

  function eligible(element) {
    var candidate = element instanceof Element ? element.closest(ROWS) : null;
    if (!candidate) return null;
    var url = sameOrigin(candidate.getAttribute('href') || '');
    return url && sessionName(url) ? candidate : null;
  }

  function glyph() {
    var svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('class', 'ui-ico');
    svg.setAttribute('viewBox', '0 0 20 20');
    svg.setAttribute('aria-hidden', 'true');
    var box = document.createElementNS(SVG, 'path');
    box.setAttribute('d', 'M8.5 4.5H5.5a1 1 0 0 0-1 1v9a1 1 0 0 0 1 1h9a1 1 0 0 0 1-1v-3');
    var arrow = document.createElementNS(SVG, 'path');
    arrow.setAttribute('d', 'M11.5 4.5h4v4M15.5 4.5l-6.5 6.5');
    svg.appendChild(box);
    svg.appendChild(arrow);
    return svg;
  }

  function place() {
    if (!button || !row) return;
    var box = row.getBoundingClientRect();
    button.style.left = Math.round(box.right - 6 - 30) + 'px';
    button.style.top = Math.round(box.top + (box.height - 30) / 2) + 'px';
  }

  function hide() {
    if (row) row.removeAttribute('data-pop');
    if (button) button.remove();
    button = null;
    row = null;
  }

  var windowsRefused = document.documentElement.getAttribute('data-no-new-windows') === '1';

  function show(target) {
    if (windowsRefused) return;
    if (row === target && button) return;
    hide();
    var url = sameOrigin(target.getAttribute('href'));
    var nameElement = target.querySelector('.rail-row__name, .overview__name');
    var name = nameElement && nameElement.textContent.trim() ? nameElement.textContent.trim() : 'this session';
    row = target;
    button = document.createElement('a');
    button.className = 'row-pop';
    button.href = url.pathname + '/chat#latest';
    button.target = '_blank';
    button.rel = 'noopener';
    button.setAttribute('data-popout', '1');
    button.tabIndex = -1;
    button.title = 'Open in a new window';
    button.setAttribute('aria-label', 'Open ' + name + ' in a new window');
    button.appendChild(glyph());
    row.setAttribute('data-pop', '');
    document.body.appendChild(button);
    place();
  }

  function tabbable(element) {
    if (element.disabled || element.tabIndex < 0 || element.closest('[inert]')) return false;
    if (element.closest('dialog:not([open])')) return false;
    return element.getClientRects().length > 0 && getComputedStyle(element).visibility !== 'hidden';
  }

  // The next control after the row in the page's order.
  function nextAfter(element) {
    var all = document.querySelectorAll(
      'a[href], button, input:not([type="hidden"]), select, textarea, summary, [tabindex]'
    );
    for (var i = 0; i < all.length; i++) {
      var candidate = all[i];
      if (candidate === button || element.contains(candidate)) continue;
      if (!(element.compareDocumentPosition(candidate) & Node.DOCUMENT_POSITION_FOLLOWING)) continue;
      if (tabbable(candidate)) return candidate;
    }
    return null;
  }

  document.addEventListener('pointerover', function (event) {
    if (event.pointerType === 'touch') return;
    if (button && (event.target === button || button.contains(event.target))) return;
    var target = eligible(event.target);
    if (target) show(target);
    else if (row && !(document.activeElement === row)) hide();
  });

  document.addEventListener('pointerout', function (event) {
    if (!row || event.pointerType === 'touch') return;
    var to = event.relatedTarget;
    if (to && (row.contains(to) || (button && button.contains(to)))) return;
    var from = event.target;
    if (!(row.contains(from) || (button && button.contains(from)))) return;
    if (document.activeElement === row || document.activeElement === button) return;
    hide();
  });

  document.addEventListener('focusin', function (event) {
    var target = event.target;
    if (button && target === button) return;
    var candidate = eligible(target);
    if (candidate && candidate === target && target.matches(':focus-visible')) show(target);
    else if (row) hide();
  });

  document.addEventListener('keydown', function (event) {
    if (!button || !row) return;
    if (event.target === row && event.key === 'Tab' && !event.shiftKey && !event.altKey && !event.ctrlKey && !event.metaKey) {
      event.preventDefault();
      button.focus();
      return;
    }
    if (event.target !== button) return;
    if (event.key === 'Escape' || (event.key === 'Tab' && event.shiftKey)) {
      event.preventDefault();
      row.focus();
    } else if (event.key === 'Tab') {
      event.preventDefault();
      var next = nextAfter(row);
      hide();
      if (next) next.focus();
    }
  });

  document.addEventListener('scroll', function (event) {
    if (!row || !(event.target instanceof Node) || !event.target.contains(row)) return;
    if (document.activeElement === row || document.activeElement === button) place();
    else hide();
  }, true);
  window.addEventListener('resize', hide);
  document.addEventListener('htmx:afterSettle', function () {
    if (row && !row.isConnected) hide();
  });

  window.__morvanePopout = { version: 1 };
})();
