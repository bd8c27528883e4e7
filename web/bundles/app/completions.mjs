// Completions in the message box and the New session form's first
// instruction: "/" for the session's commands and skills, "@" for other
// sessions, from {base}/completions, kept per channel.
import { announceInput, href } from './page.mjs';
import { onEnter } from './box-keys.mjs';

var COMPLETE_ROWS = 50;
var complete = { lists: null, key: null, asking: null, box: null, word: null, rows: [], active: 0 };

function currentChannel() {
  var meta = document.querySelector('meta[name="morvane-session"]');
  var channel = meta ? meta.getAttribute('data-channel') : '';
  return channel || '';
}

function completionBox(element) {
  return element instanceof HTMLTextAreaElement &&
    (element.classList.contains('xkr-composer__input') || element.name === 'initial_prompt');
}

// The word being typed at the caret when it starts with "/" or "@".
export function wordAtCaret(box) {
  var end = box.selectionStart;
  if (end !== box.selectionEnd) return null;
  var before = box.value.slice(0, end);
  var start = before.search(/\S*$/);
  var word = before.slice(start);
  if (word.length === 0 || (word[0] !== '/' && word[0] !== '@')) return null;
  if (word.slice(1).search(/[\/@]/) >= 0) return null;
  return { start: start, end: end, sigil: word[0], typed: word.slice(1) };
}

// The lists for this channel: the kept answer, except that while the
// commands are not known yet a list that opens asks again.
// The lists' address for a channel (none: the New session form's).
export function completionsAddress(base, channel) {
  return base + (channel ? '?channel=' + encodeURIComponent(channel) : '');
}

export function askLists(channel, opening) {
  var key = channel;
  if (complete.key !== key) {
    complete.lists = null;
    complete.key = key;
  }
  if (complete.lists && (complete.lists.commands_known === true || !opening)) return Promise.resolve(complete.lists);
  if (complete.asking) return complete.asking;
  var address = completionsAddress(href('completions'), channel);
  var asking = fetch(address, { credentials: 'same-origin', headers: { Accept: 'application/json' } })
    .then(function (answer) {
      if (!answer.ok) return null;
      return answer.json();
    })
    .then(function (lists) {
      if (!lists || typeof lists !== 'object') return null;
      if (complete.key === key) complete.lists = lists;
      return lists;
    })
    .catch(function () {
      return null;
    })
    .then(function (lists) {
      complete.asking = null;
      return lists;
    });
  complete.asking = asking;
  return asking;
}

function completionList() {
  var list = document.getElementById('composer-complete');
  if (list) return list;
  list = document.createElement('div');
  list.id = 'composer-complete';
  list.className = 'composer-complete';
  list.setAttribute('role', 'listbox');
  list.setAttribute('aria-label', 'Completions');
  list.hidden = true;
  document.body.appendChild(list);
  list.addEventListener('mousedown', function (event) {
    var row = event.target instanceof Element ? event.target.closest('[role="option"]') : null;
    if (!row) return;
    event.preventDefault();
    pickCompletion(Number(row.getAttribute('data-index')));
  });
  return list;
}

function closeCompletions() {
  var list = document.getElementById('composer-complete');
  if (list) list.hidden = true;
  if (complete.box) complete.box.removeAttribute('aria-activedescendant');
  complete.rows = [];
}

// The rows for the word typed, from the lists; `own` is the session's own
// channel, never offered as a mention.
export function rowsFor(word, lists, own) {
  var typed = word.typed.toLowerCase();
  var rows = [];
  if (word.sigil === '/') {
    (Array.isArray(lists.commands) ? lists.commands : []).forEach(function (command) {
      if (!command || typeof command.name !== 'string') return;
      if (command.name.toLowerCase().indexOf(typed) !== 0) return;
      rows.push({ text: '/' + command.name, desc: typeof command.desc === 'string' ? command.desc : '' });
    });
  } else {
    (Array.isArray(lists.sessions) ? lists.sessions : []).forEach(function (channel) {
      if (typeof channel !== 'string' || channel === own) return;
      if (channel.toLowerCase().indexOf(typed) !== 0) return;
      rows.push({ text: '@' + channel, desc: 'Session' });
    });
  }
  return rows;
}

export function emptyNote(word, lists) {
  if (word.typed) return null;
  if (word.sigil === '@') return 'No other sessions to mention.';
  if (lists.commands_known === true) return 'This session has no commands to offer.';
  return 'Claude Code lists its commands and skills after the session\u2019s first turn.';
}

function drawCompletions(box, word, lists) {
  var rows = rowsFor(word, lists, currentChannel());
  var note = rows.length === 0 ? emptyNote(word, lists) : null;
  if (rows.length === 0 && !note) {
    closeCompletions();
    return;
  }
  var list = completionList();
  list.textContent = '';
  complete.rows = rows.slice(0, COMPLETE_ROWS);
  complete.active = 0;
  complete.box = box;
  complete.word = word;
  complete.rows.forEach(function (row, i) {
    var option = document.createElement('div');
    option.id = 'composer-complete-' + i;
    option.className = 'composer-complete__row';
    option.setAttribute('role', 'option');
    option.setAttribute('data-index', String(i));
    option.setAttribute('aria-selected', i === 0 ? 'true' : 'false');
    var name = document.createElement('span');
    name.className = 'composer-complete__name';
    name.textContent = row.text;
    option.appendChild(name);
    if (row.desc) {
      var desc = document.createElement('span');
      desc.className = 'composer-complete__desc';
      desc.textContent = row.desc;
      option.appendChild(desc);
    }
    list.appendChild(option);
  });
  var more = rows.length - complete.rows.length;
  if (more > 0 || note) {
    var line = document.createElement('p');
    line.className = 'composer-complete__note';
    line.textContent = more > 0 ? more + ' more. Keep typing to narrow the list.' : note;
    list.appendChild(line);
  }
  var rect = box.getBoundingClientRect();
  list.style.left = Math.max(8, rect.left) + 'px';
  list.style.width = Math.max(200, Math.min(rect.width, 480)) + 'px';
  list.style.bottom = Math.max(8, window.innerHeight - rect.top + 4) + 'px';
  list.hidden = false;
  if (complete.rows.length) box.setAttribute('aria-activedescendant', 'composer-complete-0');
  else box.removeAttribute('aria-activedescendant');
}

function openCompletions(box) {
  var word = wordAtCaret(box);
  if (!word) {
    closeCompletions();
    return;
  }
  var channel = box.classList.contains('xkr-composer__input') ? currentChannel() : '';
  askLists(channel, !completionsShown()).then(function (lists) {
    if (!lists) {
      closeCompletions();
      return;
    }
    var now = wordAtCaret(box);
    if (!now || now.sigil !== word.sigil || document.activeElement !== box) return;
    drawCompletions(box, now, lists);
  });
}

function moveCompletion(step) {
  var n = complete.rows.length;
  if (!n) return;
  complete.active = (complete.active + step + n) % n;
  var list = document.getElementById('composer-complete');
  list.querySelectorAll('[role="option"]').forEach(function (option, i) {
    option.setAttribute('aria-selected', i === complete.active ? 'true' : 'false');
    if (i === complete.active) option.scrollIntoView({ block: 'nearest' });
  });
  complete.box.setAttribute('aria-activedescendant', 'composer-complete-' + complete.active);
}

function pickCompletion(index) {
  var row = complete.rows[index];
  var box = complete.box;
  var word = box ? wordAtCaret(box) : null;
  closeCompletions();
  if (!row || !word) return;
  var insert = row.text + ' ';
  box.setRangeText(insert, word.start, word.end, 'end');
  announceInput(box);
  box.focus();
}

function completionsShown() {
  var list = document.getElementById('composer-complete');
  return !!list && !list.hidden;
}

export function wire() {
  document.addEventListener('input', function (event) {
    if (completionBox(event.target) && event.isTrusted !== false) openCompletions(event.target);
  });

  document.addEventListener('focusout', function (event) {
    if (completionBox(event.target)) closeCompletions();
  });

  document.addEventListener('keydown', function (event) {
    var box = event.target;
    if (!completionBox(box)) return;
    if (event.isComposing || event.keyCode === 229) return;
    if (completionsShown()) {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        closeCompletions();
        return;
      }
      if (complete.rows.length && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
        event.preventDefault();
        moveCompletion(event.key === 'ArrowDown' ? 1 : -1);
        return;
      }
      if (complete.rows.length && (event.key === 'Tab' || (event.key === 'Enter' && !event.shiftKey && !event.altKey))) {
        event.preventDefault();
        pickCompletion(complete.active);
        return;
      }
    }
    if (event.key === 'Enter' && box.classList.contains('xkr-composer__input') && !event.defaultPrevented) {
      onEnter(event, box);
    }
  });
}
