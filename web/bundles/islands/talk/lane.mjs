// Messages from the machine read and dispatched, and what the lane shows
// of them: the voices, the held words, words given back.
import { HANDLERS } from './handlers.mjs';
import { str } from './helpers.mjs';

// The line of words held back (`words`), when they go: sending now,
// waiting for the agent to finish, in so many seconds (`due`, against
// `now`), or while the person speaks; the words themselves unless they are
// what the lane shows as heard.
export function heldLine(words, heard, state, due, thinkOn, now) {
  var when;
  if (state === 'due') when = 'sending now';
  else if (state === 'waiting_for_claude') when = 'waiting for me to finish';
  else if (due !== null && due !== undefined) when = 'sends in ' + Math.max(0, Math.ceil((due - now) / 1000)) + ' s';
  else when = 'waiting while you speak';
  if (state === 'gathering' && thinkOn) when += ', or say \u201cover\u201d';
  return heard === words ? 'Holding \u2014 ' + when + '.' : 'Holding: \u201c' + words + '\u201d \u2014 ' + when + '.';
}

function onText(a, text) {
  var m;
  try {
    m = JSON.parse(text);
  } catch (err) {
    return;
  }
  if (!m || typeof m !== 'object' || typeof m.type !== 'string') return;
  // Only the table's own types: a type named like an object's inherited
  // member ("__proto__", "constructor") is no message.
  if (!Object.prototype.hasOwnProperty.call(HANDLERS, m.type)) return;
  HANDLERS[m.type].call(this, a, m);
}

function fillVoices(voices, current) {
  var select = this.el.voice;
  if (!select || !voices.length) return;
  select.textContent = '';
  var chosen = null;
  voices.forEach(function (v) {
    if (!v || typeof v !== 'object') return;
    var option = document.createElement('option');
    var key = str(v.key);
    option.value = key;
    var text = str(v.name) + ' \u00b7 ' + str(v.about) + ' (' + str(v.provider) + ')';
    var desc = str(v.about) + ' \u00b7 ' + str(v.provider);
    if (v.slower) desc += ' \u00b7 starts about half a second later';
    if (v.available === false) {
      text += ' \u2014 not set up';
      desc += ' \u00b7 not set up';
      option.disabled = true;
    }
    option.textContent = text;
    option.setAttribute('data-name', str(v.name));
    option.setAttribute('data-desc', desc);
    if (v.slower) option.setAttribute('data-slower', '');
    select.appendChild(option);
    if (key === current) chosen = key;
  });
  if (!select.options.length) return;
  select.value = chosen !== null ? chosen : select.options[0].value;
  if (this.el.voiceRow) this.el.voiceRow.hidden = false;
  this.voiceHint();
  select.dispatchEvent(new Event('cset:sync'));
}

function voiceHint() {
  var select = this.el.voice;
  if (!select || !this.el.hint) return;
  var option = select.options[select.selectedIndex];
  this.el.hint.textContent = option && option.hasAttribute('data-slower') ? 'Starts about half a second later.' : '';
}

// The held words on the lane, refreshed every half second while counting.
function showHeld(words, state, due) {
  var self = this;
  this.heldWords = words;
  this.heldState = state;
  this.heldDue = due;
  clearTimeout(this.heldTimer);
  this.heldTimer = null;
  if (!this.el.held) return;
  if (!words) {
    this.el.held.hidden = true;
    this.el.heldText.textContent = '';
    return;
  }
  var counting = state !== 'due' && state !== 'waiting_for_claude' && due !== null && due !== undefined;
  if (counting) {
    this.heldTimer = setTimeout(function () {
      self.showHeld(self.heldWords, self.heldState, self.heldDue);
    }, 500);
  }
  var heard = this.el.live ? this.el.live.textContent : '';
  this.el.heldText.textContent = heldLine(words, heard, state, due, this.thinkOn, performance.now());
  this.el.held.hidden = false;
}

// Words that could not be sent go back into the message box.
function giveBack(text, message) {
  var input = document.getElementById('composer-input');
  if (text && input) {
    input.value = input.value ? input.value.replace(/\s+$/, '') + '\n\n' + text : text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    this.note(message);
    return;
  }
  this.note(message);
  if (text) this.showError(message, text);
}

// The methods of a Talk this module holds.
export function install(proto) {
  proto.onText = onText;
  proto.fillVoices = fillVoices;
  proto.voiceHint = voiceHint;
  proto.showHeld = showHeld;
  proto.giveBack = giveBack;
}
