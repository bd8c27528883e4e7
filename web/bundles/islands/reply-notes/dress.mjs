// A prompt drawn as plain text in the notes' form, dressed as a notes
// block with exactly the same text.
import { blank, escapedLine, headLine, LEAD, parse, ruleLine } from './format.mjs';

function lineSpan(kind, text) {
  var s = document.createElement('span');
  s.className = 'sent-notes__line sent-notes__line--' + kind;
  if (text) s.appendChild(document.createTextNode(text));
  return s;
}

function markerSpan(text) {
  var s = document.createElement('span');
  s.className = 'sent-notes__marker';
  s.textContent = text;
  return s;
}

// The kind of one line of a prompt in the notes' form (`bare`: without its
// carriage return), and whether a note's own lines go on after it: a rule,
// a head or a quote are only such outside a note's lines.
export function lineKind(bare, inNote) {
  if (blank(bare)) return { kind: 'blank', inNote: false };
  if (!inNote && ruleLine(bare)) return { kind: 'rule', inNote: inNote };
  if (!inNote && headLine(bare)) return { kind: 'head', inNote: inNote };
  if (bare.charAt(0) === '>' && !inNote) return { kind: 'quote', inNote: inNote };
  return { kind: escapedLine(bare) ? 'escaped' : 'note', inNote: true };
}

function dress(el) {
  var text = el.textContent;
  var lead = (LEAD.exec(text) || [''])[0];
  var rest = text.slice(lead.length);
  var ls = rest.split('\n');
  var block = document.createElement('span');
  block.className = 'sent-notes sent-notes--plain';
  var message = null;
  var quoteRun = [];
  function endRun() {
    if (quoteRun.length) {
      quoteRun[0].classList.add('is-first');
      quoteRun[quoteRun.length - 1].classList.add('is-last');
    }
    quoteRun = [];
  }
  var inNote = false;
  for (var i = 0; i < ls.length; i++) {
    var line = ls[i];
    var br = i < ls.length - 1 ? '\n' : '';
    var bare = line.charAt(line.length - 1) === '\r' ? line.slice(0, -1) : line;
    var span;
    var seen = lineKind(bare, inNote);
    inNote = seen.inNote;
    if (seen.kind === 'blank') {
      endRun();
      span = lineSpan('blank', line + br);
    } else if (seen.kind === 'rule') {
      endRun();
      span = lineSpan('rule', line + br);
      block.appendChild(span);
      message = ls.slice(i + 1).join('\n');
      break;
    } else if (seen.kind === 'head') {
      endRun();
      span = lineSpan('head');
      var colon = line.lastIndexOf(':');
      span.appendChild(document.createTextNode(line.slice(0, colon)));
      var c = document.createElement('span');
      c.className = 'sent-notes__colon';
      c.textContent = line.slice(colon) + br;
      span.appendChild(c);
    } else if (seen.kind === 'quote') {
      span = lineSpan('quote');
      var markLen = /^>[\s]/.test(line) ? 2 : 1;
      span.appendChild(markerSpan(line.slice(0, markLen)));
      span.appendChild(document.createTextNode(line.slice(markLen) + br));
      quoteRun.push(span);
    } else {
      endRun();
      span = lineSpan('note');
      if (seen.kind === 'escaped') {
        span.appendChild(markerSpan('\\'));
        span.appendChild(document.createTextNode(line.slice(1) + br));
      } else {
        span.appendChild(document.createTextNode(line + br));
      }
    }
    block.appendChild(span);
  }
  endRun();
  while (el.firstChild) el.removeChild(el.firstChild);
  if (lead) el.appendChild(document.createTextNode(lead));
  el.appendChild(block);
  if (message !== null) {
    var mLead = (LEAD.exec(message) || [''])[0];
    if (mLead) block.appendChild(document.createTextNode(mLead));
    var body = message.slice(mLead.length);
    if (body) {
      var m = document.createElement('span');
      m.className = 'sent-notes__message';
      m.textContent = body;
      el.appendChild(m);
    }
  }
  el.classList.add('chat-prompt__text--notes');
}

var PROMPTS = 'span.chat-prompt__text, .chat-pending .xkr-message__body';

// The prompts of the page, or (`roots` given) those in or around those
// elements of the turn list and those below it: the messages held behind
// the running turn and the card of a message being sent.
function promptsAround(roots) {
  if (!roots) return Array.prototype.slice.call(document.querySelectorAll(PROMPTS));
  var found = [];
  var add = function (el) {
    if (el && found.indexOf(el) < 0) found.push(el);
  };
  var below = [document.getElementById('chat-queued'), document.getElementById('chat-pending')];
  var all = roots.concat(below.filter(Boolean));
  for (var i = 0; i < all.length; i++) {
    add(all[i].closest(PROMPTS));
    var inner = all[i].querySelectorAll(PROMPTS);
    for (var j = 0; j < inner.length; j++) add(inner[j]);
  }
  return found;
}

export function dressPrompts(roots) {
  var all = promptsAround(roots);
  for (var i = 0; i < all.length; i++) {
    var el = all[i];
    if (el.hasAttribute('data-reply-notes-read')) continue;
    el.setAttribute('data-reply-notes-read', '');
    if (el.firstElementChild) continue;
    if (parse(el.textContent)) dress(el);
  }
}
