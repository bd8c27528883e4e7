// tessalineSseLifecycle: the session event stream of the page, from the
// browser's side. It owns the one event source of the stream root
// (#sse-root): it opens it through htmx's server-sent-events extension with
// its own factory (set here, before the extension loads, so the extension
// keeps it), is the only thing that reopens it, resumes from a cursor (the
// last event id on hosted pages, else the transcript boundary) so that no
// row is lost or shown twice, backs off while the machine or the hub
// refuses, lets a hidden tab's stream go, and says the stream's state in
// one line on the message box. It hands the permission cards the stream
// pushes to the head's panel (TessalineApp); other page scripts learn of
// stream facts through document events.
import { STREAM_EVENTS } from './stream-events.mjs';
import { refreshRail } from './rail-marks.mjs';
import { RETRY_MAX_MS, RETRY_MIN_MS, backoff, number, refusalOf, replaced, resumeIndex, rowSeq, streamAddress } from './stream-cursor.mjs';

var HIDDEN_GRACE_MS = 20000;
var SILENCE_RECEIPT_MS = 8000;
var REFUSAL_RETRY_MIN_MS = 5000;
var REFUSED_RETRY_WINDOW_MS = 30000;

var s = {
  source: null,
  gen: 0,
  state: 'off',
  grace: null,
  retry: null,
  receipt: null,
  delay: RETRY_MIN_MS,
  lastDelay: RETRY_MIN_MS,
  line: null,
  refused: false,
  refusedWait: 0,
  pendingWait: 0,
  countNext: false,
  seen: null,
  stale: false,
  lines: {}
};

function root() {
  return document.getElementById('sse-root');
}

function hosted() {
  var meta = document.querySelector('meta[name="tessaline-link-base"]');
  return !!meta && (meta.getAttribute('content') || '') !== '/ui';
}

function visible() {
  return document.visibilityState !== 'hidden';
}

// ---- the cursor ------------------------------------------------------------

function sinceIndex() {
  var r = root();
  var floor = r ? number(r.getAttribute('data-sse-since')) || 0 : 0;
  if (s.stale) return floor;
  var seqs = Array.prototype.map.call(document.querySelectorAll('li[data-seq]'), function (row) {
    return row.getAttribute('data-seq');
  });
  return resumeIndex(floor, seqs, s.seen, s.stale);
}

function address() {
  var r = root();
  var base = r && r.getAttribute('data-sse-base');
  if (!base) return null;
  var list = document.getElementById('chat-turns');
  return streamAddress(base, window.location.href, hosted(), r.getAttribute('data-sse-position'), sinceIndex,
    list ? list.getAttribute('data-total-turns') : null);
}

function notePosition(event) {
  var r = root();
  var id = event && event.lastEventId;
  if (r && hosted() && number(id) !== null) r.setAttribute('data-sse-position', id);
}

function noteSeen(data) {
  var seq = rowSeq(data);
  if (seq === null) return;
  if (s.seen === null || seq > s.seen) s.seen = seq;
}

// ---- lines -----------------------------------------------------------------

function placeLine(id) {
  var entry = s.lines[id];
  if (!entry) return;
  var line = document.getElementById(id);
  if (!line) {
    line = document.createElement('div');
    line.id = id;
    line.setAttribute('role', 'status');
    line.setAttribute('aria-live', 'polite');
    var span = document.createElement('span');
    span.className = 'conv-notice__text';
    line.appendChild(span);
    if (entry.reload) {
      var button = document.createElement('button');
      button.type = 'button';
      button.className = 'conv-notice__reload';
      button.textContent = 'Reload';
      button.addEventListener('click', function () {
        if (window.tessalinePane && typeof window.tessalinePane.refresh === 'function') {
          window.tessalinePane.refresh();
        } else {
          window.location.reload();
        }
      });
      line.appendChild(button);
    }
    window.requestAnimationFrame(function () {
      span.textContent = entry.text;
    });
  }
  var field = document.querySelector('.detail .xkr-composer__field') ||
    document.querySelector('.detail .xkr-composer__sleepbar');
  if (field) {
    line.className = 'conv-notice';
    if (field.firstChild !== line) field.insertBefore(line, field.firstChild);
  } else {
    line.className = 'sse-receipt';
    if (line.parentNode !== document.body || document.body.lastChild !== line) document.body.appendChild(line);
  }
}

function showLine(id, text, reload) {
  dropLine(id);
  s.lines[id] = { text: text, reload: !!reload };
  placeLine(id);
}

function dropLine(id) {
  delete s.lines[id];
  var line = document.getElementById(id);
  if (line) line.remove();
}

// ---- state and the receipt ---------------------------------------------------

function trouble() {
  return window.tessalineTrouble || null;
}

function setState(state) {
  s.state = state;
  var r = root();
  if (r) r.setAttribute('data-sse-state', state);
  if ((state === 'connecting' || state === 'retrying') && visible()) {
    if (!s.receipt) s.receipt = window.setTimeout(receiptDue, SILENCE_RECEIPT_MS);
  } else {
    if (s.receipt) window.clearTimeout(s.receipt);
    s.receipt = null;
    dropLine('sse-receipt');
    if (trouble() && typeof trouble().ok === 'function') trouble().ok('stream');
  }
}

function receiptDue() {
  s.receipt = null;
  if (s.state === 'live' || s.state === 'paused' || s.state === 'off') return;
  var t = trouble();
  if (!s.line && t && typeof t.report === 'function') {
    t.report('stream', 'live stream: closed, reopening by itself (next try in ' +
      Math.round(s.lastDelay / 1000) + ' s)');
  } else {
    showLine('sse-receipt', s.line || 'Live updates interrupted. Reconnecting\u2026', false);
  }
}

// ---- opening and closing -----------------------------------------------------

function open(url) {
  return new EventSource(url, { withCredentials: true });
}

// The session stream itself: on the web host's pages a WebSocket, which
// takes no place among the browser's few connections to the host.
function openStream(url) {
  var Socket = window.TessalineEventSocket;
  return Socket && Socket.usable() ? new Socket(url) : open(url);
}

// htmx's event-source factory: the session stream's address gets the one
// source this module owns; any other address (a flow run's) is the
// extension's.
function factory(url) {
  var r = root();
  if (!r || url !== r.getAttribute('sse-connect')) return open(url);
  if (s.source) s.source.close();
  var source = openStream(url);
  // The extension's error handler would reopen the bare address without a
  // cursor: this module reconnects alone.
  Object.defineProperty(source, 'onerror', {
    configurable: true,
    get: function () { return null; },
    set: function () {}
  });
  s.source = source;
  listen(source);
  if (s.state !== 'connecting') setState('connecting');
  return source;
}

function detach(state) {
  if (s.source) s.source.close();
  s.source = null;
  var r = root();
  if (r) r.removeAttribute('sse-connect');
  setState(state);
}

function clearRetry() {
  if (s.retry) window.clearTimeout(s.retry);
  s.retry = null;
}

function connect() {
  var r = root();
  if (s.refused || !r || !r.getAttribute('data-sse-base') || !window.htmx) return;
  clearRetry();
  s.gen += 1;
  var url = address();
  r.setAttribute('sse-connect', url);
  r.setAttribute('data-sse-gen', String(s.gen));
  var swaps = r.querySelectorAll('[sse-swap]');
  for (var i = 0; i < swaps.length; i++) swaps[i].setAttribute('data-sse-gen', String(s.gen));
  var before = s.source;
  setState('connecting');
  window.htmx.process(r);
  if (!s.source || s.source === before) {
    setState('retrying');
    schedule();
  }
}

function schedule() {
  if (s.retry) return;
  var wait = s.delay;
  s.lastDelay = wait;
  s.delay = backoff(s.delay);
  s.pendingWait = s.countNext && visible() ? wait : 0;
  s.countNext = false;
  s.retry = window.setTimeout(function () {
    s.retry = null;
    if (!visible()) {
      s.pendingWait = 0;
      setState('paused');
      return;
    }
    s.refusedWait += s.pendingWait;
    s.pendingWait = 0;
    connect();
  }, wait);
}

function streamError(source) {
  if (source !== s.source) return;
  detach(visible() ? 'retrying' : 'paused');
  if (visible()) schedule();
}

function stopForGood(text) {
  s.refused = true;
  if (s.grace) window.clearTimeout(s.grace);
  s.grace = null;
  clearRetry();
  detach('off');
  showLine('sse-off', text, true);
}

// ---- refusals ----------------------------------------------------------------

function refusal(name, data) {
  var read = refusalOf(name, data);
  var code = read.code;
  var human = read.human;
  if (read.replaced) {
    stopForGood('Live updates paused here because you opened this machine in more places. Reload to watch here.');
    return;
  }
  var source = s.source;
  if (code === 'resume_gap') {
    s.delay = RETRY_MIN_MS;
    var r = root();
    if (r) r.removeAttribute('data-sse-position');
    document.dispatchEvent(new CustomEvent('tessaline:stream-gap', { detail: { code: 'resume_gap' } }));
    streamError(source);
  } else if (code === 'live_streams') {
    s.line = human;
    s.delay = Math.max(s.delay, REFUSAL_RETRY_MIN_MS);
    streamError(source);
    if (visible()) showLine('sse-receipt', human, false);
  } else if (code === 'refused' && s.refusedWait < REFUSED_RETRY_WINDOW_MS) {
    s.countNext = true;
    streamError(source);
  } else {
    stopForGood(code === 'transcript_too_large' ? 'Live updates are off because this session is very large.'
      : human || 'Live updates are off for this session.');
  }
}

// ---- the stream's events -----------------------------------------------------

function onNamed(event) {
  if (event.target !== s.source) return;
  notePosition(event);
  var name = event.type;
  var data = event.data;
  var r = root();
  var app = window.TessalineApp;
  if (name === 'hello' && app && app.cardsPushing) app.cardsPushing(false);
  if (name === 'permissions_pushed' && app && app.cardsPushing) app.cardsPushing(true);
  if (name === 'permissions_update' && app && app.pushedCards) app.pushedCards(data);
  if (name === 'hello' || name === 'ready') {
    s.line = null;
    s.refusedWait = 0;
    s.pendingWait = 0;
    if (name === 'ready') s.delay = RETRY_MIN_MS;
    dropLine('sse-receipt');
    setState('live');
  } else if (name === 'stream_refused' || name === 'stream_resume_gap') {
    refusal(name, data);
  } else if (name === 'boundary' || name === 'boundary_reset' || name === 'boundary_rebase') {
    var value = number(String(data || '').trim());
    if (value !== null && r) {
      if (name === 'boundary') {
        if (value > (number(r.getAttribute('data-sse-since')) || 0)) r.setAttribute('data-sse-since', String(value));
      } else {
        r.setAttribute('data-sse-since', String(value));
        s.seen = null;
        s.stale = true;
        if (name === 'boundary_reset') {
          showLine('sse-rewound', 'This conversation was rewound. Reload for its current history.', true);
          document.dispatchEvent(new CustomEvent('tessaline:rewound'));
        }
      }
    }
  } else if (name === 'piece') {
    var piece = null;
    try {
      piece = JSON.parse(data);
    } catch (e) {
      piece = null;
    }
    if (piece) document.dispatchEvent(new CustomEvent('tessaline:piece', { detail: piece }));
  } else if (name === 'stream_turn') {
    document.dispatchEvent(new CustomEvent('tessaline:stream-turn', { detail: number(data) }));
  } else if (name === 'ctx_update') {
    if (window.htmx) window.htmx.trigger(document.body, 'tessaline-context');
  } else if (name === 'stream') {
    noteSeen(data);
    var empties = document.querySelectorAll('.session-empty');
    for (var i = 0; i < empties.length; i++) empties[i].remove();
    var box = document.querySelector('textarea[placeholder^="First instruction for "]');
    if (box) box.setAttribute('placeholder', 'Message ' + box.getAttribute('placeholder').slice(22));
  }
}

function onError(event) {
  var source = event.target;
  if (source !== s.source) return;
  var data = typeof event.data === 'string' ? event.data : '';
  if (data) {
    notePosition(event);
    if (replaced(data)) {
      stopForGood('Live updates paused here because you opened this machine in more places. Reload to watch here.');
      return;
    }
    var holder = document.createElement('template');
    holder.innerHTML = data;
    var note = holder.content.querySelector('.acct-note > span');
    if (note) s.line = note.textContent;
    document.dispatchEvent(new CustomEvent('tessaline:stream-gap', { detail: { code: 'error' } }));
  }
  streamError(source);
  if (s.line && visible() && !s.refused) showLine('sse-receipt', s.line, false);
}

function onOpen(event) {
  if (event.target !== s.source || hosted()) return;
  s.delay = RETRY_MIN_MS;
  setState('live');
}

function listen(source) {
  source.addEventListener('open', onOpen);
  source.addEventListener('error', onError);
  for (var i = 0; i < STREAM_EVENTS.length; i++) source.addEventListener(STREAM_EVENTS[i], onNamed);
}

// ---- hidden tabs ---------------------------------------------------------------

function turnRunning() {
  if (document.querySelector('.xkr-composer--executing, .chat-pending')) return true;
  var pill = document.getElementById('status-pill');
  var text = pill ? pill.textContent.toLowerCase() : '';
  return text.indexOf('busy') >= 0 || text.indexOf('in turn') >= 0 || text.indexOf('starting') >= 0;
}

function armGrace() {
  var r = root();
  if (s.grace || !r || !r.getAttribute('data-sse-base') || r.getAttribute('data-sse-hold') === '1') return;
  s.grace = window.setTimeout(function () {
    s.grace = null;
    if (visible()) return;
    if (turnRunning()) {
      armGrace();
      return;
    }
    detach('paused');
  }, HIDDEN_GRACE_MS);
}

function becameVisible() {
  if (s.grace) window.clearTimeout(s.grace);
  s.grace = null;
  refreshRail();
  var r = root();
  if (s.refused || !r || !r.getAttribute('data-sse-base')) return;
  if (s.source && s.source.readyState !== EventSource.CLOSED) return;
  s.delay = RETRY_MIN_MS;
  connect();
}

// ---- panes, other reads, settles -------------------------------------------------

function reset() {
  clearRetry();
  if (s.grace) window.clearTimeout(s.grace);
  if (s.receipt) window.clearTimeout(s.receipt);
  s.grace = null;
  s.receipt = null;
  s.delay = RETRY_MIN_MS;
  s.line = null;
  s.refused = false;
  s.refusedWait = 0;
  s.pendingWait = 0;
  s.countNext = false;
  s.seen = null;
  s.stale = false;
}

var api = {
  HIDDEN_GRACE_MS: HIDDEN_GRACE_MS,
  SILENCE_RECEIPT_MS: SILENCE_RECEIPT_MS,
  RETRY_MIN_MS: RETRY_MIN_MS,
  RETRY_MAX_MS: RETRY_MAX_MS,
  REFUSAL_RETRY_MIN_MS: REFUSAL_RETRY_MIN_MS,
  REFUSED_RETRY_WINDOW_MS: REFUSED_RETRY_WINDOW_MS,
  factory: factory,
  address: address,
  connect: connect,
  // Drops the connection as a failed network would: the stream reopens
  // by itself from its cursor.
  cut: function () {
    if (s.source) streamError(s.source);
  },
  state: function () { return s.state; },
  source: function () { return s.source; }
};

// Wires the lifecycle to the page, once, and names it on the window.
export function install() {
  if (window.tessalineSseLifecycle) return;

  document.addEventListener('visibilitychange', function () {
    if (visible()) {
      becameVisible();
    } else {
      if (s.receipt) window.clearTimeout(s.receipt);
      s.receipt = null;
      armGrace();
    }
  });

  window.addEventListener('pagehide', function () {
    detach('paused');
  });

  window.addEventListener('pageshow', function (event) {
    if (event.persisted && visible()) becameVisible();
  });

  document.addEventListener('resume', function () {
    if (visible()) becameVisible();
  });

  document.addEventListener('prerenderingchange', function () {
    if (visible()) becameVisible();
  });

  document.addEventListener('tessaline:pane-leave', function () {
    var r = root();
    if (r) r.setAttribute('data-sse-since', String(sinceIndex()));
    detach('off');
    dropLine('sse-receipt');
    dropLine('sse-rewound');
    dropLine('sse-off');
    reset();
  });

  document.addEventListener('tessaline:pane-enter', function (event) {
    var r = root();
    if (!r || !r.getAttribute('data-sse-base')) {
      setState('off');
      return;
    }
    if (event.detail && event.detail.cached) {
      connect();
    } else if (s.source && s.source.readyState !== EventSource.CLOSED) {
      setState('connecting');
    } else {
      setState('retrying');
      schedule();
    }
    if (!visible()) armGrace();
  });

  document.addEventListener('tessaline:reconnected', function (event) {
    var source = event.detail && event.detail.source;
    if (source === 'stream' || s.state !== 'retrying' || !visible() || s.refused) return;
    s.delay = RETRY_MIN_MS;
    connect();
  });

  document.addEventListener('htmx:afterSettle', function () {
    for (var id in s.lines) placeLine(id);
  });

  document.addEventListener('htmx:beforeRequest', function (event) {
    var elt = event.detail && event.detail.elt;
    if (!visible() && elt && elt.id === 'pending-permissions') event.preventDefault();
  });

  if (window.htmx) window.htmx.createEventSource = factory;

  if (!visible()) {
    if (document.readyState === 'loading') {
      document.addEventListener('DOMContentLoaded', armGrace);
    } else {
      armGrace();
    }
  }

  window.tessalineSseLifecycle = api;
}
