// The New session form: the model picker's filter box, and the run settings
// picked while the harness controls were being fetched again, put back after
// the swap or named in the reset line.
import { escapeValue } from './page.mjs';

// Whether a model option stays in view for the filter typed: the picked one
// always does.
export function modelShown(query, selected, value) {
  query = (query || '').trim().toLowerCase();
  return !query || selected || value.toLowerCase().indexOf(query) >= 0;
}

export function filterModels(box) {
  var name = box.getAttribute('data-model-filter');
  if (!name) return;
  var scope = box.closest('form') || document;
  var select = scope.querySelector('select[name="' + escapeValue(name) + '"]') ||
    document.querySelector('select[name="' + escapeValue(name) + '"]');
  if (!select) return;
  // Only the options of the groups are filtered: the default and a kept
  // model outside the groups stay in view whatever is typed.
  select.querySelectorAll('optgroup > option').forEach(function (option) {
    option.hidden = !modelShown(box.value, option.selected, option.value);
  });
  select.querySelectorAll('optgroup').forEach(function (group) {
    var left = Array.prototype.some.call(group.querySelectorAll('option'), function (option) {
      return !option.hidden;
    });
    group.hidden = !left;
  });
}

// The New session form's late picks: a model, effort or permission mode
// changed while the harness controls are being fetched again is put back
// after the swap when the new controls offer it, else named in the reset
// line.
var LATE_NAMES = ['model', 'effort', 'permission_mode'];
var LATE_WORDS = { model: 'model', effort: 'effort', permission_mode: 'permission mode' };
var latePicks = null;

// The picks changed since the ask was sent (`sent`), by name.
export function latePicked(sent, now) {
  var late = {};
  LATE_NAMES.forEach(function (name) {
    if (name in now && now[name] !== sent[name]) late[name] = now[name];
  });
  return late;
}

// How the reset line names a late pick the new controls do not offer; null
// for a pick of the default, which the reset gives anyway.
export function resetItem(name, value) {
  if (value === '' || (name === 'permission_mode' && value === 'default')) return null;
  return LATE_WORDS[name] + ' \u201c' + value + '\u201d';
}

// The reset line with `items` added: the line drawn by the server, or none.
export function resetLine(drawn, items) {
  return drawn !== null ? drawn.replace(/\.$/, '') + ', ' + items.join(', ') + '.'
    : 'Reset to default for this harness: ' + items.join(', ') + '.';
}

function harnessControlsOf(event) {
  var target = event.detail && event.detail.target;
  return target && target.id === 'harness-controls' ? target : null;
}

function pickValues(box) {
  var values = {};
  LATE_NAMES.forEach(function (name) {
    var control = box.querySelector('[name="' + name + '"]');
    if (control) values[name] = control.value;
  });
  return values;
}

export function wire() {
  document.addEventListener('htmx:beforeRequest', function (event) {
    var box = harnessControlsOf(event);
    if (box) latePicks = { sent: pickValues(box), late: {} };
  });

  document.addEventListener('htmx:beforeSwap', function (event) {
    var box = harnessControlsOf(event);
    if (!box || !latePicks) return;
    var late = latePicked(latePicks.sent, pickValues(box));
    Object.keys(late).forEach(function (name) {
      latePicks.late[name] = late[name];
    });
  });

  document.addEventListener('htmx:afterSwap', function (event) {
    var box = harnessControlsOf(event);
    if (!box || !latePicks) return;
    var late = latePicks.late;
    latePicks = null;
    var items = [];
    LATE_NAMES.forEach(function (name) {
      if (!(name in late)) return;
      var value = late[name];
      var control = box.querySelector('[name="' + name + '"]');
      var offered = control && control.options && Array.prototype.some.call(control.options, function (option) {
        return option.value === value;
      });
      if (offered) {
        control.value = value;
        var around = control.closest('details');
        if (around) around.open = true;
      } else if (resetItem(name, value)) {
        items.push(resetItem(name, value));
      }
    });
    if (!items.length) return;
    var line = box.querySelector('.create-session__reset');
    if (line) {
      line.textContent = resetLine(line.textContent, items);
    } else {
      line = document.createElement('p');
      line.className = 'create-session__reset';
      line.setAttribute('role', 'status');
      line.textContent = resetLine(null, items);
      box.insertBefore(line, box.firstChild);
    }
  });

  document.addEventListener('input', function (event) {
    var box = event.target instanceof Element ? event.target.closest('[data-model-filter]') : null;
    if (box) filterModels(box);
  });
}
