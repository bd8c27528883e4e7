// Quick-reply buttons: reading a list of them, the message a press sends,
// the row drawn for a kind (a sending press locks the row; a draft button
// fills the message box) and the words a form sends.
import { answerKey, clean, cleanLine, count, cut, el, fail, plural, text } from './text.mjs';

export var EVENT = 'morvane-reply-action';
var MAX_BUTTONS = 12;
var MAX_MESSAGE = 280;
var MAX_LABEL = 120;
var MAX_TITLE = 200;

// The message of a button: its label, unless a candidate that says
// something else and is at most 280 characters.
export function messageOf(label, candidate) {
  if (typeof candidate !== 'string') return label;
  var words = clean(candidate).trim();
  if (!words || words.length > MAX_MESSAGE) return label;
  if (answerKey(words) === answerKey(label)) return label;
  return words;
}

// Reads a list of quick-reply buttons: { buttons: [{label, message, fill,
// danger}], more }. Throws a kit failure for an empty list or a button
// without a label.
export function readButtons(list) {
  if (!Array.isArray(list) || list.length === 0) fail('it has no buttons.', 'no-buttons');
  var buttons = [];
  var shown = Math.min(list.length, MAX_BUTTONS);
  for (var i = 0; i < shown; i++) {
    var item = list[i];
    var raw = '';
    var candidate = null;
    var fill = false;
    var danger = false;
    if (typeof item === 'string' || typeof item === 'number') {
      raw = text(item);
    } else if (item && typeof item === 'object' && !Array.isArray(item)) {
      raw = typeof item.label === 'string' || typeof item.label === 'number' ? text(item.label) : text(item.text);
      var keys = ['prompt', 'text', 'value'];
      for (var k = 0; k < keys.length; k++) {
        var v = item[keys[k]];
        if (typeof v === 'string' && v.trim()) {
          candidate = v;
          break;
        }
      }
      fill = item.mode === 'fill';
      danger = item.variant === 'destructive' || item.variant === 'danger';
    }
    var label = cut(cleanLine(raw), MAX_LABEL);
    if (!label) fail('button ' + (i + 1) + ' has no label.', 'bad-button');
    buttons.push({ label: label, message: messageOf(label, candidate), fill: fill, danger: danger });
  }
  return { buttons: buttons, more: list.length - shown };
}

// Fires the action event on the piece's frame (or on `from` outside one).
export function send(from, detail) {
  var target = (from && from.closest && from.closest('[data-kit-rw]')) || from;
  var event = new CustomEvent(EVENT, { bubbles: true, composed: true, cancelable: false, detail: detail });
  target.dispatchEvent(event);
}

// A row of quick-reply buttons for `kind`. A press of a sending button
// locks the row and sends; a draft button fills the message box.
export function buttonRow(doc, read, kind) {
  var row = el(doc, 'div', 'kit-rw-buttons');
  row.setAttribute('role', 'group');
  var all = [];
  read.buttons.forEach(function (b) {
    var button = el(doc, 'button', 'kit-rw-button' + (b.danger ? ' kit-rw-button--danger' : ''));
    button.type = 'button';
    button.appendChild(el(doc, 'span', 'kit-rw-button-label', b.label));
    if (b.message !== b.label) {
      var says = (b.fill ? 'Drafts \u201C' : 'Sends \u201C') + b.message + '\u201D';
      button.appendChild(el(doc, 'span', 'kit-rw-button-sends', says));
    }
    button.addEventListener('click', function () {
      if (row.getAttribute('data-kit-rw-sent') === 'yes') return;
      if (b.fill) {
        send(button, { text: b.message, widget: kind, mode: 'fill' });
        return;
      }
      row.setAttribute('data-kit-rw-sent', 'yes');
      button.setAttribute('aria-pressed', 'true');
      all.forEach(function (other) {
        other.disabled = true;
      });
      send(button, { text: b.message, widget: kind, mode: 'send' });
    });
    all.push(button);
    row.appendChild(button);
  });
  if (read.more > 0) {
    row.appendChild(
      el(doc, 'p', 'kit-rw-more', count(read.more) + ' more ' + plural(read.more, 'button', 'buttons') + ' not shown.'),
    );
  }
  return row;
}

// The words a form sends: its title, a line feed, then "label: value"
// pairs joined by "; " (an empty value written "(left blank)").
export function formText(title, pairs) {
  var body = pairs
    .map(function (p) {
      var value = cleanLine(p.value);
      return cleanLine(p.label) + ': ' + (value ? value : '(left blank)');
    })
    .join('; ');
  var head = cut(cleanLine(title), MAX_TITLE);
  return head ? head + '\n' + body : body;
}
