// The request bar by the message box: a tool request whose card is out of
// view, named above the box with its Allow once and Deny.
//
// The cards stand in the head, above the conversation, and the chat keeps
// its end in view: a request that comes while the person reads the end of
// a long chat would be drawn out of sight. So while a card the person may
// answer is not wholly in view, a bar just above the message box (held at
// the bottom of the view when the person has scrolled up) names the first
// such request and carries its Allow once and Deny. Each presses the
// card's own button, so the answer is the card's own post; "Show details"
// brings the card into view. The bar is drawn from the cards the page
// shows, after every drawing of them (an answer of the panel's ask, cards
// the stream pushed, a late head, a pane swapped in), and asks nothing.
// Nothing of the panel is changed here: the panel compares its markup
// with each answer.
var ask = { bar: null, key: null, address: null, watched: null, observer: null, seen: null, answering: null, note: '' };

function answerableCards() {
  var panel = document.getElementById('pending-permissions');
  if (!panel) return [];
  return Array.prototype.filter.call(panel.querySelectorAll('.permission-card'), function (card) {
    return !!card.querySelector('form.permission-card__allow, form.permission-card__deny');
  });
}

// What the card asks, on one line: the command, path or pattern its tool
// body shows, else its description.
// The shown body's first line, unless it only opens a JSON value.
export function askedLine(body) {
  var first = String(body || '').trim().split('\n')[0].trim();
  return first && first !== '{' && first !== '[' ? first : '';
}

function askedText(card) {
  var shown = card.querySelector('.permission-card__fields .permission__path, .permission-card__fields .permission__code');
  var first = shown ? askedLine(shown.textContent) : '';
  if (first) return first;
  var description = card.querySelector('.permission-card__fields > h3 + p');
  return description && !description.querySelector('code, strong') ? (description.textContent || '').trim() : '';
}

// What the bar adds after the first request when `count` wait.
export function moreRequests(count) {
  return count > 1 ? ' \u00b7 ' + (count - 1) + (count === 2 ? ' more request' : ' more requests') : '';
}

function cardFor(address) {
  var cards = answerableCards();
  for (var i = 0; i < cards.length; i++) {
    var form = cards[i].querySelector('form.permission-card__allow, form.permission-card__deny');
    if (form && form.getAttribute('action') === address) return cards[i];
  }
  return null;
}

function cardButton(card, value) {
  return card ? card.querySelector('form button[name="behavior"][value="' + value + '"]') : null;
}

// The element the card scrolls in: its nearest scrolling ancestor (the
// detail column), else none (the page itself).
function cardScroller(card) {
  for (var n = card.parentElement; n && n !== document.body; n = n.parentElement) {
    var oy = getComputedStyle(n).overflowY;
    if (oy === 'auto' || oy === 'scroll') return n;
  }
  return null;
}

function barElement(tag, cls, text) {
  var element = document.createElement(tag);
  if (cls) element.className = cls;
  if (text) element.textContent = text;
  return element;
}

function buildBar() {
  var bar = barElement('section', 'permission-bar');
  bar.setAttribute('aria-label', 'Tool permission request');
  bar.hidden = true;
  var what = barElement('p', 'permission-bar__what');
  what.setAttribute('role', 'status');
  what.appendChild(barElement('strong', 'permission-bar__title'));
  what.appendChild(document.createTextNode(' '));
  what.appendChild(barElement('code', 'permission-bar__ask'));
  what.appendChild(barElement('span', 'permission-bar__more'));
  bar.appendChild(what);
  var note = barElement('p', 'permission-bar__note');
  note.setAttribute('role', 'alert');
  note.hidden = true;
  bar.appendChild(note);
  var actions = barElement('div', 'permission-bar__actions');
  [
    ['xkr-btn xkr-btn--ghost xkr-btn--sm permission-bar__show', 'show', 'Show details'],
    ['xkr-btn xkr-btn--primary xkr-btn--sm permission-bar__allow', 'allow', 'Allow once'],
    ['xkr-btn xkr-btn--secondary xkr-btn--sm permission-bar__deny', 'deny', 'Deny']
  ].forEach(function (b) {
    var button = barElement('button', b[0], b[2]);
    button.type = 'button';
    button.setAttribute('data-permission-bar', b[1]);
    actions.appendChild(button);
  });
  bar.appendChild(actions);
  return bar;
}

// The bar is shown unless the card's title and its answers are both
// wholly in view; until the first look at the card it waits hidden, so
// that a card in view never has the bar flash beside it.
function showBar() {
  if (!ask.bar) return;
  var hide = !ask.seen || (ask.seen.title && ask.seen.actions);
  if (ask.bar.hidden !== hide) ask.bar.hidden = hide;
}

function watchCard(card) {
  if (ask.observer) ask.observer.disconnect();
  ask.observer = null;
  ask.seen = null;
  var title = card && card.querySelector('.permission-card__fields h3');
  var actions = card && card.querySelector('.permission-card__actions');
  if (!title || !actions || typeof window.IntersectionObserver !== 'function') {
    ask.seen = { title: false, actions: false };
    return;
  }
  var seen = { title: false, actions: false };
  ask.observer = new IntersectionObserver(function (entries) {
    ask.seen = seen;
    entries.forEach(function (entry) {
      var whole = entry.isIntersecting && entry.intersectionRatio > 0.98;
      if (entry.target === title) ask.seen.title = whole;
      if (entry.target === actions) ask.seen.actions = whole;
    });
    showBar();
  }, { root: cardScroller(card), threshold: [0, 0.5, 0.99, 1] });
  ask.observer.observe(title);
  ask.observer.observe(actions);
}

function setBarButtons() {
  if (!ask.bar) return;
  var card = cardFor(ask.address);
  ['allow', 'deny'].forEach(function (value) {
    var own = cardButton(card, value);
    var button = ask.bar.querySelector('[data-permission-bar="' + value + '"]');
    button.hidden = !own;
    button.disabled = !own || !!ask.answering || own.disabled;
  });
  var note = ask.bar.querySelector('.permission-bar__note');
  note.textContent = ask.note;
  note.hidden = !ask.note;
}

function dropBar() {
  if (ask.observer) ask.observer.disconnect();
  if (ask.bar) ask.bar.remove();
  ask.bar = ask.observer = ask.seen = ask.key = ask.address = ask.watched = ask.answering = null;
  ask.note = '';
}

export function followAsk() {
  var cards = answerableCards();
  var composer = document.querySelector('.session-composer');
  if (!cards.length || !composer || !composer.parentNode) {
    dropBar();
    return;
  }
  var card = cards[0];
  var form = card.querySelector('form.permission-card__allow, form.permission-card__deny');
  var title = ((card.querySelector('.permission-card__fields h3') || {}).textContent || '').trim();
  var asked = askedText(card);
  var more = moreRequests(cards.length);
  var key = [form.getAttribute('action'), title, asked, more].join('\n');
  if (!ask.bar) ask.bar = buildBar();
  if (composer.previousElementSibling !== ask.bar) composer.parentNode.insertBefore(ask.bar, composer);
  if (key !== ask.key) {
    ask.key = key;
    ask.address = form.getAttribute('action');
    ask.answering = null;
    ask.note = '';
    ask.bar.querySelector('.permission-bar__title').textContent = title;
    var code = ask.bar.querySelector('.permission-bar__ask');
    code.textContent = asked;
    code.hidden = !asked;
    ask.bar.querySelector('.permission-bar__more').textContent = more;
  }
  // The card itself may be a new node for the same request (the panel
  // drawn again): the one on the page is watched.
  if (ask.watched !== card) {
    ask.watched = card;
    watchCard(card);
  }
  setBarButtons();
  showBar();
}

export function wire() {
  document.addEventListener('click', function (event) {
    var button = event.target instanceof Element ? event.target.closest('[data-permission-bar]') : null;
    if (!button || !ask.bar || !ask.bar.contains(button) || button.disabled) return;
    var card = cardFor(ask.address);
    if (!card) return;
    var what = button.getAttribute('data-permission-bar');
    if (what === 'show') {
      // Only the card's own scroller moves, so that nothing above it (the
      // top bar) comes to stand over it.
      var scroller = cardScroller(card);
      var top = card.getBoundingClientRect().top - (scroller ? scroller.getBoundingClientRect().top : 0) - 8;
      if (scroller) scroller.scrollTop += top;
      else window.scrollBy(0, top);
      var first = cardButton(card, 'allow');
      if (!first || first.disabled) first = card.querySelector('.permission-card__deny input[name="message"]');
      if (first) first.focus({ preventScroll: true });
      return;
    }
    var own = cardButton(card, what);
    if (!own || own.disabled) return;
    ask.answering = own.form;
    ask.note = '';
    setBarButtons();
    own.click();
  });

  // An answer sent from the bar: once its post ends the buttons come back
  // (the card goes when the list is drawn again), and a failure that the
  // answer's note tells is told in the bar too (a post that fails outright
  // has its toast).
  document.addEventListener('htmx:afterRequest', function (event) {
    if (!ask.answering || !event.detail || event.detail.elt !== ask.answering) return;
    ask.answering = null;
    var feedback = document.getElementById('permission-feedback');
    var alert = event.detail.successful && feedback ? feedback.querySelector('[role="alert"]') : null;
    ask.note = alert ? (alert.textContent || '').trim() : '';
    setBarButtons();
  });

  document.addEventListener('htmx:afterSettle', followAsk);

  document.addEventListener('tessaline:pane-enter', followAsk);

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', followAsk);
  else followAsk();
}
