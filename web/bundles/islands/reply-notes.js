/* Reply notes on the chat page, built into islands/reply-notes.js. A person selects words of one of the
   agent's replies (or takes a whole reply) and attaches a short note: the
   words stay marked, the note shows under their paragraph, and a tray above
   the message box lists every note with a Remove button. Notes are kept in
   this browser's local storage per session until the next message is sent;
   the send script then asks `take` for them and they travel ahead of the
   typed message in a plain text form the server reads back:

     Notes on your last reply:

     > the quoted words
     the note

     ---

     the typed message

   A prompt drawn as plain text in that form is dressed as a notes block
   with exactly the same text. Talks to nothing on the server.

   The modules (islands/reply-notes/): the text format (format.mjs), the
   notes kept (store.mjs), the page's replies and their text
   (page_text.mjs), notes drawn in them (marks.mjs), reconciling the two
   (reconcile.mjs), the tray (tray.mjs), dressed prompts (dress.mjs), the
   selection (selection.mjs), the offer and the box (box.mjs), adding and
   removing (edits.mjs) and the page's events (events.mjs); what they share
   is in state.mjs. This entry keeps the wiring and the interface the send
   script calls. */
'use strict';

import { closeBox, closeOffer } from './reply-notes/box.mjs';
import { onClick, onKey, onPointerDown, onPointerUp, onStorage, settleSelection } from './reply-notes/events.mjs';
import { carried, compose, parse } from './reply-notes/format.mjs';
import { where } from './reply-notes/marks.mjs';
import { reconcile, watch } from './reply-notes/reconcile.mjs';
import { state } from './reply-notes/state.mjs';
import { readNotes, storeKey, writeNotes } from './reply-notes/store.mjs';

function mount() {
  closeBox(false, false);
  closeOffer();
  var strays = document.querySelectorAll('.reply-note-pop');
  for (var i = 0; i < strays.length; i++) strays[i].parentNode.removeChild(strays[i]);
  if (!storeKey()) return;
  watch();
  reconcile();
}

// What the send takes with the typed message: the notes kept for this
// session, as text ahead of it.
function take(typed) {
  var key = storeKey();
  var got = carried(readNotes(key), typed, where);
  if (!got) return undefined;
  return { key: key, ids: got.ids, message: got.message };
}

// The notes a send took are gone once it was sent.
function sent(taken) {
  if (!taken || typeof taken.key !== 'string' || !taken.ids) return;
  var gone = {};
  for (var i = 0; i < taken.ids.length; i++) gone[taken.ids[i]] = true;
  var notes = readNotes(taken.key).filter(function (n) {
    return !gone[n.id];
  });
  writeNotes(taken.key, notes);
  if (taken.key === storeKey()) reconcile();
}

function start() {
  window.morvaneReplyNotes = {
    version: 1,
    mount: mount,
    take: take,
    sent: sent,
    parse: parse,
    compose: function (notes) {
      return compose(notes, where);
    },
  };

  document.addEventListener('click', onClick);
  document.addEventListener('keydown', onKey, true);
  document.addEventListener('pointerdown', onPointerDown, true);
  document.addEventListener('mousedown', function (e) {
    var t = e.target;
    if (t.closest && (t.closest('.reply-note-add') || t.closest('.reply-note-pop--offer'))) e.preventDefault();
  }, true);
  document.addEventListener('pointerup', onPointerUp, true);
  document.addEventListener('pointercancel', onPointerUp, true);
  document.addEventListener('selectionchange', settleSelection);
  window.addEventListener('storage', onStorage);
  document.addEventListener('tessaline:pane-enter', mount);
  document.addEventListener('tessaline:pane-leave', function () {
    closeBox(false, false);
    closeOffer();
    // The turn list going out is let go with its observer.
    if (state.observer) state.observer.disconnect();
    state.observer = null;
    state.watched = null;
  });
  mount();
}

if (window.morvaneReplyNotes) window.morvaneReplyNotes.mount();
else start();
