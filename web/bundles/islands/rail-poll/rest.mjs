// The rest of a page drawn for its first screen: a rail drawn with only its
// first rows (data-rail-rest) asks for the whole rail once the page is
// quiet (no htmx request for 300 ms, at most 4 s after its load), when the
// browser is idle.
import { groups } from './state.mjs';

var REST_QUIET_MS = 300;
var REST_LIMIT_MS = 4000;
var REST_LOOK_MS = 100;
var REST_IDLE_MS = 500;

// One look at the page: when it went quiet (null while a request is out)
// and whether the rest may be asked now.
export function restLook(busy, quietSince, started, now) {
  var quiet = busy ? null : quietSince === null ? now : quietSince;
  var ready = (quiet !== null && now - quiet >= REST_QUIET_MS) || now - started >= REST_LIMIT_MS;
  return { quietSince: quiet, ready: ready };
}

export function rest() {
  var g = groups();
  if (!g || !g.hasAttribute('data-rail-rest')) return;
  var started = Date.now();
  var quietSince = null;
  var look = function () {
    var seen = restLook(!!document.querySelector('.htmx-request'), quietSince, started, Date.now());
    quietSince = seen.quietSince;
    if (!seen.ready) {
      setTimeout(look, REST_LOOK_MS);
      return;
    }
    var go = function () {
      var still = groups();
      if (!still || !still.hasAttribute('data-rail-rest')) return;
      var event = new CustomEvent('refreshRail');
      event.railRest = true;
      still.dispatchEvent(event);
    };
    if (typeof window.requestIdleCallback === 'function') window.requestIdleCallback(go, { timeout: REST_IDLE_MS });
    else setTimeout(go, 0);
  };
  if (document.readyState === 'complete') look();
  else window.addEventListener('load', look);
}
