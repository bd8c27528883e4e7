// Answers from reply widgets ("morvane-reply-action") into the message box:
// sent at once as the message, or filled in after the draft when the widget
// asks so or another message is still sending.
import { announceInput, toast } from './page.mjs';

// The box's text with an answer filled in after the draft.
export function filledIn(draft, text) {
  return draft.trim() ? draft.replace(/\s+$/, '') + '\n\n' + text : text;
}

function sending(form) {
  if (!form) return false;
  if (form.classList.contains('htmx-request') || form.hasAttribute('data-sending')) return true;
  var pending = document.getElementById('chat-pending');
  return !!pending && !pending.classList.contains('chat-pending--failed') && !pending.classList.contains('chat-pending--waiting');
}

export function wire() {
  document.addEventListener('morvane-reply-action', function (event) {
    var detail = event.detail || {};
    var text = typeof detail.text === 'string' ? detail.text : '';
    if (!text.trim()) return;
    var box = document.querySelector('.xkr-composer__input');
    if (!box) {
      toast('This reply can only be answered from its session. Open the session and type it there.', 'warning');
      return;
    }
    var form = box.form || box.closest('form');
    var busy = sending(form);
    var draft = box.value;
    if (detail.mode === 'fill' || busy || !form) {
      box.value = filledIn(draft, text);
      announceInput(box);
      box.focus();
      if (busy) toast('Another message is still sending, so this answer is in the message box. Press Send when it has gone.', 'info');
      return;
    }
    box.value = text;
    announceInput(box);
    try {
      if (typeof form.requestSubmit === 'function') form.requestSubmit();
      else form.submit();
    } finally {
      // The send has read the box by now (htmx and the browser both take a
      // form's fields while the submit event is handled): the draft goes back.
      box.value = draft;
      announceInput(box);
    }
  });
}
