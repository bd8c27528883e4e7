// The command palette (Cmd+K, Ctrl+K, the palette chips): the commands the
// server lists at {base}/api/commands, ranked against what is typed, and the
// keyboard shortcuts dialog it can open.
import { href } from './page.mjs';

var palette = { entries: [], shown: [], active: 0, asked: 0 };

function paletteDialog() {
  return document.getElementById('cmd-palette');
}

function paletteInput() {
  var dialog = paletteDialog();
  return dialog ? dialog.querySelector('input') : null;
}

// The query naming the open session to the commands list.
export function commandsQuery(channel, name) {
  var params = new URLSearchParams();
  params.set('channel', channel || '');
  params.set('name', name || '');
  return '?' + params.toString();
}

function sessionQuery() {
  var meta = document.querySelector('meta[name="morvane-session"]');
  if (!meta) return '';
  return commandsQuery(meta.getAttribute('data-channel'), meta.getAttribute('data-name'));
}

export function readEntries(list) {
  if (!Array.isArray(list)) return [];
  var out = [];
  for (var i = 0; i < list.length; i++) {
    var entry = list[i];
    if (!entry || typeof entry.label !== 'string' || typeof entry.url !== 'string') continue;
    out.push({
      label: entry.label,
      description: typeof entry.description === 'string' ? entry.description : '',
      url: entry.url
    });
  }
  return out;
}

// How well a text answers the query: 3 when it starts with it, 2.5 when
// one of its words does, 2 when it holds it, 1 when the query is the
// initials of consecutive words, else 0.
export function textScore(text, query) {
  var lower = text.toLowerCase();
  if (lower.indexOf(query) === 0) return 3;
  var words = lower.split(/[\s\-_/:.]+/).filter(Boolean);
  for (var i = 0; i < words.length; i++) {
    if (words[i].indexOf(query) === 0) return 2.5;
  }
  if (lower.indexOf(query) >= 0) return 2;
  for (var start = 0; start + query.length <= words.length; start++) {
    var initials = '';
    for (var j = start; j < start + query.length; j++) initials += words[j].charAt(0);
    if (initials === query) return 1;
  }
  return 0;
}

function entryScore(entry, query) {
  return Math.max(textScore(entry.label, query), Math.min(textScore(entry.description, query), 1.5));
}

export function rank(entries, query) {
  query = query.trim().toLowerCase();
  if (!query) return entries.slice();
  return entries
    .map(function (entry, index) {
      return { entry: entry, score: entryScore(entry, query), index: index };
    })
    .filter(function (row) {
      return row.score > 0;
    })
    .sort(function (a, b) {
      return b.score - a.score || a.index - b.index;
    })
    .map(function (row) {
      return row.entry;
    });
}

function emptyLine(text) {
  var dialog = paletteDialog();
  var line = dialog ? dialog.querySelector('.xkr-cmd-palette__empty') : null;
  if (line) line.textContent = text;
}

function drawResults() {
  var results = document.getElementById('cmd-results');
  var input = paletteInput();
  if (!results || !input) return;
  palette.shown = rank(palette.entries, input.value);
  if (palette.active >= palette.shown.length) palette.active = 0;
  results.textContent = '';
  results.setAttribute('role', 'listbox');
  palette.shown.forEach(function (entry, index) {
    var item = document.createElement('li');
    item.className = 'xkr-cmd-palette__item' + (index === palette.active ? ' xkr-cmd-palette__item--active' : '');
    item.setAttribute('role', 'option');
    item.setAttribute('aria-selected', index === palette.active ? 'true' : 'false');
    item.setAttribute('data-url', entry.url);
    var label = document.createElement('span');
    label.className = 'xkr-cmd-palette__label';
    label.textContent = entry.label;
    item.appendChild(label);
    var description = document.createElement('span');
    description.className = 'xkr-cmd-palette__desc';
    description.textContent = entry.description;
    item.appendChild(description);
    results.appendChild(item);
  });
  var current = results.children[palette.active];
  if (current && current.scrollIntoView) current.scrollIntoView({ block: 'nearest' });
}

function loadEntries() {
  var asked = ++palette.asked;
  return fetch(href('api/commands') + sessionQuery(), {
    credentials: 'same-origin',
    headers: { Accept: 'application/json' }
  })
    .then(function (answer) {
      if (!answer.ok) throw new Error('HTTP ' + answer.status);
      return answer.json();
    })
    .then(function (list) {
      if (asked !== palette.asked) return;
      palette.entries = readEntries(list);
      palette.active = 0;
      drawResults();
    })
    .catch(function () {
      if (asked !== palette.asked) return;
      palette.entries = [];
      emptyLine('Commands could not be loaded. Try again.');
      drawResults();
    });
}

export function openPalette() {
  var dialog = paletteDialog();
  var input = paletteInput();
  if (!dialog || !input) return;
  if (dialog.open) {
    input.focus();
    return;
  }
  var filter = document.querySelector('.rail__filter');
  input.value = filter && typeof filter.value === 'string' ? filter.value : '';
  emptyLine('No results');
  palette.entries = [];
  palette.active = 0;
  drawResults();
  dialog.showModal();
  input.focus();
  loadEntries();
}

function closePalette() {
  var dialog = paletteDialog();
  if (dialog && dialog.open) dialog.close();
}

// An http or https address read against `from` (the page's own), else null.
export function safeAddress(address, from) {
  try {
    var url = new URL(address, from === undefined ? location.href : from);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url : null;
  } catch (e) {
    return null;
  }
}

var shortcutsLoad = null;

function openShortcuts() {
  var existing = document.getElementById('keyboard-shortcuts');
  if (existing) {
    closePalette();
    if (!existing.open && existing.showModal) existing.showModal();
    return;
  }
  if (!shortcutsLoad) {
    shortcutsLoad = fetch(href('keyboard-shortcuts'), { credentials: 'same-origin' })
      .then(function (answer) {
        if (!answer.ok) throw new Error('HTTP ' + answer.status);
        return answer.text();
      })
      .then(function (text) {
        var parsed = new DOMParser().parseFromString(text, 'text/html');
        var dialog = parsed.getElementById('keyboard-shortcuts');
        if (!dialog || dialog.tagName !== 'DIALOG') throw new Error('no shortcuts dialog');
        var placed = document.importNode(dialog, true);
        document.body.appendChild(placed);
        if (window.TarnelUI && window.TarnelUI.init) window.TarnelUI.init(placed);
        return placed;
      });
    shortcutsLoad.catch(function () {
      shortcutsLoad = null;
    });
  }
  shortcutsLoad.then(
    function (dialog) {
      closePalette();
      if (!dialog.open) dialog.showModal();
    },
    function () {
      var results = document.getElementById('cmd-results');
      if (results) results.textContent = '';
      emptyLine('Shortcuts could not be loaded. Try again.');
    }
  );
}

function follow(entry) {
  var url = safeAddress(entry.url);
  if (!url) return;
  var shortcuts = safeAddress(href('keyboard-shortcuts'));
  if (shortcuts && url.origin === shortcuts.origin && url.pathname === shortcuts.pathname) {
    openShortcuts();
    return;
  }
  closePalette();
  if (window.tessalinePane && typeof window.tessalinePane.go === 'function' && window.tessalinePane.go(url.href)) return;
  location.assign(url.href);
}

export function wire() {
  document.addEventListener('keydown', function (event) {
    if ((event.key === 'k' || event.key === 'K') && (event.metaKey || event.ctrlKey) && !event.altKey && !event.shiftKey) {
      if (!paletteDialog()) return;
      event.preventDefault();
      openPalette();
      return;
    }
    var input = paletteInput();
    if (!input || event.target !== input) return;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      var count = palette.shown.length;
      if (count === 0) return;
      palette.active = (palette.active + (event.key === 'ArrowDown' ? 1 : count - 1)) % count;
      drawResults();
    } else if (event.key === 'Enter' && !event.isComposing) {
      event.preventDefault();
      var entry = palette.shown[palette.active];
      if (entry) follow(entry);
    }
  });

  document.addEventListener('input', function (event) {
    if (event.target !== paletteInput()) return;
    palette.active = 0;
    drawResults();
  });

  document.addEventListener('click', function (event) {
    var target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    if (target.closest('#cmd-palette-trigger, #topbar-palette-trigger')) {
      event.preventDefault();
      openPalette();
      return;
    }
    var item = target.closest('#cmd-results .xkr-cmd-palette__item');
    if (item) {
      var index = Array.prototype.indexOf.call(item.parentElement.children, item);
      var entry = palette.shown[index];
      if (entry) follow(entry);
      return;
    }
    // A click on the palette's backdrop (the dialog itself, outside its box).
    var dialog = paletteDialog();
    if (dialog && target === dialog) {
      var box = dialog.getBoundingClientRect();
      var inside = event.clientX >= box.left && event.clientX <= box.right && event.clientY >= box.top && event.clientY <= box.bottom;
      if (!inside) closePalette();
    }
  });

  document.addEventListener('pointermove', function (event) {
    var item = event.target instanceof Element ? event.target.closest('#cmd-results .xkr-cmd-palette__item') : null;
    if (!item) return;
    var index = Array.prototype.indexOf.call(item.parentElement.children, item);
    if (index >= 0 && index !== palette.active) {
      palette.active = index;
      drawResults();
    }
  });

  // Closing clears what was typed (close does not bubble: caught on the way down).
  // The close event arrives in a task of its own, and a busy page may run it
  // after the palette was opened again: it then belongs to the session before
  // and must not empty the one on screen.
  document.addEventListener('close', function (event) {
    if (event.target !== paletteDialog() || event.target.open) return;
    var input = paletteInput();
    if (input) input.value = '';
    palette.asked++;
    palette.entries = [];
    palette.shown = [];
    var results = document.getElementById('cmd-results');
    if (results) results.textContent = '';
  }, true);
}
