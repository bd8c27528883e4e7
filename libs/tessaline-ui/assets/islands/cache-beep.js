/* The cache warning: one soft beep when a session's prompt cache is about
   to go cold, and a "cooling" mark on its rail row.

   Does nothing at all (not even a request) unless the page's
   tessaline-cache-alert meta says "on", the person's choice; only the
   Settings test button (data-cache-beep-test) beeps either way.

   A scan runs every 15 s, at start and after every settle of #rail-groups
   or inside it. Each row .rail-row[data-cool-at] (one per
   data-cache-channel) has a window: the server's own answer for it when
   that answer is newer than the rail's last fresh answer
   (tessaline:rail-fresh), else the row's data-alert-at and data-cool-at. A
   session is due when alert-at <= now < cool-at and its key (the row's
   href, ":", cool-at) was not warned about. A due row is trusted when the
   server said so or the rail was fresh within 35 s; otherwise the script
   asks sessions/{channel}/cache-window (at most once a minute per session,
   one question at a time, given up after 10 s) and scans again with the
   answer; no usable answer marks the row without a sound.

   One beep for everything due in a scan, none within 10 s of the last
   (across the tab's pages: session storage "tessaline-cache-beep" holds
   the warned keys and the last beep time). A beep that cannot play leaves
   the keys unrecorded, so a later gesture lets it through while the window
   is open. Browsers refuse sound before a gesture: the first pointer press,
   key press or click makes the audio context 3 s later at an idle moment;
   later gestures resume it. The root element's data-cache-beep says
   "needs-click" while sound cannot play and "unsupported" without audio.
   A running audio context keeps the engine's audio output going (silence
   included) and so wakes the page all the time; once it has run, it rests
   (suspended) between beeps and a beep wakes it.

   Offers window.tessalineCacheBeep (scan, tone) for the tests. Runs once a
   page. */
(function () {
  'use strict';
  if (window.__morvaneCacheBeep) return;
  window.__morvaneCacheBeep = true;

  var STORE = 'tessaline-cache-beep';
  var SCAN_MS = 15000;
  var FRESH_MS = 35000;
  var ASK_GAP_MS = 60000;
  var ASK_LIMIT_MS = 10000;
  var BEEP_GAP_MS = 10000;
  var UNLOCK_DELAY_MS = 3000;
  var IDLE_LIMIT_MS = 5000;
  var TEST_DELAY_MS = 60;
  var REST_AFTER_MS = 500;
  var SENTENCE = 'Its memory cache goes cold soon. Send it a message to keep it warm.';

  var root = document.documentElement;
  var audio = null;
  // The context has run (a gesture let it), so it may be woken without one;
  // resting: this script suspended it; restTimer: the rest to come.
  var unlocked = false;
  var resting = false;
  var restTimer = null;
  var unlockPlanned = false;
  var memory = { beeped: {}, lastBeepAt: 0 };
  // Per channel: the server's latest answer, and the questions out.
  var answers = {};
  var asking = {};
  var askedAt = {};
  var lastFresh = 0;

  function on() {
    var meta = document.querySelector('meta[name="tessaline-cache-alert"]');
    return !!meta && meta.getAttribute('content') === 'on';
  }

  // ---- what was warned about ---------------------------------------------------

  function load() {
    try {
      var text = window.sessionStorage.getItem(STORE);
      if (!text) return { beeped: {}, lastBeepAt: 0 };
      var held = JSON.parse(text);
      if (!held || typeof held !== 'object') return { beeped: {}, lastBeepAt: 0 };
      var beeped = held.beeped && typeof held.beeped === 'object' ? held.beeped : {};
      var last = typeof held.lastBeepAt === 'number' ? held.lastBeepAt : 0;
      return { beeped: beeped, lastBeepAt: last };
    } catch (e) {
      return memory;
    }
  }

  function save(state) {
    memory = state;
    try {
      window.sessionStorage.setItem(STORE, JSON.stringify(state));
    } catch (e) {
      /* blocked storage: page memory only */
    }
  }

  // ---- sound -------------------------------------------------------------------

  function AudioType() {
    return window.AudioContext || window.webkitAudioContext || null;
  }

  function playable() {
    return !!audio && (audio.state === 'running' || (unlocked && resting && audio.state === 'suspended'));
  }

  function noteSound() {
    if (audio && audio.state === 'running') {
      unlocked = true;
      resting = false;
    }
    if (!AudioType()) {
      root.setAttribute('data-cache-beep', 'unsupported');
    } else if (playable()) {
      root.removeAttribute('data-cache-beep');
    } else {
      root.setAttribute('data-cache-beep', 'needs-click');
    }
  }

  // Suspends the context `after` ms from now (a later call moves the time).
  function rest(after) {
    if (restTimer !== null) clearTimeout(restTimer);
    restTimer = setTimeout(function () {
      restTimer = null;
      if (!audio || audio.state !== 'running' || typeof audio.suspend !== 'function') return;
      resting = true;
      try {
        var suspended = audio.suspend();
        if (suspended && typeof suspended.then === 'function') suspended.then(noteSound, noteSound);
      } catch (e) {
        resting = false;
      }
    }, after);
  }

  function awake() {
    noteSound();
    if (audio && audio.state === 'running') rest(REST_AFTER_MS);
  }

  function makeAudio() {
    var Type = AudioType();
    if (!Type) return null;
    if (!audio) {
      try {
        audio = new Type();
        if (typeof audio.addEventListener === 'function') audio.addEventListener('statechange', noteSound);
      } catch (e) {
        audio = null;
      }
    }
    var asleep = audio && (audio.state === 'suspended' || audio.state === 'interrupted');
    if (asleep && !(unlocked && resting)) {
      resting = false;
      try {
        var resumed = audio.resume();
        if (resumed && typeof resumed.then === 'function') resumed.then(awake, noteSound);
      } catch (e) {
        /* stays suspended */
      }
    }
    awake();
    return audio;
  }

  function whenIdle(work) {
    if (typeof window.requestIdleCallback === 'function') {
      window.requestIdleCallback(work, { timeout: IDLE_LIMIT_MS });
    } else {
      setTimeout(work, 0);
    }
  }

  function onGesture() {
    if (audio) {
      makeAudio();
      return;
    }
    if (unlockPlanned) return;
    unlockPlanned = true;
    setTimeout(function () {
      whenIdle(makeAudio);
    }, UNLOCK_DELAY_MS);
  }

  // A sine at 880 Hz for 0.12 s: gain up from 0 to 0.04 over 0.03 s, held,
  // and down to 0 over the last 0.03 s. False when it cannot play. A
  // resting context is woken first and the tone starts once it runs.
  function tone() {
    if (!playable()) return false;
    if (audio.state !== 'running') {
      resting = false;
      try {
        audio.resume().then(play, function () {
          unlocked = false;
          noteSound();
        });
        return true;
      } catch (e) {
        return false;
      }
    }
    return play();
  }

  function play() {
    if (!audio || audio.state !== 'running') return false;
    try {
      var t = audio.currentTime;
      var osc = audio.createOscillator();
      var gain = audio.createGain();
      osc.type = 'sine';
      osc.frequency.setValueAtTime(880, t);
      gain.gain.setValueAtTime(0, t);
      gain.gain.linearRampToValueAtTime(0.04, t + 0.03);
      gain.gain.setValueAtTime(0.04, t + 0.09);
      gain.gain.linearRampToValueAtTime(0, t + 0.12);
      osc.connect(gain);
      gain.connect(audio.destination);
      osc.start(t);
      osc.stop(t + 0.12);
      rest(120 + REST_AFTER_MS);
      return true;
    } catch (e) {
      return false;
    }
  }

  // ---- rows and their windows ----------------------------------------------------

  function num(text) {
    if (text === null || text === undefined || text === '') return null;
    var n = Number(text);
    return isFinite(n) ? n : null;
  }

  function windowOf(row, channel) {
    var answer = answers[channel];
    if (answer && answer.at > lastFresh) {
      if (answer.none) return null;
      return { alert: answer.alert, cool: answer.cool, server: true };
    }
    if (asking[channel]) return null;
    var alert = num(row.getAttribute('data-alert-at'));
    var cool = num(row.getAttribute('data-cool-at'));
    if (alert === null || cool === null) return null;
    return { alert: alert, cool: cool, server: false };
  }

  function mark(row) {
    if (!row.querySelector('.rail-row__cooling')) {
      var span = document.createElement('span');
      span.className = 'rail-row__cooling';
      span.title = SENTENCE;
      var word = document.createElement('span');
      word.setAttribute('aria-hidden', 'true');
      word.textContent = 'cooling';
      var spoken = document.createElement('span');
      spoken.className = 'xkr-visually-hidden';
      spoken.textContent = SENTENCE;
      span.appendChild(word);
      span.appendChild(spoken);
      var time = row.querySelector('.rail-row__time');
      if (time && time.parentNode) {
        time.parentNode.insertBefore(span, time);
      } else {
        row.appendChild(span);
      }
    }
    row.classList.add('rail-row--cooling');
  }

  function ask(channel) {
    if (asking[channel]) return;
    asking[channel] = true;
    askedAt[channel] = Date.now();
    var controller = typeof AbortController === 'function' ? new AbortController() : null;
    var timer = setTimeout(function () {
      if (controller) controller.abort();
    }, ASK_LIMIT_MS);
    var address = (window.tessalineHref || function (p) { return p; })(
      'sessions/' + encodeURIComponent(channel) + '/cache-window',
    );
    var done = function (answer) {
      clearTimeout(timer);
      delete asking[channel];
      if (answer) {
        answers[channel] = answer;
      } else {
        // No fresh data: mark the row, no sound.
        var rows = document.querySelectorAll('.rail-row[data-cool-at]');
        for (var i = 0; i < rows.length; i++) {
          if (rows[i].getAttribute('data-cache-channel') === channel) mark(rows[i]);
        }
      }
      scan();
    };
    fetch(address, {
      headers: { Accept: 'application/json' },
      credentials: 'same-origin',
      cache: 'no-store',
      signal: controller ? controller.signal : undefined,
    })
      .then(function (response) {
        if (!response.ok) return null;
        return response.json().then(function (body) {
          if (!body || typeof body !== 'object' || Array.isArray(body)) return null;
          var alert = typeof body.alert_at === 'number' ? body.alert_at : null;
          var cool = typeof body.cool_at === 'number' ? body.cool_at : null;
          var none = alert === null || cool === null;
          return { alert: alert, cool: cool, none: none, at: Date.now() };
        });
      })
      .then(done, function () {
        done(null);
      });
  }

  function scan() {
    if (!on()) return;
    var now = Date.now();
    var seconds = now / 1000;
    var state = load();
    // Records whose window has closed are dropped.
    var kept = {};
    for (var key in state.beeped) {
      if (Object.prototype.hasOwnProperty.call(state.beeped, key) && Number(state.beeped[key]) > seconds) {
        kept[key] = state.beeped[key];
      }
    }
    state.beeped = kept;
    var due = [];
    var seenChannels = {};
    var rows = document.querySelectorAll('.rail-row[data-cool-at]');
    for (var i = 0; i < rows.length; i++) {
      var row = rows[i];
      var channel = row.getAttribute('data-cache-channel') || '';
      if (seenChannels[channel]) continue;
      seenChannels[channel] = true;
      var w = windowOf(row, channel);
      if (!w || !(w.alert <= seconds && seconds < w.cool)) continue;
      var warnKey = (row.getAttribute('href') || '') + ':' + w.cool;
      if (Object.prototype.hasOwnProperty.call(state.beeped, warnKey)) continue;
      if (w.server || (lastFresh > 0 && now - lastFresh < FRESH_MS)) {
        mark(row);
        due.push({ key: warnKey, cool: w.cool });
      } else if (!asking[channel] && !(askedAt[channel] && now - askedAt[channel] < ASK_GAP_MS)) {
        ask(channel);
      }
    }
    if (due.length > 0 && now - (state.lastBeepAt || 0) >= BEEP_GAP_MS && tone()) {
      state.lastBeepAt = now;
      for (var j = 0; j < due.length; j++) state.beeped[due[j].key] = due[j].cool;
    }
    save(state);
  }

  // ---- wiring ------------------------------------------------------------------

  document.addEventListener('click', function (event) {
    var target = event.target && event.target.closest ? event.target.closest('[data-cache-beep-test]') : null;
    if (!target) return;
    makeAudio();
    setTimeout(tone, TEST_DELAY_MS);
  });

  window.tessalineCacheBeep = { scan: scan, tone: tone };

  if (!on()) return;

  ['pointerdown', 'keydown', 'click'].forEach(function (type) {
    document.addEventListener(type, onGesture, true);
  });
  document.addEventListener('tessaline:rail-fresh', function () {
    lastFresh = Date.now();
  });
  document.addEventListener('htmx:afterSettle', function (event) {
    var target = event.target;
    if (!target || !target.closest || !target.closest('#rail-groups')) return;
    scan();
  });
  noteSound();
  setInterval(scan, SCAN_MS);
  scan();
})();
