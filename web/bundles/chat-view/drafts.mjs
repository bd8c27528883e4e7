// Drafts: the reply pieces the stream sends while a message is written,
// grown into a live text block of the newest turn until the message itself
// lands. A piece out of order ends its draft; a stopped reply keeps the
// words its drafts had; a settled turn drops the rest.
import { page } from './page.mjs';
import { layOut } from './reply_text.mjs';
import { numberOr } from './text.mjs';
import { caretLast, isPending, isSettled, newestCard, removeNode, replyFrame, stillReply, turnList } from './turns.mjs';

// The length of `text` in code points, as a reply piece's offset counts it
// (a lone surrogate counts as one).
export function codePoints(text) {
  var n = 0;
  for (var i = 0; i < text.length; i++) {
    var c = text.charCodeAt(i);
    if (c < 0xd800 || c > 0xdbff || i + 1 >= text.length) n++;
    else {
      var d = text.charCodeAt(i + 1);
      n++;
      if (d >= 0xdc00 && d <= 0xdfff) i++;
    }
  }
  return n;
}

// Whether a piece is one the page can place: its text and the message it
// belongs to as strings.
export function pieceShaped(p) {
  return !!p && typeof p.text === 'string' && typeof p.message_id === 'string';
}

// Whether a piece belongs to the card whose machine turn is `streamTurn`
// (null: the card's turn is not known, and every piece may be its own).
export function sameTurn(p, streamTurn) {
  return streamTurn === null || p.turn === undefined || p.turn === null || String(p.turn) === streamTurn;
}

// The draft a piece grows: one text block of one message.
export function pieceKey(p) {
  return p.message_id + ':' + p.index;
}

// A stopped reply keeps the words it had written: each draft stays as a
// text block of the reply, and later pieces of it are no longer taken.
export function keepDrafts(card) {
  var st = page.mount;
  var drafts = card.querySelectorAll('.chat-reply__draft');
  for (var i = 0; i < drafts.length; i++) {
    var draft = drafts[i];
    if (st) st.finished[draft.getAttribute('data-draft')] = true;
    draft.classList.remove('chat-reply__draft');
    draft.removeAttribute('data-draft');
    draft.removeAttribute('data-draft-length');
    if (!/\S/.test(draft.textContent)) removeNode(draft);
  }
}

export function dropDrafts(card) {
  var st = page.mount;
  var drafts = card.querySelectorAll('.chat-reply__draft');
  for (var i = 0; i < drafts.length; i++) {
    if (st) st.finished[drafts[i].getAttribute('data-draft')] = true;
    removeNode(drafts[i]);
  }
}

export function piece(p) {
  var st = page.mount;
  if (!st || !pieceShaped(p)) return;
  var list = turnList();
  var card = newestCard(list);
  if (!card || isPending(card) || isSettled(card)) return;
  if (!sameTurn(p, card.getAttribute('data-stream-turn'))) return;
  var key = pieceKey(p);
  if (st.finished[key]) return;
  var body = replyFrame(card);
  var draft = null;
  var drafts = body.querySelectorAll('.chat-reply__draft');
  for (var i = 0; i < drafts.length; i++) if (drafts[i].getAttribute('data-draft') === key) draft = drafts[i];
  var length = draft ? numberOr(draft.getAttribute('data-draft-length'), 0) : 0;
  if (p.offset !== length) {
    st.finished[key] = true;
    removeNode(draft);
    layOut(card);
    return;
  }
  if (!draft) {
    draft = document.createElement('div');
    draft.className = 'chat-reply__text chat-reply__text--live chat-reply__draft';
    draft.setAttribute('data-draft', key);
    body.appendChild(draft);
  }
  draft.appendChild(document.createTextNode(p.text));
  draft.setAttribute('data-draft-length', String(length + codePoints(p.text)));
  layOut(card);
  caretLast(body);
}

// A turn that ended: its drafts go, its messages become a stack and its
// caret goes.
export function settle(card) {
  card.setAttribute('data-settled', '1');
  dropDrafts(card);
  layOut(card);
  stillReply(card);
}
