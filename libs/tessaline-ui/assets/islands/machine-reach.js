// Keeps the reach words and the reach notice of the Machines page current.
//
// The list (`[data-st-reach-src]`) names the address of the reach answer
// (and, in `data-st-reach-here`, the words for a machine on this computer);
// every 4 seconds, and whenever the tab becomes visible again, while the
// tab is visible and no earlier ask is under way, this asks it for JSON.
// For each machine of the answer whose reach word is known, every slot
// whose `data-st-reach` is that machine's id gets the reach's words; the
// notice box's paragraph gets the notice, or goes when there is none. A
// failed ask changes nothing. Nothing of the answer is inserted as markup.
(function () {
  'use strict';

  var EVERY_MS = 4000;
  var LABELS = {
    'this-mac': 'On this Mac',
    morvane: 'Through Morvane',
    waiting: 'Waiting for Morvane',
  };

  var list = document.querySelector('[data-st-reach-src]');
  var box = document.getElementById('st-reach-notice');
  if (!list || !box) return;
  var src = list.getAttribute('data-st-reach-src');
  if (!src) return;
  LABELS['this-mac'] = list.getAttribute('data-st-reach-here') || LABELS['this-mac'];

  var busy = false;

  function show(answer) {
    if (!answer || typeof answer !== 'object') return;
    var machines = Array.isArray(answer.machines) ? answer.machines : [];
    machines.forEach(function (m) {
      if (!m || typeof m.id !== 'string' || !Object.prototype.hasOwnProperty.call(LABELS, m.reach)) return;
      var label = LABELS[m.reach];
      document.querySelectorAll('[data-st-reach]').forEach(function (slot) {
        if (slot.getAttribute('data-st-reach') === m.id && slot.textContent !== label) slot.textContent = label;
      });
    });
    var line = box.querySelector('p');
    if (typeof answer.notice === 'string') {
      if (!line) {
        line = document.createElement('p');
        box.appendChild(line);
      }
      if (line.textContent !== answer.notice) line.textContent = answer.notice;
    } else if (line) {
      line.remove();
    }
  }

  function ask() {
    if (busy || document.visibilityState === 'hidden') return;
    busy = true;
    fetch(src, { method: 'GET', headers: { Accept: 'application/json' }, credentials: 'same-origin', cache: 'no-store' })
      .then(function (r) {
        if (!r.ok) return null;
        return r.json();
      })
      .then(show)
      .catch(function () {})
      .then(function () {
        busy = false;
      });
  }

  setInterval(ask, EVERY_MS);
  document.addEventListener('visibilitychange', ask);
})();
