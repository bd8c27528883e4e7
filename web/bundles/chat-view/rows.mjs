// Every row the session stream lands, routed: duplicates dropped by their
// sequence number, held-message rows and prompts to their own handling, and
// every other row absorbed into the newest turn's card (its tools, pictures,
// reply text, errors, the stop line and the end of the turn).
import { dropDrafts, keepDrafts } from './drafts.mjs';
import { page } from './page.mjs';
import { delivered, prompt, queued } from './prompts.mjs';
import { layOut } from './reply_text.mjs';
import { left } from './shells.mjs';
import { decimal, numberOr } from './text.mjs';
import { addToolRow, answerNoteDone, drawn, isToolRow, placeActions, placeFold } from './tools.mjs';
import { caretLast, isSettled, machineTurn, newestCard, removeNode, replyFrame, sinceNow, stillReply, turnList } from './turns.mjs';

// Whether a row with sequence number `seq` (NaN: none) is new to the
// mounted chat `st`, whose stream now reads from `since` (NaN: not known).
// A stream that starts again from an earlier point lowers what is expected,
// so that its rows are taken again; a row below what is expected was
// routed already.
export function admit(st, since, seq) {
  if (!isNaN(since)) {
    if (since < st.boundary) st.expected = since;
    st.boundary = since;
  }
  if (!isNaN(seq)) {
    if (seq < st.expected) return false;
    st.expected = seq + 1;
  }
  return true;
}

// Whether a row ends its turn.
export function endsTurn(row) {
  var kind = row.getAttribute('data-kind');
  return row.classList.contains('event--result') || kind === 'result' || kind === 'turn_completed' || kind === 'turn_failed';
}

// Whether routing the row takes something out of it (its words, its
// pictures, its stop line or its actions) and leaves its emptied shell in
// the landing. A row of any other kind is left as it came.
export function takesFrom(row) {
  var cl = row.classList;
  return cl.contains('event--assistant') || cl.contains('event--picture') || cl.contains('event--result-stopped') || endsTurn(row);
}

function pictureKnown(card, href) {
  var all = card.querySelectorAll('[data-show-picture], [data-show-picture-done]');
  for (var i = 0; i < all.length; i++) {
    if (all[i].getAttribute('data-show-picture') === href || all[i].getAttribute('data-show-picture-done') === href) return true;
  }
  return false;
}

// A picture row's buttons join the card's pictures, above its reply.
function takePictures(row, card) {
  var buttons = row.querySelectorAll('[data-show-picture]');
  for (var i = 0; i < buttons.length; i++) {
    var href = buttons[i].getAttribute('data-show-picture');
    if (pictureKnown(card, href)) continue;
    var pics = card.querySelector('.chat-pictures');
    if (!pics) {
      pics = document.createElement('div');
      pics.className = 'chat-pictures';
      var reply = card.querySelector('.xkr-message--assistant');
      card.insertBefore(pics, reply);
    }
    pics.appendChild(buttons[i]);
  }
}

// An assistant message's text blocks become text blocks of the reply.
function takeText(row, body) {
  var md = row.querySelector('.event__markdown');
  if (!md) return;
  var parts = md.querySelectorAll('.event__text-block');
  var pieces = parts.length ? Array.prototype.slice.call(parts) : [md];
  for (var j = 0; j < pieces.length; j++) {
    var block = document.createElement('div');
    block.className = 'chat-reply__text chat-reply__text--live event__markdown';
    while (pieces[j].firstChild) block.appendChild(pieces[j].firstChild);
    body.appendChild(block);
  }
}

// An error row stands in a list at the reply's end.
function takeError(row, body) {
  var last = body.lastElementChild;
  if (last && last.id === 'chat-caret') last = last.previousElementSibling;
  var ol = last && last.tagName === 'OL' ? last : null;
  if (!ol) {
    ol = document.createElement('ol');
    ol.className = 'turn-card__response chat-turn__live event-list event-log--hide-meta';
    body.appendChild(ol);
  }
  ol.appendChild(row);
}

function absorb(row, card) {
  if (isToolRow(row)) {
    var fold = drawn(row, 'fold');
    if (fold && placeFold(fold, card)) removeNode(row);
    else addToolRow(row, card);
    return;
  }
  var body = replyFrame(card);
  var stopped = row.classList.contains('event--result-stopped');
  var assistant = row.classList.contains('event--assistant');
  var streamTurn = card.getAttribute('data-stream-turn');
  var forThis = streamTurn !== null ? streamTurn === row.getAttribute('data-turn')
    : !card.hasAttribute('data-drawn-settled') && !card.hasAttribute('data-turn-unknown');
  if (stopped && forThis) keepDrafts(card);
  if (assistant || endsTurn(row) || stopped) dropDrafts(card);
  if (row.classList.contains('event--picture')) takePictures(row, card);
  if (assistant) takeText(row, body);
  if (row.classList.contains('event--error') || row.classList.contains('event--result-err')) takeError(row, body);
  var turnNo = machineTurn(row);
  if (!stopped && card.hasAttribute('data-turn-unknown') && turnNo !== null &&
      turnNo > numberOr(card.getAttribute('data-turn-unknown'), 0)) {
    card.setAttribute('data-stream-turn', String(turnNo));
    card.removeAttribute('data-turn-unknown');
  }
  if (stopped) {
    var line = row.querySelector('.chat-reply__stopped');
    if (line && forThis && !card.querySelector('.chat-reply__stopped')) body.appendChild(line);
  }
  if (endsTurn(row) || stopped) {
    if (endsTurn(row)) card.setAttribute('data-settled', '1');
    var actions = drawn(row, 'actions');
    if (actions) {
      placeActions(actions, card);
      removeNode(actions);
    }
    if (row.getAttribute('data-live') === '1') answerNoteDone();
  }
  layOut(card);
  if (isSettled(card)) stillReply(card);
  else caretLast(body);
}

export function land(node) {
  var st = page.mount;
  if (!st || node.nodeType !== 1) return;
  var landing = node.parentNode;
  var row = node.tagName === 'LI' ? node : node.querySelector('li');
  if (!row) return;
  if (!admit(st, sinceNow(), decimal(row.getAttribute('data-seq')))) {
    removeNode(node);
    removeNode(row);
    return;
  }
  var cl = row.classList;
  if (cl.contains('event--prompt_queued')) return queued(row);
  if (cl.contains('event--prompt_delivered') || cl.contains('event--prompt_cancelled')) {
    return delivered(row, cl.contains('event--prompt_cancelled'));
  }
  if (cl.contains('event--user_prompt')) return prompt(row);
  var card = newestCard(turnList());
  if (!card) return;
  card.classList.add('chat-turn--live');
  absorb(row, card);
  if (takesFrom(row)) left(node, landing);
}
