/* Families of the session rail: folding and unfolding a family's children
   in place, remembering the person's choice, and moving through the rail
   with the arrow keys.

   A family is drawn as its root's row and a fold (div.rail-kids) holding
   the toggle (.rail-kids__toggle, data-kids-toggle = the parent's id,
   aria-controls = its rows) and the children (div.rail-kid each). Folding
   hides every child but those marked data-stays (their family waits for
   the person or holds the open session) and the one holding the selected
   row.

   The choices: kept for the page's life, and in the cookie rail_open (the
   parent ids, newest first, each URI-component-encoded, joined by ",", at
   most 64) so that the server draws them open next time; opening moves an
   id to the front, folding removes it. After the rail is redrawn
   (#rail-groups or #rail-needs-you swapped), every choice of this page is
   applied again, and a focus that fell to the page goes back to the same
   toggle or row without scrolling.

   Keys, on a row or toggle of the rail with no Alt, Control or Meta:
   ArrowDown and ArrowUp move through the visible rows and toggles, Home and
   End to the first and last; ArrowRight opens a folded family, moves on
   from an open toggle, and moves from a row to its family's toggle;
   ArrowLeft folds an open family, moves from a folded toggle to its parent
   row, and from a row to the toggle of the family it sits in.

   Offers window.tessalineRailKids (readOpen, setOpen). Runs once a page. */
(function () {
  'use strict';
  if (window.__morvaneRailKids) return;
  window.__morvaneRailKids = true;

  var COOKIE = 'rail_open';
  var MAX_IDS = 64;
  var choices = {};
  var noted = null;

  // ---- the cookie --------------------------------------------------------------

  function readOpen() {
    var out = [];
    var parts = document.cookie ? document.cookie.split(';') : [];
    for (var i = 0; i < parts.length; i++) {
      var part = parts[i];
      var eq = part.indexOf('=');
      if (eq < 0 || part.slice(0, eq).trim() !== COOKIE) continue;
      var items = part.slice(eq + 1).split(',');
      for (var j = 0; j < items.length; j++) {
        var id;
        try {
          id = decodeURIComponent(items[j]);
        } catch (e) {
          continue;
        }
        if (id && out.indexOf(id) < 0) out.push(id);
      }
      break;
    }
    return out;
  }

  function writeOpen(ids) {
    document.cookie = COOKIE + '=' + ids.slice(0, MAX_IDS).map(encodeURIComponent).join(',') +
      '; path=/; max-age=31536000; samesite=lax';
  }

  function remember(id, open) {
    choices[id] = open;
    var ids = readOpen().filter(function (other) {
      return other !== id;
    });
    if (open) ids.unshift(id);
    writeOpen(ids);
  }

  // ---- folding -------------------------------------------------------------------

  function toggles() {
    return document.querySelectorAll('.rail .rail-kids__toggle');
  }

  function toggleFor(id) {
    var all = toggles();
    for (var i = 0; i < all.length; i++) {
      if (all[i].getAttribute('data-kids-toggle') === id) return all[i];
    }
    return null;
  }

  function draw(toggle, open) {
    toggle.setAttribute('aria-expanded', open ? 'true' : 'false');
    var rows = document.getElementById(toggle.getAttribute('aria-controls') || '');
    if (!rows) return;
    for (var i = 0; i < rows.children.length; i++) {
      var kid = rows.children[i];
      if (!kid.classList.contains('rail-kid')) continue;
      kid.hidden = !open && !kid.hasAttribute('data-stays') && !kid.querySelector('.rail-row--selected');
    }
  }

  function setOpen(id, open) {
    remember(id, !!open);
    var toggle = toggleFor(id);
    if (toggle) draw(toggle, !!open);
  }

  function isOpen(toggle) {
    return toggle.getAttribute('aria-expanded') === 'true';
  }

  function flip(toggle) {
    var open = !isOpen(toggle);
    draw(toggle, open);
    var id = toggle.getAttribute('data-kids-toggle');
    if (id !== null) remember(id, open);
  }

  document.addEventListener('click', function (event) {
    var target = event.target;
    var toggle = target && target.closest ? target.closest('.rail-kids__toggle') : null;
    if (!toggle) return;
    event.preventDefault();
    flip(toggle);
  });

  // ---- keys ----------------------------------------------------------------------

  function visible(el) {
    return el.getClientRects().length > 0;
  }

  function items() {
    var out = [];
    document.querySelectorAll('.rail a.rail-row, .rail .rail-kids__toggle').forEach(function (el) {
      if (visible(el)) out.push(el);
    });
    return out;
  }

  function focus(el) {
    if (el) el.focus({ preventScroll: false });
  }

  function toggleOfRowFamily(row) {
    var next = row.nextElementSibling;
    return next && next.classList.contains('rail-kids') ? next.querySelector('.rail-kids__toggle') : null;
  }

  document.addEventListener('keydown', function (event) {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    var el = document.activeElement;
    if (!el || !el.closest || !el.closest('.rail')) return;
    var isRow = el.matches('a.rail-row');
    var isToggle = el.matches('.rail-kids__toggle');
    if (!isRow && !isToggle) return;
    var list = items();
    var at = list.indexOf(el);
    var handled = true;
    switch (event.key) {
      case 'ArrowDown':
        focus(list[at + 1]);
        break;
      case 'ArrowUp':
        if (at > 0) focus(list[at - 1]);
        break;
      case 'Home':
        focus(list[0]);
        break;
      case 'End':
        focus(list[list.length - 1]);
        break;
      case 'ArrowRight':
        if (isToggle) {
          if (isOpen(el)) focus(list[at + 1]);
          else flip(el);
        } else {
          focus(toggleOfRowFamily(el));
        }
        break;
      case 'ArrowLeft':
        if (isToggle) {
          if (isOpen(el)) {
            flip(el);
          } else {
            var fold = el.closest('.rail-kids');
            var parent = fold ? fold.previousElementSibling : null;
            if (parent && parent.matches('a.rail-row')) focus(parent);
          }
        } else {
          var family = el.closest('.rail-kids');
          focus(family ? family.querySelector('.rail-kids__toggle') : null);
        }
        break;
      default:
        handled = false;
    }
    if (handled) event.preventDefault();
  });

  // ---- after a redraw --------------------------------------------------------------

  function railTarget(target) {
    return !!target && (target.id === 'rail-groups' || target.id === 'rail-needs-you');
  }

  function noteFocus(event) {
    var detail = event.detail || {};
    if (!railTarget(detail.target) || detail.shouldSwap === false) return;
    var el = document.activeElement;
    if (!el || !el.closest || !el.closest('.rail')) return;
    if (el.matches('.rail-kids__toggle')) noted = { toggle: el.getAttribute('data-kids-toggle') };
    else if (el.matches('a.rail-row')) noted = { href: el.getAttribute('href') };
  }

  function reapply() {
    Object.keys(choices).forEach(function (id) {
      var toggle = toggleFor(id);
      if (toggle && isOpen(toggle) !== choices[id]) draw(toggle, choices[id]);
    });
    var focusNoted = noted;
    noted = null;
    if (!focusNoted) return;
    var now = document.activeElement;
    if (now && now !== document.body) return;
    var el = null;
    if (focusNoted.toggle !== undefined) {
      el = toggleFor(focusNoted.toggle);
    } else {
      var rows = document.querySelectorAll('.rail a.rail-row');
      for (var i = 0; i < rows.length && !el; i++) {
        if (rows[i].getAttribute('href') === focusNoted.href) el = rows[i];
      }
    }
    if (el) el.focus({ preventScroll: true });
  }

  document.addEventListener('htmx:beforeSwap', noteFocus);
  document.addEventListener('htmx:oobBeforeSwap', noteFocus);
  document.addEventListener('htmx:afterSettle', reapply);

  window.tessalineRailKids = { readOpen: readOpen, setOpen: setOpen };
})();
