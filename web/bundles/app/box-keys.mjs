// The message box's keys: Escape, Cmd+. and Ctrl+. put the cursor in the
// box, and the Enter key follows the person's choice.
import { announceInput, anyDialogOpen, shown } from './page.mjs';

function messageBox() {
  var boxes = document.querySelectorAll('.xkr-composer__input');
  for (var i = 0; i < boxes.length; i++) {
    if (shown(boxes[i]) && !boxes[i].disabled) return boxes[i];
  }
  return null;
}

// Whether a key goes to the message box: Escape alone, or Cmd/Ctrl+.
export function focusKey(key, mods) {
  var escape = key === 'Escape' && !mods.altKey && !mods.ctrlKey && !mods.metaKey && !mods.shiftKey;
  var dot = key === '.' && (mods.metaKey || mods.ctrlKey) && !mods.altKey && !mods.shiftKey;
  return escape ? 'escape' : dot ? 'dot' : null;
}

// What Enter does follows the tessaline-enter-key meta: "enter" (Enter
// sends, Shift+Enter is a new line), "mod" (Cmd/Ctrl+Enter sends, Enter is
// a new line) or "alt" (Enter sends, Alt/Option+Enter is a new line).
// Cmd/Ctrl+Enter sends in every mode; nothing happens while an input
// method composes; on a touch screen Return is always a new line.
export function modeOf(content) {
  return content === 'mod' || content === 'alt' ? content : 'enter';
}

function enterMode() {
  var meta = document.querySelector('meta[name="tessaline-enter-key"]');
  return modeOf(meta ? meta.getAttribute('content') : 'enter');
}

// What an Enter press does in `mode`: "send", "newline" (written here) or
// "own" (the box's own new line). A send of a blank box is dropped unless
// Cmd/Ctrl was held: "blank".
export function enterAction(mode, keys, touch, blank) {
  var mod = !!(keys.metaKey || keys.ctrlKey);
  if (!mod && touch) return 'own';
  var send;
  if (mod) send = true;
  else if (mode === 'mod') send = false;
  else if (mode === 'alt') {
    if (keys.altKey) return 'newline';
    send = !keys.shiftKey;
  } else send = !keys.shiftKey && !keys.altKey;
  if (!send) return 'own';
  return !mod && blank ? 'blank' : 'send';
}

function touchScreen() {
  return !!(window.matchMedia && window.matchMedia('(pointer: coarse)').matches);
}

function newLine(box) {
  var start = box.selectionStart;
  var end = box.selectionEnd;
  box.setRangeText('\n', start, end, 'end');
  announceInput(box);
}

// An Enter press in the message box (the completion list takes its own first).
export function onEnter(event, box) {
  var action = enterAction(enterMode(), event, touchScreen(), !box.value.trim());
  if (action === 'own') return;
  event.preventDefault();
  if (action === 'newline') {
    newLine(box);
    return;
  }
  if (action === 'blank') return;
  var form = box.form || box.closest('form');
  if (!form) return;
  if (typeof form.requestSubmit === 'function') form.requestSubmit();
  else form.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
}

export function wire() {
  document.addEventListener('keydown', function (event) {
    if (event.defaultPrevented || event.isComposing) return;
    var key = focusKey(event.key, event);
    if (!key) return;
    if (key === 'escape') {
      if (anyDialogOpen()) return;
      // In focus mode Escape is the way out (islands/focus.js).
      if (window.morvaneFocus && window.morvaneFocus.canLeave()) return;
    }
    var box = messageBox();
    if (!box || document.activeElement === box) return;
    event.preventDefault();
    box.focus();
    var end = box.value.length;
    if (box.setSelectionRange) box.setSelectionRange(end, end);
  });
}
