// A busy session's dot pulses: every BEAT_MS all of the page's busy dots
// are dimmed (rail-dot--dim) or lit again together. A timer rather than a
// CSS animation: the window draws its pages without GL, and while any
// animation runs the engine wakes the page and the window every frame,
// sixty times a second, whether or not a step changed a pixel. So a busy
// rail repaints two dots a couple of times a second, and nothing runs
// while no session is busy, the page is hidden or motion is reduced.
var BEAT_MS = 800;

var beatTimer = null;
var dim = false;
var reduced = typeof window !== 'undefined' && typeof window.matchMedia === 'function'
  ? window.matchMedia('(prefers-reduced-motion: reduce)')
  : null;

// Whether the dots may beat: a page in view, motion not reduced, a busy dot.
export function beatAllowed(hidden, reducedMotion, busyDot) {
  return !hidden && !reducedMotion && busyDot;
}

function allowedNow() {
  return beatAllowed(document.hidden, !!(reduced && reduced.matches), !!document.querySelector('.rail-dot--inturn'));
}

function beat() {
  if (!allowedNow()) {
    stopBeat();
    return;
  }
  dim = !dim;
  var dots = document.querySelectorAll('.rail-dot--inturn');
  for (var i = 0; i < dots.length; i++) dots[i].classList.toggle('rail-dot--dim', dim);
}

function stopBeat() {
  if (beatTimer !== null) clearInterval(beatTimer);
  beatTimer = null;
  dim = false;
  var dimmed = document.querySelectorAll('.rail-dot--dim');
  for (var i = 0; i < dimmed.length; i++) dimmed[i].classList.remove('rail-dot--dim');
}

// Starts the beat when a busy dot shows (after every drawn rail, clock
// tick and return to the page); the beat stops itself once none is left.
export function keepBeat() {
  if (beatTimer === null && allowedNow()) beatTimer = setInterval(beat, BEAT_MS);
}

// A change of the reduced-motion setting may start the beat.
export function followMotionSetting() {
  if (reduced && typeof reduced.addEventListener === 'function') reduced.addEventListener('change', keepBeat);
}
