// A reply's text blocks laid out: while the turn runs, every block but the
// newest in a fold of notes above the live one; once it settled, its
// messages as a stack the reader steps through, one shown at a time.
import { decimal } from './text.mjs';
import { isSettled, removeNode, replyBody } from './turns.mjs';

export function notesLine(count) {
  return count === 1 ? '1 note' : count + ' notes';
}

var SVG = 'http://www.w3.org/2000/svg';

function textBlocks(body) {
  var all = body.querySelectorAll('.chat-reply__text');
  var out = [];
  for (var i = 0; i < all.length; i++) out.push(all[i]);
  return out;
}

function markBlock(block, kind) {
  block.classList.remove('chat-reply__text--note', 'chat-reply__text--live', 'chat-reply__text--final');
  block.classList.add('chat-reply__text--' + kind);
}

export function layOut(card) {
  var body = replyBody(card);
  if (!body) return;
  var blocks = textBlocks(body);
  if (!blocks.length) return;
  if (isSettled(card) || body.querySelector('.chat-stack')) {
    makeStack(card, body, blocks);
    return;
  }
  var fold = body.querySelector('.chat-notes');
  var newest = blocks[blocks.length - 1];
  if (blocks.length > 1) {
    if (!fold) {
      fold = document.createElement('details');
      fold.className = 'chat-notes';
      fold.open = true;
      var summary = document.createElement('summary');
      summary.className = 'chat-notes__summary';
      var notesList = document.createElement('div');
      notesList.className = 'chat-notes__list';
      fold.appendChild(summary);
      fold.appendChild(notesList);
      blocks[0].parentNode.insertBefore(fold, blocks[0]);
    }
    var listEl = fold.querySelector('.chat-notes__list');
    for (var i = 0; i < blocks.length - 1; i++) {
      markBlock(blocks[i], 'note');
      if (blocks[i].parentNode !== listEl) listEl.appendChild(blocks[i]);
    }
    fold.querySelector('.chat-notes__summary').textContent = notesLine(blocks.length - 1);
  }
  markBlock(newest, 'live');
  if (fold && fold.parentNode === body) {
    if (fold.nextSibling !== newest) body.insertBefore(newest, fold.nextSibling);
  } else if (newest.parentNode !== body) {
    body.appendChild(newest);
  }
}

function stepButton(step, label, d) {
  var b = document.createElement('button');
  b.type = 'button';
  b.className = 'chat-stack__step';
  b.setAttribute('data-stack-step', step);
  b.setAttribute('aria-label', label);
  var svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('class', 'ui-ico');
  svg.setAttribute('viewBox', '0 0 20 20');
  svg.setAttribute('aria-hidden', 'true');
  var path = document.createElementNS(SVG, 'path');
  path.setAttribute('d', d);
  svg.appendChild(path);
  b.appendChild(svg);
  return b;
}

function makeStack(card, body, blocks) {
  var fold = body.querySelector('.chat-notes');
  if (blocks.length === 1 && !body.querySelector('.chat-stack')) {
    markBlock(blocks[0], 'final');
    if (fold) {
      if (fold.contains(blocks[0])) fold.parentNode.insertBefore(blocks[0], fold);
      removeNode(fold);
    }
    return;
  }
  var stack = body.querySelector('.chat-stack');
  if (!stack) {
    stack = document.createElement('div');
    stack.className = 'chat-stack';
    stack.setAttribute('role', 'group');
    stack.setAttribute('aria-label', 'Messages in this turn');
    var bar = document.createElement('div');
    bar.className = 'chat-stack__bar';
    bar.appendChild(stepButton('-1', 'Earlier message', 'M12 5l-5 5 5 5'));
    var count = document.createElement('span');
    count.className = 'chat-stack__count';
    count.setAttribute('aria-live', 'polite');
    bar.appendChild(count);
    bar.appendChild(stepButton('1', 'Later message', 'M8 5l5 5-5 5'));
    var deckEl = document.createElement('div');
    deckEl.className = 'chat-stack__deck';
    stack.appendChild(bar);
    stack.appendChild(deckEl);
    if (fold && fold.parentNode === body) body.insertBefore(stack, fold);
    else blocks[0].parentNode.insertBefore(stack, blocks[0]);
  }
  var deck = stack.querySelector('.chat-stack__deck');
  var moved = false;
  for (var i = 0; i < blocks.length; i++) {
    if (blocks[i].parentNode !== deck) {
      deck.appendChild(blocks[i]);
      moved = true;
    }
  }
  var inDeck = deckCards(deck);
  for (var j = 0; j < inDeck.length; j++) markBlock(inDeck[j], j === inDeck.length - 1 ? 'final' : 'note');
  if (fold) removeNode(fold);
  if (moved || !stack.hasAttribute('data-at')) show(stack, inDeck.length - 1);
}

export function deckCards(deck) {
  var out = [];
  for (var n = deck.firstElementChild; n; n = n.nextElementSibling) {
    if (n.classList.contains('chat-reply__text')) out.push(n);
  }
  return out;
}

// What a stack of `total` messages shows when asked for message `at`
// (counted from 0, held within the stack): which one, its count line and
// which steps are possible.
export function stackView(at, total) {
  if (at < 0) at = 0;
  if (at > total - 1) at = total - 1;
  return { at: at, count: 'Message ' + (at + 1) + ' of ' + total, earlier: at > 0, later: at < total - 1 };
}

export function show(stack, at) {
  var deck = stack.querySelector('.chat-stack__deck');
  var all = deckCards(deck);
  if (!all.length) return;
  var view = stackView(at, all.length);
  for (var i = 0; i < all.length; i++) all[i].hidden = i !== view.at;
  stack.setAttribute('data-at', String(view.at));
  var count = stack.querySelector('.chat-stack__count');
  if (count) count.textContent = view.count;
  var earlier = stack.querySelector('[data-stack-step="-1"]');
  var later = stack.querySelector('[data-stack-step="1"]');
  if (earlier) earlier.disabled = !view.earlier;
  if (later) later.disabled = !view.later;
}

export function shownAt(stack) {
  var all = deckCards(stack.querySelector('.chat-stack__deck'));
  var at = decimal(stack.getAttribute('data-at'));
  if (!isNaN(at)) return at;
  for (var i = 0; i < all.length; i++) if (!all[i].hidden) return i;
  return all.length - 1;
}
