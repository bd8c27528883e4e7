// Stepping through a settled turn's stack of messages by its buttons, the
// arrow keys and swipes: the deck's height eases to the new message's, and
// the scroller keeps room (a slack block) so that the reader's place does
// not jump while the deck shrinks.
import { page } from './page.mjs';
import { deckCards, show, shownAt } from './reply_text.mjs';
import { removeNode } from './turns.mjs';

var STEP_MS = 180;
var STEP_EASING = 'cubic-bezier(0.2, 0, 0, 1)';
var STEP_LATEST_MS = STEP_MS + 80;
var SWIPE_PX = 48;
var SWIPE_RATIO = 1.5;
var END_PX = 2;
var ROOM_PX = 4;

// The step a finished touch asks for (1 the later message, -1 the earlier,
// 0 none): a swipe mostly sideways and long enough.
export function swipeStep(dx, dy) {
  if (Math.abs(dx) < SWIPE_PX || Math.abs(dx) < SWIPE_RATIO * Math.abs(dy)) return 0;
  return dx < 0 ? 1 : -1;
}

// The step a key asks for: a bare left or right arrow.
export function keyStep(e) {
  if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return 0;
  if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return 0;
  return e.key === 'ArrowLeft' ? -1 : 1;
}

// Whether the reader scrolled away from the end by more than the room a
// step keeps (`slack` high) allows, so that the room can go.
export function pastRoom(reversed, scrollTop, clientHeight, scrollHeight, slack) {
  var past = reversed ? -scrollTop - slack : scrollTop + clientHeight - (scrollHeight - slack);
  return past < -ROOM_PX || past > ROOM_PX;
}

function reducedMotion() {
  return !!(window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches);
}

function scroller(el) {
  return el.closest ? el.closest('.chat-scroll') : null;
}

// Whether a scroller lays its rows out from its end. Reading it forces a
// style pass, so each scroller's answer is kept until the window is
// resized (a narrower window may lay it out the other way); a pane swapped
// in brings scrollers of its own.
var directions = new WeakMap();
function fromEnd(sc) {
  if (!sc) return false;
  var kept = directions.get(sc);
  if (kept !== undefined) return kept;
  var dir = window.getComputedStyle(sc).flexDirection;
  var reversed = dir === 'column-reverse' || dir === 'row-reverse';
  directions.set(sc, reversed);
  return reversed;
}
export function forgetDirections() {
  directions = new WeakMap();
}

function atEnd(sc) {
  if (!sc) return false;
  if (fromEnd(sc)) return Math.abs(sc.scrollTop) <= END_PX;
  return sc.scrollHeight - sc.clientHeight - sc.scrollTop <= END_PX;
}

function endMove(deck) {
  var move = deck.__chatMove;
  if (!move) return;
  deck.__chatMove = null;
  clearTimeout(move.timer);
  deck.removeAttribute('data-moving');
  if (move.animation) {
    try {
      move.animation.cancel();
    } catch (e) {}
  }
  if (move.card) {
    move.card.classList.remove('chat-stack__card--in', 'chat-stack__card--from-right', 'chat-stack__card--from-left');
  }
  var bar = deck.parentNode && deck.parentNode.querySelector('.chat-stack__bar');
  if (bar && bar.scrollIntoView) bar.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
}

function slackOf(sc) {
  if (!sc) return null;
  var edge = fromEnd(sc) ? sc.firstElementChild : sc.lastElementChild;
  return edge && edge.classList.contains('chat-stack__slack') ? edge : null;
}

function keepRoom(sc, lost, smooth) {
  if (!sc) return;
  var slack = slackOf(sc);
  if (!slack) {
    slack = document.createElement('div');
    slack.className = 'chat-stack__slack';
    slack.setAttribute('aria-hidden', 'true');
    slack.style.height = '0px';
    if (fromEnd(sc)) sc.insertBefore(slack, sc.firstChild);
    else sc.appendChild(slack);
  }
  var before = parseFloat(slack.style.height) || 0;
  var after = Math.max(0, before + lost);
  slack.style.height = after + 'px';
  if (smooth && slack.animate) {
    try {
      slack.animate([{ height: before + 'px' }, { height: after + 'px' }], { duration: STEP_MS, easing: STEP_EASING });
    } catch (e) {}
  }
  if (after === 0) {
    if (smooth) setTimeout(function () { if ((parseFloat(slack.style.height) || 0) === 0) removeNode(slack); }, STEP_MS);
    else removeNode(slack);
  }
}

function dropRoom(sc, adjust) {
  var slack = slackOf(sc);
  if (!slack) return;
  var h = parseFloat(slack.style.height) || 0;
  removeNode(slack);
  if (adjust && fromEnd(sc)) sc.scrollTop += h;
}

// The deck's height eases from the message shown to the next; the card
// that comes in slides from the side it comes from.
function animateStep(deck, card, from, target, oldHeight, newHeight) {
  card.classList.add('chat-stack__card--in', target > from ? 'chat-stack__card--from-right' : 'chat-stack__card--from-left');
  var move = { card: card, animation: null, timer: 0 };
  deck.__chatMove = move;
  try {
    move.animation = deck.animate([{ height: oldHeight + 'px' }, { height: newHeight + 'px' }], {
      duration: STEP_MS,
      easing: STEP_EASING,
    });
    move.animation.onfinish = function () {
      if (deck.__chatMove === move) endMove(deck);
    };
  } catch (e) {}
  move.timer = setTimeout(function () {
    if (deck.__chatMove === move) endMove(deck);
  }, STEP_LATEST_MS);
}

export function step(stack, direction) {
  var deck = stack.querySelector('.chat-stack__deck');
  if (!deck) return;
  var all = deckCards(deck);
  var from = shownAt(stack);
  var target = Math.max(0, Math.min(all.length - 1, from + direction));
  if (target === from) return;
  endMove(deck);
  var sc = scroller(stack);
  var scTop = sc ? sc.scrollTop : 0;
  var winX = window.scrollX;
  var winY = window.scrollY;
  document.dispatchEvent(new CustomEvent('tessaline:hold-place'));
  var oldHeight = deck.offsetHeight;
  var wasAtEnd = atEnd(sc);
  var smooth = oldHeight > 0 && typeof deck.animate === 'function' && !reducedMotion();
  if (smooth) deck.setAttribute('data-moving', '1');
  var focused = document.activeElement;
  show(stack, target);
  // A step button that the step disabled would drop the keyboard's place:
  // the focus moves to the other step.
  if (focused && stack.contains(focused) && focused.disabled) {
    var other = stack.querySelector('[data-stack-step]:not([disabled])');
    if (other) other.focus();
  }
  var newHeight = deck.offsetHeight;
  if (newHeight !== oldHeight && sc && (wasAtEnd || fromEnd(sc) || slackOf(sc))) {
    keepRoom(sc, oldHeight - newHeight, smooth);
  }
  if (smooth) animateStep(deck, all[target], from, target, oldHeight, newHeight);
  if (sc && sc.scrollTop !== scTop) sc.scrollTop = scTop;
  if (window.scrollX !== winX || window.scrollY !== winY) window.scrollTo(winX, winY);
  if (!smooth) {
    var bar = stack.querySelector('.chat-stack__bar');
    if (bar && bar.scrollIntoView) bar.scrollIntoView({ block: 'nearest' });
  }
}

export function swipeStart(e) {
  page.swipe = null;
  if (!e.touches || e.touches.length !== 1) return;
  var target = e.target;
  var stack = target.closest && target.closest('.chat-stack');
  if (!stack) return;
  for (var n = target; n && n !== stack; n = n.parentElement) {
    if (n.tagName === 'PRE' || n.tagName === 'TABLE') return;
    var ox = n.style && n.style.overflowX;
    var o = n.style && n.style.overflow;
    if (/auto|scroll/.test(ox || '') || /auto|scroll/.test(o || '')) return;
  }
  page.swipe = { stack: stack, x: e.touches[0].clientX, y: e.touches[0].clientY };
}

export function swipeEnd(e) {
  var s = page.swipe;
  page.swipe = null;
  if (!s || !e.changedTouches || !e.changedTouches.length) return;
  var direction = swipeStep(e.changedTouches[0].clientX - s.x, e.changedTouches[0].clientY - s.y);
  if (direction) step(s.stack, direction);
}

export function onKey(e) {
  var direction = keyStep(e);
  if (!direction) return;
  var active = document.activeElement;
  var stack = active && active.closest && active.closest('.chat-stack');
  if (!stack) return;
  e.preventDefault();
  step(stack, direction);
}

export function onClick(e) {
  var button = e.target.closest && e.target.closest('[data-stack-step]');
  if (!button || button.disabled) return;
  var stack = button.closest('.chat-stack');
  if (!stack) return;
  step(stack, button.getAttribute('data-stack-step') === '-1' ? -1 : 1);
}

export function onScroll(e) {
  var sc = e.target && e.target.classList && e.target.classList.contains('chat-scroll') ? e.target : null;
  if (!sc) return;
  var slack = slackOf(sc);
  if (!slack) return;
  var h = parseFloat(slack.style.height) || 0;
  if (pastRoom(fromEnd(sc), sc.scrollTop, sc.clientHeight, sc.scrollHeight, h)) dropRoom(sc, true);
}

// A stream event lets go of the room a step kept: once per animation
// frame for all the events of that frame, so a burst of events reads the
// layout once.
var roomFrame = 0;
export function onSseMessage() {
  if (roomFrame) return;
  var drop = function () {
    roomFrame = 0;
    var scs = document.querySelectorAll('.chat-scroll');
    for (var i = 0; i < scs.length; i++) dropRoom(scs[i], false);
  };
  if (window.requestAnimationFrame) roomFrame = window.requestAnimationFrame(drop);
  else drop();
}
