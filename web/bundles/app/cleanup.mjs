// The Clean up page: the select-all box, the count, the buttons that need a
// ticked session, the Delete question's count, and the rail refreshed after
// each action (rather than at its next poll). The list follows the
// machine's sessions as the rail does: whenever the rail draws a changed
// list (railChanged), the list of the filter shown is asked for again and,
// when what it says differs (its summary, the "more sessions" line, its
// rows), drawn anew with the ticked rows still ticked.
import { refreshRail } from './rail-marks.mjs';

// What the form says for `checked` of `rows` ticked: the select-all box,
// the count, whether the buttons work, and the Delete question.
export function ticks(checked, rows) {
  return {
    all: rows > 0 && checked === rows,
    some: checked > 0 && checked < rows,
    count: checked === 0 ? 'None selected' : checked + ' selected',
    idle: checked === 0,
    question: checked === 1 ? 'Delete 1 session?' : 'Delete ' + checked + ' sessions?'
  };
}

function sync() {
  var form = document.getElementById('cleanup-form');
  if (!form) return;
  var rows = form.querySelectorAll('input[data-cleanup-row]');
  var checked = 0;
  for (var i = 0; i < rows.length; i++) if (rows[i].checked) checked++;
  var say = ticks(checked, rows.length);
  var all = form.querySelector('[data-cleanup-all]');
  if (all) {
    all.checked = say.all;
    all.indeterminate = say.some;
  }
  var count = form.querySelector('[data-cleanup-count]');
  if (count) count.textContent = say.count;
  var buttons = form.querySelectorAll('[data-cleanup-action]');
  for (var j = 0; j < buttons.length; j++) buttons[j].disabled = say.idle;
  var del = form.querySelector('[data-cleanup-delete]');
  if (del) del.setAttribute('hx-confirm', say.question);
}

// What a drawn list says, ticks and counts aside.
function said(root) {
  var parts = [];
  var pick = root.querySelectorAll('.cleanup__summary, .cleanup__hidden, #cleanup-rows');
  for (var i = 0; i < pick.length; i++) parts.push(pick[i].textContent.replace(/\s+/g, ' ').trim());
  var rows = root.querySelectorAll('input[data-cleanup-row]');
  for (var j = 0; j < rows.length; j++) parts.push(rows[j].value);
  return parts.join('|');
}

var asking = false;
var askAgain = false;
function follow() {
  var list = document.getElementById('cleanup-list');
  var filter = document.getElementById('cleanup-filter');
  if (!list || !filter || !window.fetch) return;
  if (asking || filter.classList.contains('htmx-request') || list.querySelector('.htmx-request') || document.querySelector('[data-cleanup-action].htmx-request')) {
    askAgain = true;
    return;
  }
  var address = new URL(filter.getAttribute('hx-get') || '', location.href);
  new FormData(filter).forEach(function (value, name) {
    if (typeof value === 'string') address.searchParams.append(name, value);
  });
  asking = true;
  fetch(address.pathname + address.search, { credentials: 'same-origin', headers: { 'HX-Request': 'true' } })
    .then(function (answer) {
      return answer.ok ? answer.text() : null;
    })
    .then(function (html) {
      asking = false;
      var now = document.getElementById('cleanup-list');
      if (html !== null && now === list) {
        var fresh = document.createElement('div');
        fresh.innerHTML = html;
        if (said(fresh) !== said(list)) {
          var ticked = {};
          list.querySelectorAll('input[data-cleanup-row]').forEach(function (row) {
            if (row.checked) ticked[row.value] = true;
          });
          list.innerHTML = html;
          if (window.htmx && typeof window.htmx.process === 'function') window.htmx.process(list);
          list.querySelectorAll('input[data-cleanup-row]').forEach(function (row) {
            if (ticked[row.value]) row.checked = true;
          });
          sync();
        }
      }
      if (askAgain) {
        askAgain = false;
        follow();
      }
    }, function () {
      asking = false;
    });
}

export function wire() {
  document.addEventListener('change', function (event) {
    var target = event.target;
    var form = target && target.closest && target.closest('#cleanup-form');
    if (!form) return;
    if (target.hasAttribute('data-cleanup-all')) {
      var rows = form.querySelectorAll('input[data-cleanup-row]');
      for (var i = 0; i < rows.length; i++) rows[i].checked = target.checked;
    }
    sync();
  });

  document.addEventListener('DOMContentLoaded', sync);

  document.addEventListener('htmx:afterSettle', sync);

  document.addEventListener('htmx:afterRequest', function (event) {
    var elt = event.detail && event.detail.elt;
    if (!elt || !elt.hasAttribute || !elt.hasAttribute('data-cleanup-action')) return;
    refreshRail();
  });

  document.addEventListener('railChanged', follow);

  sync();
}
