// The files a pane needs: its sheets fetched before it shows and the pane
// held hidden until they apply, its scripts run as a whole load would run
// them (each once a page, but those that set up what they find each time),
// then the mounts of the scripts already here.
import { parse } from './addresses.mjs';
import { pn } from './state.mjs';

// Scripts that set up the part of the page they find each time they run
// (their copies share one state), so every pane that names them runs them
// again: the loading placeholder's and the subagents section's.
var EACH_TIME = /\/islands\/(part-load|subagents-refresh)\.js$/;

// The mounts of scripts already here, called on every pane swapped in.
var MOUNTS = ['tessalineChatViewMount', 'morvaneTalkMount', 'morvaneCsetMount'];

// A sheet that does not answer within this time no longer holds the pane.
var SHEET_WAIT = 5000;

// Whether a script runs again with every pane that names it.
export function eachTime(path) {
  return EACH_TIME.test(path);
}

// A pane's scripts in the order a whole load runs them: the plain ones
// first, then the deferred ones, each in the pane's order.
export function runOrder(list) {
  return list.filter(function (file) {
    return !file.defer;
  }).concat(list.filter(function (file) {
    return file.defer;
  }));
}

// The scripts the page loaded whole has run.
export function noteLoaded() {
  document.querySelectorAll('script[src]').forEach(function (script) {
    var url = parse(script.getAttribute('src'));
    if (url) pn.ran[url.pathname] = true;
  });
}

// The pane's sheets apply while it is shown and go with it, as on the
// page loaded whole: they are linked in a hidden holder just before the
// pane, where its own links stood in the page's order. (A sheet linked
// into the head from here stalls the window's engine: it stops drawing
// the page after the swap.) A sheet the next pane names too stays linked
// as it is: each change to the page's sheets makes the window's engine
// rebuild the page's style and the fonts it uses, and what it built for
// the fonts stays held until the engine runs short of memory (about 3 MB
// for every chat picked from the rail, bench/window_memory_walk.sh).
// Before the swap each sheet is fetched once into the browser's cache,
// so that it applies as soon as the pane is in; the pane is held hidden
// until it does.
var sheetHolder = null;

// Links exactly `list` (addresses, in order) beside `target`; returns the
// links.
export function showSheets(target, list) {
  if (!sheetHolder || !sheetHolder.isConnected || sheetHolder.nextElementSibling !== target) {
    if (sheetHolder) sheetHolder.remove();
    sheetHolder = document.createElement('div');
    sheetHolder.hidden = true;
    sheetHolder.setAttribute('data-tessaline-pane-sheets', '');
    target.parentNode.insertBefore(sheetHolder, target);
  }
  var linked = {};
  Array.prototype.forEach.call(sheetHolder.children, function (link) {
    linked[link.href] = link;
  });
  var links = [];
  (list || []).forEach(function (href, i) {
    var link = linked[href];
    delete linked[href];
    if (!link) {
      link = document.createElement('link');
      link.rel = 'stylesheet';
      link.href = href;
    }
    if (sheetHolder.children[i] !== link) sheetHolder.insertBefore(link, sheetHolder.children[i] || null);
    links.push(link);
  });
  Object.keys(linked).forEach(function (href) {
    linked[href].remove();
  });
  return links;
}

export function loadSheets(list) {
  var fetched = pn.fetchedSheets;
  var waits = [];
  (list || []).forEach(function (href) {
    if (!fetched[href]) {
      fetched[href] = fetch(href, { credentials: 'same-origin' }).then(function (answer) {
        return answer.text();
      }).then(function () {}, function () {
        delete fetched[href];
      });
    }
    waits.push(fetched[href]);
  });
  if (!waits.length) return Promise.resolve();
  return Promise.race([
    Promise.all(waits),
    new Promise(function (done) {
      setTimeout(done, SHEET_WAIT);
    })
  ]);
}

// Holds the swapped pane hidden until every sheet linked for it (and
// any left in its markup) applies (or failed, or took too long): never an
// unstyled pane on screen.
export function holdUntilStyled(target, links) {
  var all = links.concat(Array.prototype.slice.call(target.querySelectorAll('link[rel~="stylesheet"]')));
  var pending = all.filter(function (link) {
    return !link.sheet;
  });
  var hold = (target.__paneHold = {});
  if (!pending.length) {
    target.style.removeProperty('visibility');
    return;
  }
  target.style.visibility = 'hidden';
  var left = pending.length;
  var timer = null;
  var show = function () {
    if (timer) clearTimeout(timer);
    timer = null;
    left = 0;
    // A later pane holds the page now: its own sheets decide.
    if (target.__paneHold === hold) target.style.removeProperty('visibility');
  };
  pending.forEach(function (link) {
    var settled = function () {
      if (--left <= 0) show();
    };
    link.addEventListener('load', settled, { once: true });
    link.addEventListener('error', settled, { once: true });
  });
  timer = setTimeout(show, SHEET_WAIT);
}

// Runs the scripts a pane names as a whole load would: the plain ones
// first, then the deferred ones, each in the pane's order, every one only
// once but those that run each time; then the mounts of the scripts that
// were already here. A script new to the page sets itself up when it runs.
export function runScripts(target, scripts) {
  var ran = pn.ran;
  runOrder(scripts || []).forEach(function (file) {
    var url = parse(file.src);
    if (!url || url.origin !== location.origin) return;
    var again = eachTime(url.pathname);
    if (ran[url.pathname] && !again) return;
    ran[url.pathname] = true;
    var element = document.createElement('script');
    if (file.module) element.type = 'module';
    element.async = false;
    if (again) {
      element.addEventListener('load', function () {
        element.remove();
      });
    }
    element.src = url.href;
    document.head.appendChild(element);
  });
  MOUNTS.forEach(function (name) {
    if (typeof window[name] !== 'function') return;
    try {
      window[name](target);
    } catch (e) {
      console.warn(name + ' failed after a pane swap.', e);
    }
  });
}
