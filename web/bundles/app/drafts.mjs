// The message box's draft, kept per session.
//
// What the person types in a session's message box is kept in this tab's
// session storage, which outlives a reload and a move to another address
// but not the tab, under the machine's id of the session (the box's place
// carries it as data-session-id), so that a rename keeps the draft. A box
// drawn before the id is known keeps its draft under the session's name,
// and the first drawing that knows the id takes it over. The server draws
// the box empty: every drawing of it (a load, a move in place, the box
// drawn again for a new status) puts the draft back, unless the box
// already holds words. A send that went drops the draft; a refused send
// leaves it. When the storage refuses a draft, the copies of
// conversations kept for quick moves (pane-nav.js) give way to it; when
// it still refuses (a draft of megabytes, storage turned off), the draft
// is kept in this page's memory and the person is told once that a
// reload would lose it.
import { announceInput, linkBase, toast } from './page.mjs';

var DRAFT_PREFIX = 'tessaline-draft:';
var PANE_COPY_PREFIX = 'cpane1:';
var DRAFT_NOT_KEPT = 'This draft is too long to be kept if the page reloads. Send it or copy it somewhere safe.';
var draftsInMemory = {};
var draftWarned = {};
var draftKeyOf = typeof WeakMap === 'function' ? new WeakMap() : null;

function draftStore() {
  try {
    return window.sessionStorage || null;
  } catch (e) {
    return null;
  }
}

// The session's name in the box's send address (".../sessions/{name}/_prompt").
export function actionChannel(action) {
  var m = /\/sessions\/([^/?#]+)\/_prompt(?:[?#]|$)/.exec(action || '');
  return m ? m[1] : null;
}

function boxChannel(box) {
  var form = box.form || box.closest('form');
  return actionChannel(form ? form.getAttribute('action') || '' : '');
}

// The keys of a session's draft under a link base: by the machine's id of
// the session, else by its name as it reads (an address may write it
// encoded or not).
export function idKey(base, id) {
  return DRAFT_PREFIX + base + '|id:' + id;
}

export function nameKey(base, channel) {
  var name = channel;
  try {
    name = decodeURIComponent(channel);
  } catch (e) {
    /* kept as written */
  }
  return DRAFT_PREFIX + base + '|name:' + name;
}

function idDraftKey(id) {
  return idKey(linkBase(), id);
}

function nameDraftKey(channel) {
  return nameKey(linkBase(), channel);
}

// The key of a box's draft, fixed for the box's life (a send that ends
// after the page moved on still finds the draft it sent).
function draftKey(box) {
  if (draftKeyOf && draftKeyOf.has(box)) return draftKeyOf.get(box);
  var place = box.closest('[data-session-id]');
  var id = place ? place.getAttribute('data-session-id') : '';
  var channel = boxChannel(box);
  var key = id ? idDraftKey(id) : channel ? nameDraftKey(channel) : null;
  if (key && draftKeyOf) draftKeyOf.set(box, key);
  return key;
}

export function readDraft(key) {
  if (Object.prototype.hasOwnProperty.call(draftsInMemory, key)) return draftsInMemory[key];
  var store = draftStore();
  var text = null;
  try {
    text = store ? store.getItem(key) : null;
  } catch (e) {
    text = null;
  }
  return text;
}

function dropPaneCopies(store) {
  var copies = [];
  for (var i = 0; i < store.length; i++) {
    var name = store.key(i);
    if (name && name.indexOf(PANE_COPY_PREFIX) === 0) copies.push(name);
  }
  copies.forEach(function (name) {
    store.removeItem(name);
  });
  return copies.length > 0;
}

function storeDraft(store, key, text) {
  try {
    store.setItem(key, text);
    return true;
  } catch (e) {
    return false;
  }
}

export function keepDraft(key, text) {
  var store = draftStore();
  if (!text) {
    delete draftsInMemory[key];
    try {
      if (store) store.removeItem(key);
    } catch (e) {
      /* nothing kept there */
    }
    return;
  }
  if (store && (storeDraft(store, key, text) || (dropPaneCopies(store) && storeDraft(store, key, text)))) {
    delete draftsInMemory[key];
    return;
  }
  draftsInMemory[key] = text;
  try {
    // An older copy would come back in place of the newer words.
    if (store) store.removeItem(key);
  } catch (e) {
    /* nothing kept there */
  }
  if (!draftWarned[key]) {
    draftWarned[key] = true;
    toast(DRAFT_NOT_KEPT, 'warning');
  }
}

function keepBoxDraft(box) {
  var key = draftKey(box);
  if (key && readDraft(key) !== (box.value || null)) keepDraft(key, box.value);
}

// The draft of a box whose session was known only by its name, taken
// over by the session's id.
function namedDraft(box, key) {
  var channel = boxChannel(box);
  var named = channel ? nameDraftKey(channel) : null;
  if (!named || named === key) return null;
  var text = readDraft(named);
  if (text) {
    keepDraft(key, text);
    keepDraft(named, '');
  }
  return text;
}

// Puts the session's draft back into a box drawn empty; a box that holds
// words keeps them, and they become the draft.
function restoreDraft(box) {
  var key = draftKey(box);
  if (!key) return;
  if (box.value) {
    keepBoxDraft(box);
    return;
  }
  var text = readDraft(key) || namedDraft(box, key);
  if (!text) return;
  box.value = text;
  try {
    box.setSelectionRange(text.length, text.length);
  } catch (e) {
    /* a box that keeps no selection */
  }
  announceInput(box);
}

export function restoreDrafts(scope) {
  var root = scope && scope.querySelectorAll ? scope : document;
  root.querySelectorAll('.xkr-composer__input').forEach(restoreDraft);
}

// A send that went: its words are no longer a draft, unless the person
// typed on since. A box of the same session drawn anew while the send
// was out shows them as a draft: it empties too.
export function dropSentDraft(box, sent) {
  var key = draftKey(box);
  if (!key || readDraft(key) !== sent) return;
  keepDraft(key, '');
  document.querySelectorAll('.xkr-composer__input').forEach(function (other) {
    if (other === box || other.value !== sent || draftKey(other) !== key) return;
    other.value = '';
    announceInput(other);
  });
}

// The page follows a session renamed under it: a draft kept under the
// old name goes with it.
export function moveNamedDraft(from, to) {
  var text = readDraft(nameDraftKey(from));
  if (!text) return;
  keepDraft(nameDraftKey(to), text);
  keepDraft(nameDraftKey(from), '');
}

export function wire() {
  document.addEventListener('input', function (event) {
    var box = event.target;
    if (box instanceof HTMLTextAreaElement && box.classList.contains('xkr-composer__input')) keepBoxDraft(box);
  });

  window.addEventListener('pagehide', function () {
    document.querySelectorAll('.xkr-composer__input').forEach(keepBoxDraft);
  });
}
