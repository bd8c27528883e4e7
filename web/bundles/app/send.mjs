// Sending from the message box in place, the card of a message held behind
// the running turn and its Cancel in place, and the Interrupt button.
import { announceInput, toast } from './page.mjs';
import { failureToast } from './failures.mjs';
import { dropSentDraft } from './drafts.mjs';
import { permissionsChanged } from './permission-cards.mjs';

// ---- sending from the message box ----------------------------------------------

// The message box's form is sent in place: the page keeps its state and
// the live stream draws the turn. An empty box that is not asleep is not
// posted; an asleep box may post empty (a wake). Every post, the asleep
// box's too, asks for the in-place answers, so that a failure (a session
// renamed meanwhile among them) comes back as one and never as the chat
// page the script would take for a sent message. The answer's outcome
// header says whether the message went, waits behind the running turn,
// or woke the session (the page is then drawn again).
var SEND_NOT_CONFIRMED = 'The tessaline did not confirm it was sent.';
var SEND_QUEUED = 'Your message is queued behind the running turn.';
var SEND_OFFLINE = 'The message was not sent. Check the connection and try again.';

function composerBox(form) {
  return form instanceof HTMLFormElement && form.classList.contains('xkr-composer__form')
    ? form.querySelector('.xkr-composer__input')
    : null;
}

// The card of the message on its way, below the conversation.
function sentCard(text) {
  var list = document.getElementById('chat-turns');
  if (!list || !list.parentNode) return null;
  var old = document.getElementById('chat-pending');
  if (old && old.parentNode) old.parentNode.removeChild(old);
  var card = document.createElement('article');
  card.id = 'chat-pending';
  card.className = 'chat-pending xkr-message xkr-message--chat xkr-message--user';
  card.setAttribute('data-xkr', 'message');
  var body = document.createElement('div');
  body.className = 'xkr-message__body';
  var span = document.createElement('span');
  span.className = 'chat-prompt__text';
  span.textContent = text.trim();
  body.appendChild(span);
  card.appendChild(body);
  var queued = document.getElementById('chat-queued');
  if (queued) queued.appendChild(card);
  else list.parentNode.insertBefore(card, list.nextSibling);
  return card;
}

// A message held behind the running turn, drawn the moment the machine
// holds it: the person's words, the mark saying it waits, and Cancel.
// The stream's own row for it takes this card's place when it comes
// (chat-view.js), so the card is the machine's as soon as it can be.
var HELD_MARK = 'Queued, sends when the current turn ends.';

function heldCardOnPage(id) {
  var all = document.querySelectorAll('[data-held-id]');
  for (var i = 0; i < all.length; i++) {
    if (all[i].getAttribute('data-held-id') === id && !all[i].closest('#sse-landing')) return true;
  }
  return false;
}

// The held message's Cancel address beside the form's send address
// (".../_prompt"); the id is the machine's and is written as one segment.
// An address beside a send address: its last segment "_prompt" replaced by
// `tail`, its query and fragment kept; null when it is no send address.
export function besidePrompt(action, tail) {
  action = action || '';
  var cut = action.search(/[?#]/);
  var path = cut < 0 ? action : action.slice(0, cut);
  var rest = cut < 0 ? '' : action.slice(cut);
  if (!/\/_prompt$/.test(path)) return null;
  return path.replace(/\/_prompt$/, tail) + rest;
}

export function cancelAddress(action, id) {
  return besidePrompt(action, '/_queued/' + encodeURIComponent(id) + '/_cancel');
}

function heldCard(card, id, cancel) {
  var holder = document.createElement('div');
  holder.className = 'turn-card chat-turn';
  holder.setAttribute('data-held-id', id);
  holder.setAttribute('data-held-early', '1');
  card.className = 'xkr-message xkr-message--chat xkr-message--user';
  var actions = document.createElement('div');
  actions.className = 'xkr-message__actions';
  actions.setAttribute('style', 'justify-content:flex-end;opacity:1;margin-top:0;text-align:right');
  var mark = document.createElement('span');
  mark.className = 'xkr-message__meta';
  mark.textContent = HELD_MARK;
  var post = document.createElement('form');
  post.method = 'post';
  post.action = cancel;
  post.setAttribute('style', 'display:inline');
  var button = document.createElement('button');
  button.type = 'submit';
  button.className = 'xkr-message__action';
  button.textContent = 'Cancel';
  post.appendChild(button);
  actions.appendChild(mark);
  actions.appendChild(post);
  card.appendChild(actions);
  holder.appendChild(card);
  return holder;
}

function dropCard(card) {
  if (card && card.parentNode) card.parentNode.removeChild(card);
}

// Empties the box unless the person has typed something else since.
function emptyBox(box, sent) {
  dropSentDraft(box, sent);
  if (box.value !== sent) return;
  box.value = '';
  announceInput(box);
}

// The failure's own words from an HTML answer, without the draft note.
function failureWords(text) {
  try {
    var doc = new DOMParser().parseFromString(text, 'text/html');
    var el = doc.querySelector('.xkr-toast__title, .composer-error__why');
    var words = el ? (el.textContent || '').trim() : '';
    return words.replace(/\s*Your draft is still here\.$/, '');
  } catch (e) {
    return '';
  }
}

function sendFailed(card, words, status) {
  dropCard(card);
  failureToast(words || SEND_NOT_CONFIRMED, status ? 'HTTP status: ' + status : '');
}

// What a send's answer says: "woken" (the session woke: the page is drawn
// again), "held" (the message waits behind the running turn), "unconfirmed"
// (an outcome this page does not know), "sent" (a 204), "page" (a redirect
// to the session's chat: the message went, the page follows it) or
// "failed". `redirectedTo` is the path an answer that was redirected ends at.
export function sendOutcome(outcome, status, redirectedTo) {
  if (outcome === 'woken') return 'woken';
  if (outcome === 'held' || outcome === 'queued') return 'held';
  if (outcome !== null && outcome !== undefined) return 'unconfirmed';
  if (status === 204) return 'sent';
  if (redirectedTo && /\/(clean|chat|focus)$/.test(redirectedTo)) return 'page';
  return 'failed';
}

function settleSend(form, box, sent, card, answer, text) {
  var to = answer.ok && answer.redirected ? new URL(answer.url, window.location.href) : null;
  var outcome = sendOutcome(answer.headers.get('x-tessaline-composer-outcome'), answer.status, to && to.pathname);
  if (outcome === 'woken') {
    dropCard(card);
    emptyBox(box, sent);
    if (window.morvanePaneNav && typeof window.morvanePaneNav.reload === 'function') window.morvanePaneNav.reload();
    else window.location.reload();
    return;
  }
  if (outcome === 'held') {
    emptyBox(box, sent);
    var heldId = answer.headers.get('x-tessaline-held-id');
    if (!card) {
      toast(SEND_QUEUED, 'info');
    } else if (!card.parentNode || (heldId && heldCardOnPage(heldId))) {
      // The stream's row drew the held card before this answer came.
      dropCard(card);
    } else {
      card.removeAttribute('id');
      var queued = document.getElementById('chat-queued');
      if (!queued) {
        queued = document.createElement('div');
        queued.id = 'chat-queued';
        queued.className = 'chat-turns xkr-thread';
        queued.setAttribute('data-xkr', 'thread');
        card.parentNode.insertBefore(queued, card);
      }
      var cancel = heldId ? cancelAddress(form.getAttribute('action'), heldId) : null;
      if (cancel) queued.appendChild(heldCard(card, heldId, cancel));
      else {
        card.classList.add('chat-pending--waiting');
        queued.appendChild(card);
      }
    }
    permissionsChanged();
    return;
  }
  if (outcome === 'unconfirmed') {
    sendFailed(card, SEND_NOT_CONFIRMED, answer.status);
    return;
  }
  if (outcome === 'sent') {
    emptyBox(box, sent);
    return;
  }
  if (outcome === 'page') {
    emptyBox(box, sent);
    to.hash = 'latest';
    if (to.pathname === window.location.pathname && to.search === window.location.search) window.location.reload();
    else window.location.assign(to.toString());
    return;
  }
  sendFailed(card, failureWords(text), answer.status);
}

// ---- Cancel of a held message, in place ------------------------------------------

// A held message's Cancel (the card drawn on the send's answer and the
// machine's own row alike) posts in place: the chat stays as it is, with
// the words being typed in the message box, and only the card goes. The
// button stays pressed while the post is out; a cancel the machine
// refuses leaves the card and says why.
var CANCEL_NOT_SENT = 'The message was not cancelled. Check the connection and try again.';
var CANCEL_NOT_CONFIRMED = 'The message was not cancelled. Try cancelling again.';

// Whether an address is a held message's Cancel (".../_queued/{id}/_cancel").
export function heldCancelAction(action) {
  return /\/_queued\/[^/?#]+\/_cancel(?:[?#]|$)/.test(action || '');
}

function heldCancelForm(form) {
  return form instanceof HTMLFormElement && !!form.closest('[data-held-id]') &&
    heldCancelAction(form.getAttribute('action'));
}

// The card and, once it holds no other message, the queue below the turns.
function withdrawHeld(form) {
  var card = form.closest('[data-held-id]');
  var queue = card ? card.closest('#chat-queued') : null;
  dropCard(card);
  if (queue && !queue.querySelector('[data-held-id], .chat-pending--waiting, .chat-pending--failed')) dropCard(queue);
  permissionsChanged();
}

// The refusal's own words from an HTML answer: a toast's title, or the
// failure note's headline and reason.
function cancelWords(text) {
  try {
    var doc = new DOMParser().parseFromString(text, 'text/html');
    var title = doc.querySelector('.xkr-toast__title');
    if (title) return (title.textContent || '').trim();
    var what = doc.querySelector('.composer-error__what');
    var why = doc.querySelector('.composer-error__why');
    return [what, why].map(function (el) {
      return el ? (el.textContent || '').trim().replace(/([^.!?])$/, '$1.') : '';
    }).filter(Boolean).join(' ');
  } catch (e) {
    return '';
  }
}

function cancelSettled(form, button, answer, text) {
  form.removeAttribute('data-cancelling');
  if (answer.status === 204 && !answer.redirected) {
    withdrawHeld(form);
    return;
  }
  if (button) button.disabled = false;
  failureToast(cancelWords(text) || CANCEL_NOT_CONFIRMED, 'HTTP status: ' + answer.status);
}

// ---- the Interrupt button ------------------------------------------------------

// The Interrupt button: a bodiless POST to the interrupt address, then
// the page again whatever the answer; the button comes back only when the
// request itself failed.
function interruptAddress(button) {
  var named = button.getAttribute('form');
  if (named) {
    var target = document.getElementById(named);
    return target ? target.getAttribute('action') : null;
  }
  var form = button.closest('form');
  return besidePrompt(form ? form.getAttribute('action') : '', '/_interrupt');
}

export function wire() {
  document.addEventListener('submit', function (event) {
    var form = event.target;
    var box = composerBox(form);
    if (!box || event.defaultPrevented) return;
    var asleep = box.classList.contains('xkr-composer__input--sleep');
    event.preventDefault();
    if (form.hasAttribute('data-sending')) return;
    if (!asleep && !box.value.trim()) {
      toast('Type a message first.', 'warning');
      return;
    }
    // The fields are read now, while the submit is handled.
    var body = new URLSearchParams(new FormData(form)).toString();
    var sent = box.value;
    var headers = { 'Content-Type': 'application/x-www-form-urlencoded', 'X-Tessaline-Composer': 'in-place' };
    var card = sent.trim() ? sentCard(sent) : null;
    form.setAttribute('data-sending', '1');
    fetch(form.action, { method: 'POST', credentials: 'same-origin', headers: headers, body: body }).then(
      function (answer) {
        return answer.text().then(function (text) {
          form.removeAttribute('data-sending');
          settleSend(form, box, sent, card, answer, text);
        });
      },
      function () {
        form.removeAttribute('data-sending');
        dropCard(card);
        failureToast(SEND_OFFLINE, '');
      }
    );
  });

  document.addEventListener('submit', function (event) {
    var form = event.target;
    if (event.defaultPrevented || !heldCancelForm(form) || !window.fetch) return;
    event.preventDefault();
    if (form.hasAttribute('data-cancelling')) return;
    var button = form.querySelector('button');
    form.setAttribute('data-cancelling', '1');
    if (button) button.disabled = true;
    fetch(form.action, {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'X-Tessaline-Composer': 'in-place' }
    }).then(
      function (answer) {
        return answer.text().then(function (text) {
          cancelSettled(form, button, answer, text);
        });
      },
      function () {
        form.removeAttribute('data-cancelling');
        if (button) button.disabled = false;
        failureToast(CANCEL_NOT_SENT, '');
      }
    );
  });

  document.addEventListener('click', function (event) {
    var button = event.target instanceof Element ? event.target.closest('.xkr-composer__interrupt') : null;
    if (!button) return;
    event.preventDefault();
    if (button.disabled) return;
    var address = interruptAddress(button);
    if (!address) return;
    button.disabled = true;
    fetch(address, { method: 'POST', credentials: 'same-origin' }).then(
      function (answer) {
        // A page whose stream is live draws the stop as it comes, and keeps
        // the words the reply had written so far (the transcript has none of
        // them to draw again); any other page is drawn again.
        var root = document.getElementById('sse-root');
        if (answer.ok && root && root.getAttribute('data-sse-state') === 'live') return;
        window.location.reload();
      },
      function () {
        button.disabled = false;
        failureToast('The turn was not interrupted. Check the connection and try again.', '');
      }
    );
  });
}
