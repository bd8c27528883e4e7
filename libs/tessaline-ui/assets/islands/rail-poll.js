/* The session rail kept current: when the rail asks, what it asks for, how
   an answer is laid over the live rail, the clock words of its rows, and
   the watch stream that tells it when the machine's list changed.

   Polls are htmx requests of #rail-groups (its timer and the refreshRail
   event). A poll asks for a difference (X-Rail-Delta "1") naming every
   piece version the rail holds (X-Rail-Have), and sends If-None-Match with
   the tag of the rail on screen when it asks the same question again: an
   unchanged rail is a bodiless 304. A difference answer is never swapped by
   htmx: this script matches each piece to the live one (by version for a
   kept placeholder, by identity otherwise), so open groups, scroll, focus
   and the tooltips the page wrote stay. A difference that cannot be drawn
   makes the next poll ask for one whole rail, swapped the ordinary way.

   Polls are held while the person reads the needs-you group (pointer over
   it, or focus inside), spaced to one per 15 s in a hidden page, and thinned
   to one a minute while the watch stream holds. The stream (the address in
   data-rail-watch) asks for the change at once when a new list print
   arrives, never closer than 2 s after the last rail request; it is opened
   again after an error or 45 s of silence, 5 s first and doubling to 5
   minutes; "unavailable" closes it for good.

   On a session's page the session's own stream tells first what changed
   in it (its pill, its cards, a tool's request), and so does the answer to
   a card the person answered: the rail, with the top bar's counts, asks at
   once from that (one request for the events of one change), rather than
   wait for the watch's announcement and its 2 s gap. The announcement of
   the same change then finds its print on screen and asks nothing; one of
   a newer print soon after is asked at once, after any answer still out.

   Ages are written by the page against the machine's clock
   (X-Tessaline-Now, data-rail-now) every 10 s. Fires tessaline:rail-fresh
   on the document after every 200 or 304 of the rail and while the stream
   confirms it, and railChanged on the body after every rail it draws (the
   Sessions overview redraws its figures on it). Offers window.tessalineRail (paint, drawDifference,
   watching, now: the machine's clock in seconds as the page reckons it, and
   follow: ask now for what the page's own event changed). Runs once a page. */
(function () {
  'use strict';
  if (window.__morvaneRailPoll) return;
  window.__morvaneRailPoll = true;

  var HIDDEN_GAP_MS = 15000;
  var CLOCK_MS = 10000;
  var HELD_POLL_MS = 60000;
  var CHANGE_GAP_MS = 2000;
  var CHANGE_GAP_HIDDEN_MS = 15000;
  var FIRST_RETRY_MS = 5000;
  var LAST_RETRY_MS = 300000;
  var EARNED_MS = 60000;
  var SILENCE_MS = 45000;
  var SILENCE_CHECK_MS = 15000;
  var REST_QUIET_MS = 300;
  var REST_LIMIT_MS = 4000;
  var REST_LOOK_MS = 100;
  var REST_IDLE_MS = 500;
  var FOLLOW_GATHER_MS = 40;
  var FOLLOW_WINDOW_MS = 2000;
  var BEAT_MS = 800;

  var shownKey = null;
  var shownTag = null;
  var whole = false;
  var skew = 0;
  var lastAsked = Date.now();
  var lastHidden = 0;
  var heldForReader = false;
  var watchingNow = false;
  var source = null;
  var gone = false;
  var lastHeard = 0;
  var watchingSince = 0;
  var lastPrint = null;
  var shownPrint = null;
  var retryWait = FIRST_RETRY_MS;
  var retryTimer = null;
  var changeTimer = null;
  var asked = typeof WeakMap === 'function' ? new WeakMap() : null;
  // Rail requests out now; the page's own follow (its gathering timer, an
  // event that came while a request was out, until when an announcement
  // is asked at once).
  var railOut = 0;
  var followTimer = null;
  var followAgain = false;
  var followUntil = 0;

  function rail() {
    return document.querySelector('.rail');
  }
  function groups() {
    return document.getElementById('rail-groups');
  }
  function needsYou() {
    return document.getElementById('rail-needs-you');
  }
  function fresh() {
    document.dispatchEvent(new CustomEvent('tessaline:rail-fresh'));
  }
  function ask() {
    var g = groups();
    if (g && window.htmx && typeof window.htmx.trigger === 'function') window.htmx.trigger(g, 'refreshRail');
  }
  function isPoll(elt) {
    return !!elt && elt.id === 'rail-groups';
  }
  function targetsGroups(detail) {
    var target = detail && detail.target;
    return !!target && target.id === 'rail-groups';
  }

  // ---- the question and its key ------------------------------------------------

  function pairsOf(config) {
    var out = [];
    var data = config.formData || config.parameters;
    if (data && typeof data.forEach === 'function' && typeof data.entries === 'function') {
      data.forEach(function (value, name) {
        out.push([String(name), String(value)]);
      });
    } else if (data) {
      Object.keys(data).forEach(function (name) {
        out.push([name, String(data[name])]);
      });
    }
    out.sort(function (a, b) {
      return a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0;
    });
    return out;
  }

  function keyOf(config, difference) {
    return JSON.stringify([location.pathname, config.path || '', difference, pairsOf(config)]);
  }

  function haveList() {
    var r = rail();
    if (!r) return '';
    var seen = {};
    var out = [];
    var nodes = r.querySelectorAll('[data-rail-v], [data-rail-acct-v]');
    for (var i = 0; i < nodes.length; i++) {
      var values = [nodes[i].getAttribute('data-rail-v'), nodes[i].getAttribute('data-rail-acct-v')];
      for (var j = 0; j < values.length; j++) {
        var v = values[j];
        if (v && !seen[v]) {
          seen[v] = true;
          out.push(v);
        }
      }
    }
    return out.join(' ');
  }

  document.addEventListener('htmx:configRequest', function (event) {
    var detail = event.detail;
    if (!detail || !targetsGroups(detail)) return;
    var difference = isPoll(event.target) && !whole;
    var key = keyOf(detail, difference);
    detail.railKey = key;
    detail.railDifference = difference;
    if (key === shownKey && shownTag) detail.headers['If-None-Match'] = shownTag;
    if (difference) {
      detail.headers['X-Rail-Delta'] = '1';
      detail.headers['X-Rail-Have'] = haveList();
    }
    whole = false;
  });

  // ---- before a request ----------------------------------------------------------

  function reading() {
    var box = needsYou();
    var g = groups();
    if (!box || !g || g.hasAttribute('data-rail-rest')) return false;
    var hover = window.matchMedia && window.matchMedia('(hover: hover)').matches;
    if (hover && box.matches(':hover')) return true;
    var focused = box.querySelector(':focus-visible');
    return !!focused;
  }

  function lookAgain() {
    setTimeout(function () {
      if (!heldForReader || reading()) return;
      heldForReader = false;
      ask();
    }, 0);
  }

  document.addEventListener('htmx:beforeRequest', function (event) {
    var detail = event.detail || {};
    var elt = detail.elt || event.target;
    var config = detail.requestConfig || {};
    if (isPoll(elt)) {
      var tick = !config.triggeringEvent;
      var rest = config.triggeringEvent && config.triggeringEvent.railRest;
      if (!rest && reading()) {
        heldForReader = true;
        event.preventDefault();
        return;
      }
      var now = Date.now();
      if (tick && watching() && now - lastAsked < HELD_POLL_MS) {
        event.preventDefault();
        return;
      }
      if (tick && document.hidden) {
        if (now - lastHidden < HIDDEN_GAP_MS) {
          event.preventDefault();
          return;
        }
        lastHidden = now;
      }
      lastAsked = now;
    }
    if (targetsGroups(config) && detail.xhr && asked) {
      asked.set(detail.xhr, { key: config.railKey, difference: !!config.railDifference, sent: false });
    }
  });

  // Counted as out only once it is sent (a later listener may still cancel
  // it before); every sent request ends in htmx:afterRequest.
  document.addEventListener('htmx:beforeSend', function (event) {
    var xhr = event.detail && event.detail.xhr;
    var question = xhr && asked ? asked.get(xhr) : null;
    if (!question || question.sent) return;
    question.sent = true;
    railOut += 1;
  });

  document.addEventListener('mouseout', function (event) {
    var box = needsYou();
    if (!heldForReader || !box) return;
    var to = event.relatedTarget;
    if (box.contains(event.target) && (!to || !box.contains(to))) lookAgain();
  });
  document.addEventListener('focusout', function (event) {
    var box = needsYou();
    if (heldForReader && box && box.contains(event.target)) lookAgain();
  });

  // ---- after a request -----------------------------------------------------------

  document.addEventListener('htmx:afterRequest', function (event) {
    var detail = event.detail || {};
    var xhr = detail.xhr;
    var question = xhr && asked ? asked.get(xhr) : null;
    if (!question) return;
    asked.delete(xhr);
    if (question.sent) railOut = Math.max(0, railOut - 1);
    if (followAgain && railOut === 0) {
      followAgain = false;
      follow();
    }
    var status = xhr.status;
    if (status === 200) {
      shownKey = question.key;
      shownTag = xhr.getResponseHeader('ETag');
    } else if (status !== 304) {
      shownKey = null;
      shownTag = null;
      return;
    }
    var print = xhr.getResponseHeader('X-Rail-Print');
    if (print) {
      shownPrint = print;
      if (watching() && lastPrint && lastPrint !== shownPrint) askForChange();
    }
    var now = Number(xhr.getResponseHeader('X-Tessaline-Now'));
    if (now > 0) {
      skew = now * 1000 - Date.now();
      paint();
    }
    fresh();
  });

  document.addEventListener('htmx:beforeSwap', function (event) {
    var detail = event.detail || {};
    var xhr = detail.xhr;
    var question = xhr && asked ? asked.get(xhr) : null;
    if (!question) return;
    if (xhr.status === 304) {
      detail.shouldSwap = false;
      detail.isError = false;
      return;
    }
    if (xhr.status !== 200 || !question.difference) return;
    detail.shouldSwap = false;
    var drawn = false;
    try {
      drawn = drawDifference(xhr.responseText);
    } catch (e) {
      drawn = false;
    }
    if (!drawn) {
      shownKey = null;
      shownTag = null;
      question.key = null;
      whole = true;
      setTimeout(ask, 0);
      return;
    }
    var g = groups();
    if (g) {
      g.dispatchEvent(new CustomEvent('htmx:afterSwap', { bubbles: true, detail: { railDifference: true } }));
      g.dispatchEvent(new CustomEvent('htmx:afterSettle', { bubbles: true, detail: { railDifference: true } }));
    }
  });

  document.addEventListener('htmx:afterSettle', function (event) {
    var target = event.target;
    if (!target) return;
    if (target.id === 'rail-groups') target.removeAttribute('data-rail-rest');
    if (target.id === 'rail-groups' || target.id === 'rail-needs-you') paint();
    // What else the page draws from the session list (the Sessions
    // overview's figures) is drawn again when the rail took a new list.
    if (target.id === 'rail-groups' && document.body) {
      document.body.dispatchEvent(new CustomEvent('railChanged', { bubbles: true }));
    }
  });

  // ---- drawing a difference ----------------------------------------------------------

  function identity(el) {
    if (el.nodeType !== 1) return null;
    if (el.id) return '#' + el.id;
    if (el.matches('a.rail-row')) return 'row ' + el.getAttribute('href');
    if (el.matches('.rail-kids')) return 'kids ' + el.getAttribute('data-kids');
    if (el.matches('details.rail-group')) return 'group ' + el.getAttribute('data-group');
    if (el.matches('.rail-kid')) {
      var first = el.firstElementChild;
      if (first && first.tagName === 'A') return 'kid ' + first.getAttribute('href');
    }
    return null;
  }

  function isKeep(node) {
    return node.nodeType === 1 && node.tagName === 'TEMPLATE' && node.hasAttribute('data-rail-keep');
  }

  function Index(root) {
    this.byVersion = {};
    this.byIdentity = {};
    var nodes = root.querySelectorAll('[data-rail-v], [id], a.rail-row, .rail-kids, details.rail-group, .rail-kid');
    for (var i = 0; i < nodes.length; i++) {
      var el = nodes[i];
      var v = el.getAttribute('data-rail-v');
      if (v && !this.byVersion[v]) this.byVersion[v] = el;
      var id = identity(el);
      if (id && !this.byIdentity[id]) this.byIdentity[id] = el;
    }
  }

  function Fail(why) {
    this.why = why;
  }

  function owned(el, name) {
    if (name === 'open' && el.tagName === 'DETAILS') return true;
    if (name === 'title' && (el.classList.contains('rail-row__time') || el.classList.contains('rail-row__cooling')))
      return true;
    return false;
  }

  function takeAttributes(live, next) {
    var names = [];
    for (var i = 0; i < live.attributes.length; i++) names.push(live.attributes[i].name);
    for (var j = 0; j < names.length; j++) {
      if (!next.hasAttribute(names[j]) && !owned(live, names[j])) live.removeAttribute(names[j]);
    }
    for (var k = 0; k < next.attributes.length; k++) {
      var a = next.attributes[k];
      if (owned(live, a.name) && live.hasAttribute(a.name)) continue;
      if (live.getAttribute(a.name) !== a.value) live.setAttribute(a.name, a.value);
    }
  }

  // Replaces the placeholders inside an adopted node by the page's own
  // elements.
  function fillKept(node, index) {
    if (isKeep(node)) {
      var live = index.byVersion[node.getAttribute('data-rail-keep')];
      if (!live) throw new Fail('placeholder');
      return live;
    }
    if (node.nodeType !== 1) return node;
    var keeps = node.querySelectorAll('template[data-rail-keep]');
    for (var i = 0; i < keeps.length; i++) {
      var own = index.byVersion[keeps[i].getAttribute('data-rail-keep')];
      if (!own) throw new Fail('placeholder');
      keeps[i].parentNode.replaceChild(own, keeps[i]);
    }
    return node;
  }

  function update(live, next, index) {
    if (live.nodeType === 3 || live.nodeType === 8) {
      if (live.nodeValue !== next.nodeValue) live.nodeValue = next.nodeValue;
      return;
    }
    if (live.hasAttribute('data-rail-acct') && next.hasAttribute('data-rail-acct') &&
        live.getAttribute('data-rail-acct') === next.getAttribute('data-rail-acct') &&
        (live.hasAttribute('data-rail-acct-v') || next.hasAttribute('data-rail-acct-v'))) {
      return;
    }
    if (live.classList.contains('rail-row__time')) {
      if (next.hasAttribute('data-rail-at') || next.hasAttribute('data-rail-recent')) {
        takeAttributes(live, next);
        return;
      }
      live.removeAttribute('title');
      takeAttributes(live, next);
      mergeChildren(live, Array.prototype.slice.call(next.childNodes), index);
      return;
    }
    if (live.classList.contains('rail-row__cooling')) {
      takeAttributes(live, next);
      return;
    }
    takeAttributes(live, next);
    mergeChildren(live, Array.prototype.slice.call(next.childNodes), index);
  }

  function compatible(live, next) {
    if (!live || live.nodeType !== next.nodeType) return false;
    if (live.nodeType === 1) {
      if (live.tagName !== next.tagName) return false;
      if (identity(live) !== null || isKeep(live)) return false;
    }
    return true;
  }

  function mergeChildren(parent, list, index) {
    for (var i = 0; i < list.length; i++) {
      var next = list[i];
      var at = parent.childNodes[i] || null;
      var match = null;
      var fromKeep = false;
      if (isKeep(next)) {
        match = index.byVersion[next.getAttribute('data-rail-keep')];
        if (!match) throw new Fail('placeholder');
        fromKeep = true;
      } else {
        var id = next.nodeType === 1 ? identity(next) : null;
        if (next.nodeType === 1 && next.classList.contains('rail-kid') && isKeep(next.firstElementChild)) {
          var stand = index.byVersion[next.firstElementChild.getAttribute('data-rail-keep')];
          if (stand && stand.tagName === 'A') id = 'kid ' + stand.getAttribute('href');
        }
        if (id !== null) {
          match = index.byIdentity[id] || null;
        } else if (compatible(at, next)) {
          match = at;
        }
      }
      if (match) {
        if (match !== at) parent.insertBefore(match, at);
        if (!fromKeep) update(match, next, index);
      } else {
        var adopted = fillKept(document.importNode(next, true), index);
        parent.insertBefore(adopted, at);
      }
    }
    while (parent.childNodes.length > list.length) parent.removeChild(parent.lastChild);
  }

  function ageBadge(badge) {
    paintBadge(badge, nowSeconds());
  }

  function fillBadges(defs, index) {
    var sources = {};
    var kids = defs.children;
    for (var i = 0; i < kids.length; i++) {
      var def = kids[i];
      if (isKeep(def)) {
        var v = def.getAttribute('data-rail-keep');
        var name = def.getAttribute('data-rail-acct');
        var liveBadge = rail().querySelector('[data-rail-acct-v="' + CSS.escape(v) + '"]');
        if (!liveBadge) throw new Fail('badge');
        if (name) sources[name] = liveBadge;
      } else if (def.hasAttribute('data-rail-acct')) {
        sources[def.getAttribute('data-rail-acct')] = def;
      }
    }
    var badges = rail().querySelectorAll('[data-rail-acct]');
    for (var j = 0; j < badges.length; j++) {
      var badge = badges[j];
      var src = sources[badge.getAttribute('data-rail-acct')];
      if (!src || src === badge) continue;
      if (badge.getAttribute('data-rail-acct-v') === src.getAttribute('data-rail-acct-v')) continue;
      var copy = src.cloneNode(true);
      ageBadge(copy);
      takeAttributes(badge, copy);
      mergeChildren(badge, Array.prototype.slice.call(copy.childNodes), index);
    }
  }

  function drawDifference(html) {
    var r = rail();
    var g = groups();
    if (!r || !g) return false;
    var tpl = document.createElement('template');
    tpl.innerHTML = html;
    var fragment = tpl.content;
    var index = new Index(r);
    try {
      var defs = fragment.querySelector('#rail-acct-defs');
      if (defs) defs.parentNode.removeChild(defs);
      var oob = fragment.querySelectorAll('[hx-swap-oob]');
      for (var i = 0; i < oob.length; i++) {
        var el = oob[i];
        el.parentNode.removeChild(el);
        var live = el.id ? document.getElementById(el.id) : null;
        if (!live) continue;
        el.removeAttribute('hx-swap-oob');
        mergeChildren(live, Array.prototype.slice.call(el.childNodes), index);
      }
      mergeChildren(g, Array.prototype.slice.call(fragment.childNodes), index);
      if (r.querySelector('template[data-rail-keep]')) return false;
      if (defs) fillBadges(defs, index);
    } catch (e) {
      if (e instanceof Fail) return false;
      throw e;
    }
    paint();
    return true;
  }

  // ---- the clock ---------------------------------------------------------------------

  function nowSeconds() {
    return (Date.now() + skew) / 1000;
  }

  function shortAge(s) {
    if (s < 60) return 'now';
    if (s < 3600) return Math.floor(s / 60) + 'm';
    if (s < 86400) return Math.floor(s / 3600) + 'h';
    if (s < 2592000) return Math.floor(s / 86400) + 'd';
    return Math.floor(s / 2592000) + 'mo';
  }

  function ageWords(s) {
    if (s < 60) return 'just now';
    if (s < 3600) return Math.floor(s / 60) + ' min ago';
    if (s < 86400) return Math.floor(s / 3600) + ' h ago';
    if (s < 2592000) return Math.floor(s / 86400) + ' d ago';
    return Math.floor(s / 2592000) + ' mo ago';
  }

  function two(n) {
    return (n < 10 ? '0' : '') + n;
  }

  function clockTime(at, now) {
    var d = new Date(at * 1000);
    var today = new Date(now * 1000);
    var hm = two(d.getHours()) + ':' + two(d.getMinutes());
    if (d.toDateString() === today.toDateString()) return hm;
    if (now - at < 6 * 86400) return d.toLocaleDateString(undefined, { weekday: 'short' }) + ' ' + hm;
    return d.toLocaleDateString(undefined, { day: 'numeric', month: 'short' }) + ' ' + hm;
  }

  function write(el, text, title) {
    if (el.textContent !== text) el.textContent = text;
    if (title !== null && el.getAttribute('title') !== title) el.setAttribute('title', title);
  }

  function paintTime(el, now) {
    var waiting = el.hasAttribute('data-rail-wait');
    if (el.hasAttribute('data-rail-recent')) {
      write(el, 'now', waiting ? 'Waiting for you since just now' : 'Last event just now');
      return;
    }
    var at = Number(el.getAttribute('data-rail-at'));
    if (!(at > 0)) return;
    var age = Math.max(0, now - at);
    var title = waiting
      ? 'Waiting for you since ' + clockTime(at, now) + ' (' + ageWords(age) + ')'
      : 'Last event ' + ageWords(age) + ', at ' + clockTime(at, now);
    var woken = Number(el.getAttribute('data-rail-woken'));
    if (woken > 0) title += '. Woken ' + ageWords(Math.max(0, now - woken));
    write(el, shortAge(age), title);
  }

  function paintCooling(mark, row, now) {
    var cool = Number(row.getAttribute('data-cool-at'));
    if (!isFinite(cool)) return;
    var minutes = Math.max(1, Math.ceil((cool - now) / 60));
    var sentence = 'Its memory cache goes cold in about ' + minutes + ' min. Send it a message to keep it warm.';
    if (mark.getAttribute('title') !== sentence) mark.setAttribute('title', sentence);
    var spoken = mark.querySelector('.xkr-visually-hidden');
    if (spoken && spoken.textContent !== sentence) spoken.textContent = sentence;
  }

  function readWords(s) {
    if (s < 60) return 'read just now';
    var d;
    if (s < 90) d = '1 min';
    else if (s < 3600) d = Math.floor((s + 30) / 60) + ' min';
    else if (s < 172800) d = Math.floor((s + 1800) / 3600) + ' h';
    else d = Math.floor(s / 86400) + ' d';
    return 'read ' + d + ' ago';
  }

  function withReading(sentence, words) {
    return sentence.replace(/(?: \([^()]*\))?\.$/, '') + ' (' + words + ').';
  }

  function paintBadge(badge, now) {
    var read = Number(badge.getAttribute('data-rail-read'));
    if (!(read > 0)) return;
    var words = readWords(Math.max(0, now - read));
    var title = badge.getAttribute('title');
    if (title) {
      var next = withReading(title, words);
      if (next !== title) badge.setAttribute('title', next);
    }
    var spoken = badge.querySelector('.xkr-visually-hidden');
    if (spoken && spoken.textContent) {
      var said = withReading(spoken.textContent, words);
      if (said !== spoken.textContent) spoken.textContent = said;
    }
  }

  function paint() {
    var r = rail();
    if (!r) return;
    var now = nowSeconds();
    var times = r.querySelectorAll('.rail-row__time');
    for (var i = 0; i < times.length; i++) paintTime(times[i], now);
    var marks = r.querySelectorAll('.rail-row[data-cool-at] .rail-row__cooling');
    for (var j = 0; j < marks.length; j++) paintCooling(marks[j], marks[j].closest('.rail-row'), now);
    var badges = r.querySelectorAll('[data-rail-read]');
    for (var k = 0; k < badges.length; k++) paintBadge(badges[k], now);
  }

  function tick() {
    if (document.hidden) return;
    var detail = document.getElementById('detail');
    if (detail && detail.hasAttribute('data-opening')) return;
    paint();
    keepBeat();
  }

  // ---- the busy dots' beat ---------------------------------------------------------

  // A busy session's dot pulses: every BEAT_MS all of the page's busy dots
  // are dimmed (rail-dot--dim) or lit again together. A timer rather than a
  // CSS animation: the window draws its pages without GL, and while any
  // animation runs the engine wakes the page and the window every frame,
  // sixty times a second, whether or not a step changed a pixel. So a busy
  // rail repaints two dots a couple of times a second, and nothing runs
  // while no session is busy, the page is hidden or motion is reduced.
  var beatTimer = null;
  var dim = false;
  var reduced = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;

  function beatAllowed() {
    return !document.hidden && !(reduced && reduced.matches) && !!document.querySelector('.rail-dot--inturn');
  }

  function beat() {
    if (!beatAllowed()) {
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
  function keepBeat() {
    if (beatTimer === null && beatAllowed()) beatTimer = setInterval(beat, BEAT_MS);
  }

  // ---- the watch stream ------------------------------------------------------------

  function watching() {
    return watchingNow && source !== null;
  }

  function askForChange() {
    if (lastPrint && shownPrint === lastPrint) return;
    var gap = document.hidden ? CHANGE_GAP_HIDDEN_MS : CHANGE_GAP_MS;
    if (Date.now() < followUntil) {
      // The page's own session changed just now: its list caught up after
      // its event. An answer still out asks again itself if it is older.
      if (railOut > 0 || followTimer !== null) return;
      followUntil = 0;
      if (changeTimer !== null) clearTimeout(changeTimer);
      changeTimer = null;
      gap = 0;
    }
    if (changeTimer !== null) return;
    var wait = Math.max(0, lastAsked + gap - Date.now());
    changeTimer = setTimeout(function () {
      changeTimer = null;
      if (lastPrint && shownPrint === lastPrint) return;
      var since = Date.now() - lastAsked;
      if (since < gap) {
        askForChange();
        return;
      }
      ask();
    }, wait);
  }

  function printOf(event) {
    try {
      var data = JSON.parse(event.data);
      return data && typeof data.print === 'string' ? data.print : null;
    } catch (e) {
      return null;
    }
  }

  function closeSource() {
    if (source) source.close();
    source = null;
    watchingNow = false;
  }

  function lose() {
    var held = watchingSince > 0 && Date.now() - watchingSince >= EARNED_MS;
    closeSource();
    if (held) retryWait = FIRST_RETRY_MS;
    if (changeTimer !== null) {
      clearTimeout(changeTimer);
      changeTimer = null;
    }
    if (gone || retryTimer !== null) return;
    var wait = retryWait;
    retryWait = Math.min(retryWait * 2, LAST_RETRY_MS);
    retryTimer = setTimeout(function () {
      retryTimer = null;
      open();
    }, wait);
  }

  function open() {
    var g = groups();
    var address = g ? g.getAttribute('data-rail-watch') : null;
    // On the web host's pages the watch is a WebSocket (app.js), which
    // takes no place among the browser's few connections to the host.
    var Socket = window.TessalineEventSocket && window.TessalineEventSocket.usable() ? window.TessalineEventSocket : null;
    if (!address || gone || source || (!Socket && typeof window.EventSource !== 'function')) return;
    var es;
    try {
      es = Socket ? new Socket(address) : new EventSource(address, { withCredentials: true });
    } catch (e) {
      return;
    }
    source = es;
    watchingNow = false;
    watchingSince = 0;
    lastHeard = Date.now();
    es.addEventListener('watching', function () {
      if (source !== es) return;
      watchingNow = true;
      watchingSince = Date.now();
      lastHeard = Date.now();
      fresh();
    });
    es.addEventListener('alive', function () {
      if (source !== es) return;
      lastHeard = Date.now();
      if (watchingNow) fresh();
    });
    es.addEventListener('rail_changed', function (event) {
      if (source !== es) return;
      lastHeard = Date.now();
      var print = printOf(event);
      if (print === null) return;
      var known = shownPrint !== null ? shownPrint : lastPrint;
      lastPrint = print;
      if (print === known) {
        fresh();
      } else {
        askForChange();
      }
    });
    es.addEventListener('unavailable', function () {
      if (source !== es) return;
      gone = true;
      closeSource();
    });
    es.onerror = function () {
      if (source !== es) return;
      lose();
    };
  }

  setInterval(function () {
    if (source && Date.now() - lastHeard >= SILENCE_MS) lose();
  }, SILENCE_CHECK_MS);

  // ---- the page's own session --------------------------------------------------------

  // The stream events of a session's page that change what its rail row and
  // the top bar say of it.
  var OWN_EVENTS = ['status_update', 'status_dot_update', 'permissions_update', 'session_renamed'];
  var wired = typeof WeakSet === 'function' ? new WeakSet() : null;

  // Asks for the rail after the page's own event, once for the events that
  // come together; an event while a rail request is out (asked before it)
  // asks again once that answers.
  function follow() {
    followUntil = Date.now() + FOLLOW_WINDOW_MS;
    if (railOut > 0) {
      followAgain = true;
      return;
    }
    if (followTimer !== null) return;
    followTimer = setTimeout(function () {
      followTimer = null;
      if (railOut > 0) {
        followAgain = true;
        return;
      }
      if (changeTimer !== null) {
        clearTimeout(changeTimer);
        changeTimer = null;
      }
      ask();
    }, FOLLOW_GATHER_MS);
  }

  // The session's stream as htmx's extension opens it on the stream root.
  document.addEventListener('htmx:sseOpen', function (event) {
    var root = event.target;
    var es = event.detail && event.detail.source;
    if (!(root instanceof Element) || root.id !== 'sse-root' || !es || typeof es.addEventListener !== 'function') return;
    if (wired) {
      if (wired.has(es)) return;
      wired.add(es);
    }
    var own = function () {
      if (groups()) follow();
    };
    for (var i = 0; i < OWN_EVENTS.length; i++) es.addEventListener(OWN_EVENTS[i], own);
    // A tool's request comes as its own row before its card.
    es.addEventListener('stream', function (e) {
      if (typeof e.data === 'string' && e.data.indexOf('data-permission-ask') !== -1) own();
    });
  });

  // The person answered a card: the answer already says so in the head.
  document.addEventListener('htmx:afterRequest', function (event) {
    var detail = event.detail || {};
    var elt = detail.elt;
    if (!(elt instanceof Element) || !detail.successful || !groups()) return;
    var verb = detail.requestConfig && detail.requestConfig.verb;
    if (String(verb || '').toLowerCase() !== 'post') return;
    if (elt.closest('.permission-card, #pending-permissions')) follow();
  });

  // ---- the rest of a page drawn for its first screen ---------------------------------

  function rest() {
    var g = groups();
    if (!g || !g.hasAttribute('data-rail-rest')) return;
    var started = Date.now();
    var quietSince = null;
    var look = function () {
      var busy = !!document.querySelector('.htmx-request');
      var now = Date.now();
      if (busy) quietSince = null;
      else if (quietSince === null) quietSince = now;
      var ready = (quietSince !== null && now - quietSince >= REST_QUIET_MS) || now - started >= REST_LIMIT_MS;
      if (!ready) {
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

  // ---- start -----------------------------------------------------------------------

  document.addEventListener('visibilitychange', function () {
    if (!document.hidden) tick();
  });
  if (reduced && typeof reduced.addEventListener === 'function') reduced.addEventListener('change', keepBeat);

  window.tessalineRail = {
    paint: paint,
    drawDifference: drawDifference,
    watching: watching,
    now: nowSeconds,
    follow: follow
  };

  (function start() {
    var g = groups();
    if (g) {
      shownPrint = g.getAttribute('data-rail-print') || null;
      var at = Number(g.getAttribute('data-rail-now'));
      if (at > 0) skew = at * 1000 - Date.now();
    }
    open();
    paint();
    keepBeat();
    setInterval(tick, CLOCK_MS);
    rest();
  })();
})();
