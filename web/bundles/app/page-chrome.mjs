// The page's own chrome, the same on every page: the confirm dialog in place
// of the browser's own for hx-confirm, the top bar's scheme form (switched in
// the page when the theme script is there; without it the form posts), the
// More menu and the session rail's panel closing each other below 861 px, the
// accounts pages' open folds kept in a cookie, the view menu kept inside the
// window, where the connection's status line goes (TessalineApp.placeStatus)
// and table cells labelled with their column for narrow screens.
import { shown } from './page.mjs';

// ---- the confirm dialog ------------------------------------------------------

var pendingConfirm = null;

// The OK button's word: the question's first word when it is a capitalised
// word, else "Confirm".
export function confirmWord(question) {
  var m = /^([A-Z][a-z]+)(?![A-Za-z])/.exec(question.trim());
  return m ? m[1] : 'Confirm';
}

// The words of a question whose OK loses something (a deleted schedule, a
// removed key): its button is painted as a destructive action; any other
// question's OK (Run this schedule now?) is the dialog's plain action.
var DESTRUCTIVE_WORDS = ['Delete', 'Remove', 'Discard', 'Clear', 'Forget', 'Revoke', 'Stop'];

export function destructive(word) {
  return DESTRUCTIVE_WORDS.indexOf(word) >= 0;
}

function paintConfirm(ok, word) {
  var danger = destructive(word);
  ok.classList.toggle('xkr-btn--danger', danger);
  ok.classList.toggle('xkr-btn--primary', !danger);
}

// ---- the scheme form of the top bar ------------------------------------------

var NEXT_MODE = { light: 'dark', dark: 'system', system: 'light' };

// The mode the button moves to from `mode`, and what the button says.
export function nextMode(mode) {
  return NEXT_MODE[mode] || 'light';
}

export function themeLabel(mode) {
  return 'Theme: ' + mode + ' \u2014 activate for ' + nextMode(mode);
}

function paintTheme() {
  var theme = window.MorvaneTheme;
  var form = document.getElementById('topbar-theme-form');
  if (!theme || !form || form.getAttribute('data-enhanced') !== '1') return;
  var mode = theme.get();
  var next = nextMode(mode);
  var button = document.getElementById('topbar-theme');
  var label = themeLabel(mode);
  if (button) {
    button.setAttribute('data-scheme-mode', mode);
    button.setAttribute('data-scheme-resolved', theme.resolved());
    button.setAttribute('title', label);
    button.setAttribute('aria-label', label);
  }
  var input = form.querySelector('input[name="mode"]');
  if (input) input.value = next;
}

var themeListening = false;

export function enhanceTheme() {
  var theme = window.MorvaneTheme;
  var form = document.getElementById('topbar-theme-form');
  if (!form || !theme || typeof theme.set !== 'function') return;
  if (!form.tessalineThemeForm) {
    form.tessalineThemeForm = true;
    form.addEventListener('submit', function (event) {
      if (!window.MorvaneTheme) return;
      event.preventDefault();
      window.MorvaneTheme.cycle();
      paintTheme();
    });
  }
  form.setAttribute('data-enhanced', '1');
  if (!themeListening && typeof theme.onchange === 'function') {
    themeListening = true;
    theme.onchange(paintTheme);
  }
  paintTheme();
}

// ---- the More menu and the rail on narrow windows ----------------------------

var narrow = null;

// ---- the open folds of the accounts pages -------------------------------------

// The cookie that keeps the open folds, by their names.
export function foldsCookie(open) {
  return 'acct_open=' + open.map(encodeURIComponent).join(',') + '; path=/; max-age=31536000; samesite=lax';
}

// ---- the view menu, the status line, tables --------------------------------------

// An open view menu stays inside the window.
function fitViewMenu(more) {
  var menu = more.querySelector('.view-switch__menu');
  if (!menu) return;
  menu.style.maxHeight = '';
  var room = window.innerHeight - menu.getBoundingClientRect().top - 8;
  menu.style.maxHeight = Math.max(0, room) + 'px';
}

// Puts the connection's status line where a person looks: on the message
// box when the page has one, else beside the top bar's readout, else as a
// card in a corner of the page.
export function placeStatus(line) {
  if (!(line instanceof Element)) return;
  line.classList.remove('app-status--composer', 'app-status--topbar', 'app-status--card');
  var composer = document.querySelector('.xkr-composer');
  var stats = document.getElementById('topbar-stats');
  if (composer && shown(composer)) {
    line.classList.add('app-status--composer');
    composer.insertBefore(line, composer.firstChild);
  } else if (stats) {
    line.classList.add('app-status--topbar');
    stats.parentNode.insertBefore(line, stats.nextSibling);
  } else {
    line.classList.add('app-status--card');
    document.body.appendChild(line);
  }
}

export function labelTables(scope) {
  scope = scope && scope.querySelectorAll ? scope : document;
  var tables = Array.prototype.slice.call(scope.querySelectorAll('.xkr-table-wrapper > .xkr-table'));
  // Rows swapped into a table: the table around them.
  var around = scope.closest ? scope.closest('.xkr-table-wrapper > .xkr-table') : null;
  if (around) tables.push(around);
  tables.forEach(function (table) {
    var heads = Array.prototype.map.call(table.querySelectorAll('thead tr:first-child > th'), function (th) {
      return th.textContent.trim();
    });
    table.querySelectorAll('tbody tr').forEach(function (tr) {
      Array.prototype.forEach.call(tr.children, function (cell, index) {
        if (cell.tagName === 'TD' && heads[index] && cell.getAttribute('data-label') !== heads[index]) {
          cell.setAttribute('data-label', heads[index]);
        }
      });
    });
  });
}

export function wire() {
  narrow = window.matchMedia ? window.matchMedia('(width < 861px)') : null;

  document.addEventListener('htmx:confirm', function (event) {
    var detail = event.detail || {};
    if (detail.question === null || detail.question === undefined) return;
    var dialog = document.getElementById('confirm-dialog');
    if (!dialog || typeof dialog.showModal !== 'function' || dialog.open) return;
    event.preventDefault();
    var title = document.getElementById('confirm-dialog-title');
    var more = dialog.querySelector('[data-confirm-detail]');
    var ok = dialog.querySelector('[data-confirm-ok]');
    var cancel = dialog.querySelector('[data-confirm-cancel]');
    if (title) title.textContent = String(detail.question);
    if (more) more.textContent = (detail.elt && detail.elt.getAttribute && detail.elt.getAttribute('data-confirm-detail')) || '';
    if (ok) {
      ok.textContent = confirmWord(String(detail.question));
      paintConfirm(ok, ok.textContent);
    }
    pendingConfirm = detail;
    dialog.showModal();
    if (cancel) cancel.focus();
  });

  document.addEventListener('click', function (event) {
    var target = event.target instanceof Element ? event.target : null;
    var dialog = target ? target.closest('#confirm-dialog') : null;
    if (!dialog) return;
    if (target.closest('[data-confirm-ok]')) {
      var detail = pendingConfirm;
      pendingConfirm = null;
      dialog.close();
      if (detail && typeof detail.issueRequest === 'function') detail.issueRequest(true);
    } else if (target.closest('[data-confirm-cancel]')) {
      pendingConfirm = null;
      dialog.close();
    }
  });

  // A late close event of the dialog's last question leaves a newly asked one
  // pending (see the palette's).
  document.addEventListener('close', function (event) {
    if (event.target && event.target.id === 'confirm-dialog' && !event.target.open) pendingConfirm = null;
  }, true);

  document.addEventListener('toggle', function (event) {
    var element = event.target;
    if (!(element instanceof HTMLDetailsElement) || !element.open || !narrow || !narrow.matches) return;
    if (element.classList.contains('topbar__more')) {
      var panel = document.getElementById('session-rail-panel');
      if (panel && panel.open) panel.open = false;
    } else if (element.id === 'session-rail-panel') {
      document.querySelectorAll('details.topbar__more[open]').forEach(function (more) {
        more.open = false;
      });
    }
  }, true);

  // Opening or closing a session fold rewrites the whole list of open folds
  // in the cookie `acct_open`, so a reload or a card redrawn while it
  // refreshes keeps each fold as the person left it. `toggle` does not
  // bubble: listened for in the capture phase.
  document.addEventListener('toggle', function (event) {
    var element = event.target;
    if (!(element instanceof Element) || !element.matches('details[data-acct-fold]')) return;
    var open = [];
    document.querySelectorAll('details[data-acct-fold]').forEach(function (fold) {
      if (fold.open) open.push(fold.getAttribute('data-acct-fold'));
    });
    document.cookie = foldsCookie(open);
  }, true);

  document.addEventListener('toggle', function (event) {
    var more = event.target;
    if (more instanceof Element && more.matches('details.view-switch__more') && more.open) fitViewMenu(more);
  }, true);

  window.addEventListener('resize', function () {
    document.querySelectorAll('details.view-switch__more[open]').forEach(fitViewMenu);
  });
}
