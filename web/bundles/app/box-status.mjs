// The message box follows the session's status.
//
// The server draws the message box for the status the session had when
// the page was drawn: ready while it waits, executing (Interrupt, the
// locked run settings, "thinking…") while a turn runs, asleep with Wake.
// The live stream changes the status pill; when the pill's status asks for
// another box than the one shown, the box is drawn again from a fresh pane
// of this same address, so that a turn's running state ends with the turn
// and a turn started elsewhere can be interrupted here. The person's text,
// caret and focus stay.
import { announceInput } from './page.mjs';

export var BOX_FOR_STATUS = {
  starting: 'xkr-composer--executing',
  busy: 'xkr-composer--executing',
  running: 'xkr-composer--ready',
  sleeping: 'xkr-composer--asleep'
};
var BOX_VARIANTS = ['xkr-composer--ready', 'xkr-composer--executing', 'xkr-composer--asleep'];

// The watch of the pill that decides when the box is asked for. Each status
// the pill moves to asks once: the mark of the status asked for is cleared
// whenever the pill moves on, so that a status the pill held only for a
// moment (a stream that joins an open upstream replays its older statuses
// first) cannot keep the box from being asked for when the pill comes back
// to that status for real.
// Where each scrolling ancestor of a node stands, to put back after the
// node is swapped.
function scrollPlaces(node) {
  var places = [];
  for (var n = node.parentElement; n; n = n.parentElement) {
    var oy = getComputedStyle(n).overflowY;
    if (oy === 'auto' || oy === 'scroll') places.push([n, n.scrollTop]);
  }
  var root = document.scrollingElement || document.documentElement;
  places.push([root, root.scrollTop]);
  return places;
}

function restoreScrollPlaces(places) {
  places.forEach(function (place) {
    if (place[0].isConnected && place[0].scrollTop !== place[1]) place[0].scrollTop = place[1];
  });
}

export function boxWatch() {
  // The pill's status at the last look, to see it move, and the status the
  // box was last asked for.
  var seen = null;
  var askedFor = null;
  return {
    reset: function () {
      seen = null;
      askedFor = null;
    },
    // Whether to ask for the box now: the pill shows `status`, the page has
    // a box (`hasBox`) of the variant `shown`, and an ask is out (`out`).
    look: function (status, hasBox, shown, out) {
      if (status !== seen) {
        seen = status;
        askedFor = null;
      }
      var wanted = BOX_FOR_STATUS[status];
      if (!hasBox || !wanted || shown === wanted || out || askedFor === status) return false;
      askedFor = status;
      return true;
    }
  };
}

var watch = boxWatch();
var boxAsk = null;

// The status a pill's classes name ("status-pill--{status}").
export function statusOfClasses(classes) {
  for (var i = 0; i < classes.length; i++) {
    var m = /^status-pill--(.+)$/.exec(classes[i]);
    if (m) return m[1];
  }
  return null;
}

function pillStatus() {
  var pill = document.querySelector('#status-pill .status-pill');
  return pill ? statusOfClasses(pill.classList) : null;
}

function shownVariant(box) {
  for (var i = 0; i < BOX_VARIANTS.length; i++) if (box.classList.contains(BOX_VARIANTS[i])) return BOX_VARIANTS[i];
  return null;
}

function redrawBox() {
  var holder = document.querySelector('#detail .session-composer');
  var box = holder && holder.querySelector('.xkr-composer');
  if (!watch.look(pillStatus(), !!box, box ? shownVariant(box) : null, !!boxAsk)) return;
  var address = location.pathname + location.search;
  var asked = (boxAsk = fetch(address, {
    headers: { 'X-Tessaline-Pane': '1' },
    credentials: 'same-origin',
    cache: 'no-store'
  })
    .then(function (answer) {
      return answer.ok ? answer.text() : null;
    })
    .then(function (text) {
      if (text === null || location.pathname + location.search !== address) return;
      var doc = new DOMParser().parseFromString(text, 'text/html');
      var template = doc.querySelector('template[data-tessaline-pane]');
      var fresh = template && template.content.querySelector('.session-composer');
      var here = document.querySelector('#detail .session-composer');
      if (!fresh || !here || !window.htmx) return;
      // The box is drawn again only when the fresh one is for another
      // status than the one shown (a status that moved on meanwhile asks
      // again at its own pill).
      var freshBox = fresh.querySelector('.xkr-composer');
      var hereBox = here.querySelector('.xkr-composer');
      if (!freshBox || !hereBox || shownVariant(freshBox) === shownVariant(hereBox)) return;
      var input = here.querySelector('.xkr-composer__input');
      var kept = input ? { value: input.value, focus: document.activeElement === input,
                           start: input.selectionStart, end: input.selectionEnd } : null;
      fresh.querySelectorAll('script').forEach(function (script) {
        script.remove();
      });
      var places = scrollPlaces(here);
      var placed = document.importNode(fresh, true);
      here.replaceWith(placed);
      window.htmx.process(placed);
      if (window.TarnelUI && typeof window.TarnelUI.init === 'function') window.TarnelUI.init(placed);
      ['morvaneCsetMount', 'morvaneTalkMount'].forEach(function (name) {
        if (typeof window[name] !== 'function') return;
        try {
          window[name](placed);
        } catch (e) {
          console.warn(name + ' failed after the message box was drawn again.', e);
        }
      });
      var again = placed.querySelector('.xkr-composer__input');
      if (kept && again) {
        again.value = kept.value;
        announceInput(again);
        if (kept.focus) {
          // The box keeps the person's focus where it stands: focusing
          // the new node must not scroll the chat (the window's engine
          // scrolls a focused node into view, which would move a reader
          // at the end of the chat off it).
          again.focus({ preventScroll: true });
          try {
            again.setSelectionRange(kept.start, kept.end);
          } catch (e) {
            /* a box that keeps no selection */
          }
        }
      }
      // Nothing here is the reader's scroll: what the engine scrolled while
      // the box was swapped, focused and its caret put back (the window's
      // engine reveals a caret it is given) goes back, so a reader at the
      // end of the chat stays there.
      restoreScrollPlaces(places);
    })
    .catch(function () {
      /* the box stays as drawn; the next status change asks again */
    })
    .then(function () {
      if (boxAsk === asked) boxAsk = null;
      // The status may have moved on while the box was asked for.
      redrawBox();
    }));
}

export function wire() {
  document.addEventListener('htmx:afterSettle', function (event) {
    var target = event.target;
    if (target instanceof Element && target.id === 'status-pill') redrawBox();
  });

  document.addEventListener('tessaline:pane-enter', function () {
    watch.reset();
    redrawBox();
  });
}
