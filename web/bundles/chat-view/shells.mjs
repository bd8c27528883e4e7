// The shells of the live rows the chat view took from: the element a row
// was landed in (#sse-landing, hidden) stays there once its words,
// pictures or actions went into their turn's card, an emptied `li` for
// most events of the session. Each is let go once nothing needs it any more: after its
// swap has settled, that is once htmx told its `htmx:load` (the page's
// scripts listen to it on the new element) and then the landing's
// `htmx:afterSettle` (they listen to it on the landing), and after that
// event's listeners have all run. A row the chat view took nothing from
// stays as it came (one of a kind it leaves whole, one that landed before
// it was mounted and waits for it, one no turn took), and so does a shell
// that holds an id: a later row of the same id
// takes its attributes in the swap until it settles, as htmx's swap and
// the page's own append both see it.
import { page } from './page.mjs';

// Whether `node`, a child of the landing the chat view took a row of, is a
// shell to let go once settled: still in the landing, and no id in it.
export function isShell(node, landing) {
  if (!node || node.parentNode !== landing || node.nodeType !== 1) return false;
  return !node.id && !node.querySelector('[id]');
}

// The shells of `waiting` (in the order they landed) that go now, the
// others kept: one whose `htmx:load` was told (`loaded`) and that is still
// in `landing` goes; one not yet loaded waits for its own settle; one no
// longer there (taken out by some other script) is forgotten.
export function due(waiting, loaded, landing) {
  var gone = [];
  var kept = [];
  for (var i = 0; i < waiting.length; i++) {
    var node = waiting[i];
    if (node.parentNode !== landing) continue;
    if (loaded(node)) gone.push(node);
    else kept.push(node);
  }
  return { gone: gone, kept: kept };
}

function loads() {
  return page.loaded || (page.loaded = new WeakSet());
}

// htmx told `htmx:load` on a new element.
export function onLoad(event) {
  if (event.target && event.target.nodeType === 1) loads().add(event.target);
}

// The landing settled: once the event's listeners have all run, the shells
// of the mounted chat whose own load was told go.
export function onLandingSettled(event) {
  var landing = event.target;
  var st = page.mount;
  if (!st || !st.shells || !st.shells.length || !(landing instanceof Element) || landing.id !== 'sse-landing') return;
  queueMicrotask(function () {
    if (page.mount !== st || !st.shells.length) return;
    var set = loads();
    var now = due(st.shells, function (node) {
      return set.has(node);
    }, landing);
    st.shells = now.kept;
    for (var i = 0; i < now.gone.length; i++) landing.removeChild(now.gone[i]);
  });
}

// The landing's child `node` whose row the mounted chat took: a shell left
// behind waits for its settle.
export function left(node, landing) {
  var st = page.mount;
  if (st && st.shells && isShell(node, landing)) st.shells.push(node);
}
