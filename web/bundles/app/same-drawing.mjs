// A head pill the stream draws again exactly as it stands is left as it is.
// The stream sends the status pill and the head's dot with every row of a
// turn, most often unchanged; swapping them anyway parsed, replaced and
// settled both in the same task as the row, so the row waited for them and
// each settle dressed the page again. An event that draws the same markup
// the target holds is not swapped; its `htmx:sseMessage` is still told, so
// what listens for the event itself hears it as before.

// The stream events that redraw one small target whole, by the swap of
// their listener on the page.
export var REDRAWN = { status_update: 1, status_dot_update: 1 };

// The swap's style, the first word of its hx-swap.
export function swapStyle(swap) {
  return String(swap || '').trim().split(/\s+/)[0];
}

// Whether swapping `data` into a target with `swap` ("innerHTML" or
// "outerHTML") would draw what it holds: `inner` and `outer` are the
// target's markup now, less htmx's own classes of a swap still settling
// (only the one the style compares is read). Any other swap adds or moves,
// so it always draws.
export function drawsTheSame(swap, data, inner, outer) {
  if (typeof data !== 'string') return false;
  var style = swapStyle(swap);
  if (style === 'innerHTML') return inner === data;
  if (style === 'outerHTML') return outer === data;
  return false;
}

// The classes htmx puts on what it swaps until the swap has settled.
function swapClasses() {
  var config = (window.htmx && window.htmx.config) || {};
  return [config.addedClass || 'htmx-added', config.settlingClass || 'htmx-settling',
    config.swappingClass || 'htmx-swapping'];
}

// A copy of `element` with the given classes taken off it and everything
// in it (a class attribute left empty goes); the page's own elements are
// never touched.
export function withoutClasses(element, classes) {
  var copy = element.cloneNode(true);
  var all = [copy].concat(Array.prototype.slice.call(copy.querySelectorAll('[class]')));
  for (var i = 0; i < all.length; i++) {
    var el = all[i];
    if (!el.classList) continue;
    for (var k = 0; k < classes.length; k++) el.classList.remove(classes[k]);
    if (el.getAttribute('class') === '') el.removeAttribute('class');
  }
  return copy;
}

// The target's markup that a swap of `style` compares, less htmx's
// classes of a swap still settling. Read from the target itself while none
// of those classes is on it or in it, as after every settled swap; a copy
// with them taken off otherwise.
function shownMarkup(target, style, classes) {
  var settling = '.' + classes.join(', .');
  var shown = target.matches(settling) || target.querySelector(settling) ? withoutClasses(target, classes) : target;
  return style === 'innerHTML' ? shown.innerHTML : shown.outerHTML;
}

function targetOf(listener) {
  var selector = listener.getAttribute('hx-target');
  if (!selector) return listener;
  if (selector.charAt(0) !== '#') return null;
  return document.getElementById(selector.slice(1));
}

export function wire() {
  document.addEventListener('htmx:sseBeforeMessage', function (event) {
    if (event.defaultPrevented) return;
    var listener = event.target;
    var message = event.detail;
    if (!(listener instanceof Element) || !message || !REDRAWN[message.type]) return;
    var target = targetOf(listener);
    if (!target || typeof message.data !== 'string') return;
    var swap = listener.getAttribute('hx-swap');
    var style = swapStyle(swap);
    if (style !== 'innerHTML' && style !== 'outerHTML') return;
    var markup = shownMarkup(target, style, swapClasses());
    if (!drawsTheSame(swap, message.data, markup, markup)) return;
    event.preventDefault();
    if (window.htmx && typeof window.htmx.trigger === 'function') window.htmx.trigger(listener, 'htmx:sseMessage', message);
  });
}
