// The chat's live rows, put into the stream's landing by the page itself.
// The landing (#sse-landing) is hidden, and the chat view takes every row
// out of it as it comes; htmx's general swap of each row still parsed it in
// a document of its own, looked through it for out-of-band parts, kept
// pieces, a title and ids to carry over, read the focus and its selection,
// and marked the landing settling and settled again a moment later, a style
// change of the page after every row. For a row of plain markup this
// appends it at once, as the swap would, and tells what htmx tells of such
// a swap, in its order: `htmx:afterSwap` on the landing and the message's
// `htmx:sseMessage`, then, once the landing's settle time has passed, each
// new element's htmx attributes processed, its `[autofocus]` focused and
// its `htmx:load`, and `htmx:afterSettle` on the landing. What a plain row
// is not (a part swapped out of band, a kept piece, a title, a script while
// htmx runs them, an id the landing already holds, an extension of its own
// or a swap other than an append) is left to htmx's swap.

// The landing's swap, read from its hx-swap: an append, settled after
// `settle` ms; null for any other swap.
export function appendSwap(spec, defaultSettle) {
  var words = String(spec || '').trim().split(/\s+/);
  if (words[0] !== 'beforeend') return null;
  var settle = defaultSettle;
  for (var i = 1; i < words.length; i++) {
    var m = /^settle:(\d+)(ms|s)?$/.exec(words[i]);
    if (!m) return null;
    settle = m[2] === 's' ? Number(m[1]) * 1000 : Number(m[1]);
  }
  return { settle: settle };
}

// Whether htmx's swap of `data` would do more than parse and append it:
// a part swapped out of band, a piece kept from the page, a title, or a
// script that htmx copies to run (only while it runs them).
export function needsHtmx(data, scriptsRun) {
  return /hx-swap-oob|hx-preserve|<title/i.test(data) || (scriptsRun && /<script/i.test(data));
}

// The extensions in force on `elt`: every hx-ext above it, as htmx reads
// them (a name after "ignore:" taken back out).
function extensionsOn(elt) {
  var on = [];
  var ignored = [];
  for (var n = elt; n && n.getAttribute; n = n.parentElement) {
    var names = n.getAttribute('hx-ext') || n.getAttribute('data-hx-ext');
    if (!names) continue;
    var list = names.split(',');
    for (var i = 0; i < list.length; i++) {
      var name = list[i].trim();
      if (name.indexOf('ignore:') === 0) ignored.push(name.slice(7).trim());
      else if (ignored.indexOf(name) < 0) on.push(name);
    }
  }
  return on;
}

// Whether a new element's id is one the landing already holds (htmx would
// carry the old element's attributes over to the new one until it settles).
function heldIds(landing, fragment) {
  if (!landing.firstElementChild) return false;
  var ids = fragment.querySelectorAll('[id]');
  for (var i = 0; i < ids.length; i++) {
    if (ids[i].id && landing.querySelector('[id="' + CSS.escape(ids[i].id) + '"]')) return true;
  }
  return false;
}

// The settle of the new elements and the landing. An element the chat view
// has taken out of the page by then (a prompt's row, whose turn it drew
// anew) is not processed: its events reach no listener of the page, and
// nothing of it is shown or clicked again.
function settled(htmx, landing, added) {
  for (var i = 0; i < added.length; i++) {
    var child = added[i];
    if (!child.isConnected) continue;
    htmx.process(child);
    var focus = child.matches('[autofocus]') ? child : child.querySelector('[autofocus]');
    if (focus) focus.focus();
    htmx.trigger(child, 'htmx:load');
  }
  htmx.trigger(landing, 'htmx:afterSettle');
}

// Appends the stream's `message` to `landing` as htmx would, or says no
// (false) and leaves it to htmx.
export function append(htmx, landing, message) {
  var config = htmx.config || {};
  var swap = appendSwap(landing.getAttribute('hx-swap'), config.defaultSettleDelay);
  if (!swap || typeof message.data !== 'string' || needsHtmx(message.data, config.allowScriptTags !== false)) return false;
  var ext = extensionsOn(landing);
  if (ext.length !== 1 || ext[0] !== 'sse') return false;
  var holder = document.createElement('template');
  holder.innerHTML = message.data;
  var fragment = holder.content;
  if (heldIds(landing, fragment)) return false;
  var scripts = fragment.querySelectorAll('script');
  for (var s = 0; s < scripts.length; s++) scripts[s].remove();
  var added = [];
  for (var n = fragment.firstChild; n; n = n.nextSibling) if (n.nodeType === 1) added.push(n);
  landing.appendChild(fragment);
  htmx.trigger(landing, 'htmx:afterSwap');
  htmx.trigger(landing, 'htmx:sseMessage', message);
  var settle = function () {
    settled(htmx, landing, added);
  };
  if (swap.settle > 0) setTimeout(settle, swap.settle);
  else settle();
  return true;
}

export function wire() {
  document.addEventListener('htmx:sseBeforeMessage', function (event) {
    if (event.defaultPrevented) return;
    var landing = event.target;
    var htmx = window.htmx;
    if (!htmx || !(landing instanceof Element) || landing.id !== 'sse-landing' || !event.detail) return;
    if (append(htmx, landing, event.detail)) event.preventDefault();
  });
}
