// The tray above the message box: every note with its place and a Remove
// button, and the live region that says what changed.
import { clip } from './format.mjs';
import { where } from './marks.mjs';
import { composer } from './page_text.mjs';

// The tray's head: one reply's notes, or those of several (by turn and
// fingerprint, as they are sent).
export function trayHead(notes) {
  var groups = {};
  var groupCount = 0;
  for (var g = 0; g < notes.length; g++) {
    var k = notes[g].turn + '\u0000' + notes[g].fp;
    if (!groups[k]) {
      groups[k] = true;
      groupCount++;
    }
  }
  return groupCount > 1 ? 'Notes on the replies' : 'Notes on the reply';
}

// Where a note of the tray is, when not in the latest reply ("L"): an
// earlier reply on the page ("E"), or one not shown ("X").
export function placeLine(w) {
  if (w === 'L') return null;
  return w === 'E' ? 'On an earlier reply' : 'On an earlier reply, not shown on this page';
}

function signature(notes) {
  var sig = '';
  for (var i = 0; i < notes.length; i++) sig += notes[i].id + where(notes[i]) + ';';
  return sig;
}

function liveRegion() {
  var c = composer();
  if (!c) return null;
  var said = document.getElementById('reply-notes-said');
  if (said) return said;
  said = document.createElement('span');
  said.id = 'reply-notes-said';
  said.className = 'xkr-visually-hidden';
  said.setAttribute('role', 'status');
  said.setAttribute('data-reply-note-ui', '');
  c.appendChild(said);
  return said;
}

export function announce(text) {
  var said = liveRegion();
  if (said) said.textContent = text;
}

export function drawTray(notes) {
  var trays = document.querySelectorAll('.reply-notes-tray');
  var c = composer();
  var keep = null;
  for (var i = 0; i < trays.length; i++) {
    if (!keep && c && trays[i].parentNode === c) keep = trays[i];
    else trays[i].parentNode.removeChild(trays[i]);
  }
  if (!notes.length || !c) {
    if (keep) keep.parentNode.removeChild(keep);
    return;
  }
  var sig = signature(notes);
  if (keep && keep.getAttribute('data-sig') === sig) return;
  var tray = document.createElement('section');
  tray.className = 'reply-notes-tray';
  tray.setAttribute('data-reply-note-ui', '');
  tray.setAttribute('aria-label', 'Notes sent with your next message');
  tray.setAttribute('data-sig', sig);
  var head = document.createElement('p');
  head.className = 'reply-notes-tray__head';
  head.textContent = trayHead(notes);
  tray.appendChild(head);
  var ul = document.createElement('ul');
  ul.className = 'reply-notes-tray__list';
  for (var j = 0; j < notes.length; j++) ul.appendChild(trayItem(notes[j]));
  tray.appendChild(ul);
  var hint = document.createElement('p');
  hint.className = 'reply-notes-tray__hint';
  hint.textContent = 'They go first, above your message, when you press Send.';
  tray.appendChild(hint);
  if (keep) c.replaceChild(tray, keep);
  else c.insertBefore(tray, c.firstChild);
}

function trayItem(n) {
  var w = where(n);
  var li = document.createElement('li');
  li.className = 'reply-notes-tray__item';
  li.setAttribute('data-reply-note-item', n.id);
  var go = document.createElement('button');
  go.type = 'button';
  go.className = 'reply-notes-tray__go';
  go.setAttribute('data-reply-note-go', n.id);
  if (w === 'X') go.setAttribute('aria-disabled', 'true');
  var quote = document.createElement('span');
  quote.className = 'reply-notes-tray__quote';
  quote.textContent = n.quote ? '\u201c' + clip(n.quote, 160) + '\u201d' : 'On the whole reply';
  go.appendChild(quote);
  if (placeLine(w) !== null) {
    var at = document.createElement('span');
    at.className = 'reply-notes-tray__where';
    at.textContent = placeLine(w);
    go.appendChild(at);
  }
  var note = document.createElement('span');
  note.className = 'reply-notes-tray__note';
  note.textContent = n.note;
  go.appendChild(note);
  var remove = document.createElement('button');
  remove.type = 'button';
  remove.className = 'reply-notes-tray__remove';
  remove.setAttribute('data-reply-note-remove', n.id);
  remove.setAttribute('aria-label', n.quote
    ? 'Remove the note on \u201c' + clip(n.quote, 60) + '\u201d'
    : 'Remove the note on the whole reply');
  remove.textContent = 'Remove';
  li.appendChild(go);
  li.appendChild(remove);
  return li;
}
