// The microphone lease (`MorvaneMic`): only one Talk, tab or frame holds the
// microphone at a time, and the newest acquire wins at once.
//
// - Within one browser: the origin's Web Lock "morvane-mic", taken with
//   steal, and the broadcast channel "morvane-mic", on which a taker first
//   announces who it is so that the tab it takes from can name it.
// - A page framed by a trusted page sends its lease messages to the top
//   page, whose referee keeps one holder among its frames.
// - A server layer, when the page names one in the meta
//   `morvane-mic-server`: it is asked at the first acquire; a 404 or no
//   answer means the page has none, and nothing more is asked of it.
(function () {
  'use strict';
  // A lease already in place (another copy of this script, or the host's
  // own) is kept.
  if (window.MorvaneMic) return;

  var LOCK = 'morvane-mic';
  var CHANNEL = 'morvane-mic';
  var TYPE = 'morvane:mic';
  var OPS = ['acquire', 'release', 'released', 'revoke', 'resume', 'taken'];
  var NO_COMMS_KEY = "Other devices can't be told to stop: this tessaline has no comms key.";

  // ---- names ---------------------------------------------------------------

  // Control and bidirectional-control characters never reach a name shown
  // to the person in another tab.
  var UNSAFE = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

  function cut(text, limit) {
    var clean = String(text == null ? '' : text).replace(UNSAFE, '');
    if (clean.length <= limit) return clean;
    var end = limit;
    var last = clean.charCodeAt(end - 1);
    if (last >= 0xd800 && last <= 0xdbff) end -= 1; // never half a pair
    return clean.slice(0, end);
  }

  function displayName(name, detail) {
    return detail ? name + ' \u00b7 ' + detail : name;
  }

  function leaseId() {
    var bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    var out = '';
    for (var i = 0; i < bytes.length; i++) out += (bytes[i] < 16 ? '0' : '') + bytes[i].toString(16);
    return out;
  }

  function validMessage(data) {
    return (
      data !== null &&
      typeof data === 'object' &&
      Object.getPrototypeOf(data) === Object.prototype &&
      data.type === TYPE &&
      data.version === 1 &&
      OPS.indexOf(data.op) >= 0 &&
      typeof data.lease === 'string' &&
      /^[0-9a-f]{16,32}$/.test(data.lease)
    );
  }

  // ---- the leases of this page ---------------------------------------------

  var leases = []; // the active leases of this page, newest last
  var lastTaken = null; // {by, at}: the last announcement heard

  function revoke(lease, info) {
    if (!lease.active) return;
    lease.active = false;
    leases = leases.filter(function (l) {
      return l !== lease;
    });
    if (lease.unlock) lease.unlock();
    lease.unlock = null;
    lease.paused = true;
    if (typeof lease.onRevoked === 'function') {
      try {
        lease.onRevoked({ by: info.by || '', reason: info.reason });
      } catch (err) {
        console.warn('[mic] onRevoked failed', err);
      }
    }
  }

  function resume(lease) {
    if (!lease.paused || typeof lease.onResume !== 'function') return;
    lease.paused = false;
    try {
      lease.onResume();
    } catch (err) {
      console.warn('[mic] onResume failed', err);
    }
  }

  // ---- one browser: the lock and the channel --------------------------------

  var channel = null;
  try {
    channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel(CHANNEL) : null;
  } catch (err) {
    channel = null;
  }
  if (channel) {
    channel.onmessage = function (event) {
      var data = event.data;
      if (data && data.type === TYPE && data.version === 1 && data.op === 'taken' && typeof data.by === 'string') {
        lastTaken = { by: cut(data.by, 103), at: Date.now() };
      }
    };
  }

  function takenBy() {
    if (lastTaken && Date.now() - lastTaken.at <= 2000) return lastTaken.by;
    return 'another tab';
  }

  function holdLock(lease) {
    if (!navigator.locks || typeof navigator.locks.request !== 'function') return;
    var release;
    var held = new Promise(function (done) {
      release = done;
    });
    lease.unlock = release;
    navigator.locks
      .request(LOCK, { steal: true }, function () {
        return held;
      })
      .catch(function (err) {
        // Another tab stole the lock. It announced itself just before, but
        // the announcement may arrive a moment after the loss.
        if (!err || err.name !== 'AbortError' || !lease.active) return;
        setTimeout(function () {
          if (lease.active) revoke(lease, { reason: 'taken', by: takenBy() });
        }, 100);
      });
  }

  // ---- frames: the top page's referee --------------------------------------

  function trustedOrigins() {
    var meta = document.querySelector('meta[name="morvane-shell-origins"]');
    var list = [location.origin];
    if (meta && meta.content) list = list.concat(meta.content.split(/\s+/).filter(Boolean));
    return list;
  }

  var framed = false;
  try {
    framed = window.top !== window;
  } catch (err) {
    framed = true;
  }

  var refereeOptions = { resolve: null, onChange: null };
  var holder = null; // {lease, source, origin, detail}
  var pausedHolders = [];
  var slowRelease = null;

  function post(target, origin, op, lease, detail) {
    try {
      target.postMessage({ type: TYPE, version: 1, op: op, lease: lease, detail: detail || '' }, origin);
    } catch (err) {
      /* the frame is gone */
    }
  }

  function changed() {
    if (typeof refereeOptions.onChange === 'function') {
      try {
        refereeOptions.onChange(holder ? { lease: holder.lease, detail: holder.detail } : null);
      } catch (err) {
        console.warn('[mic] referee onChange failed', err);
      }
    }
  }

  function referee(data, source, origin) {
    if (data.op === 'acquire') {
      var previous = holder;
      holder = { lease: data.lease, source: source, origin: origin, detail: cut(data.detail, 103) };
      if (previous && previous.lease !== data.lease) {
        post(previous.source, previous.origin, 'revoke', previous.lease, holder.detail);
        pausedHolders.push(previous);
        clearTimeout(slowRelease);
        slowRelease = setTimeout(function () {
          console.warn('[mic] the previous holder did not release the microphone within 1.5 s');
        }, 1500);
      }
      changed();
    } else if (data.op === 'released') {
      clearTimeout(slowRelease);
    } else if (data.op === 'release') {
      pausedHolders = pausedHolders.filter(function (h) {
        return h.lease !== data.lease;
      });
      if (holder && holder.lease === data.lease) {
        holder = pausedHolders.pop() || null;
        if (holder) post(holder.source, holder.origin, 'resume', holder.lease, '');
        changed();
      }
    }
  }

  window.addEventListener('message', function (event) {
    if (trustedOrigins().indexOf(event.origin) < 0 || !validMessage(event.data)) return;
    var data = event.data;
    if (!framed || event.source !== window.top) {
      if (!framed) referee(data, event.source, event.origin);
      return;
    }
    // A message from the top page to this frame.
    for (var i = 0; i < frameLeases.length; i++) {
      var lease = frameLeases[i];
      if (lease.id !== data.lease) continue;
      if (data.op === 'revoke') {
        revoke(lease, { reason: 'taken', by: data.detail || 'another tab' });
        post(window.top, event.origin, 'released', lease.id, '');
      } else if (data.op === 'resume') {
        resume(lease);
      }
    }
  });

  var frameLeases = [];
  function topOrigin() {
    try {
      if (document.referrer) return new URL(document.referrer).origin;
    } catch (err) {
      /* no referrer */
    }
    return location.origin;
  }

  // ---- the server layer -----------------------------------------------------

  var server = { state: 'unknown', base: null, stream: null, timer: null };
  var healthListeners = [];

  function health(state, message) {
    server.state = state;
    for (var i = 0; i < healthListeners.length; i++) {
      try {
        healthListeners[i]({ state: state, message: message || '' });
      } catch (err) {
        console.warn('[mic] health listener failed', err);
      }
    }
  }

  function serverBase() {
    var meta = document.querySelector('meta[name="morvane-mic-server"]');
    var content = meta && meta.content ? meta.content.trim() : '';
    if (!content || content.charAt(0) !== '/' || content.charAt(1) === '/' || content.charAt(1) === '\\') return null;
    try {
      var url = new URL(content, location.origin);
      if (url.origin !== location.origin) return null;
      return url.pathname.replace(/\/+$/, '');
    } catch (err) {
      return null;
    }
  }

  function device() {
    var ua = navigator.userAgent || '';
    if (/iPad|Tablet/i.test(ua)) return 'tablet';
    if (/Mobi|iPhone|Android/i.test(ua)) return 'phone';
    return 'computer';
  }

  function unavailable(why) {
    if (server.state === 'unavailable') return;
    clearInterval(server.timer);
    server.timer = null;
    if (server.stream) server.stream.close();
    server.stream = null;
    console.warn('[mic] no microphone service for this page (' + why + '); the lease stays in this browser');
    health('unavailable');
  }

  // Reads a 503's first line: the one refusal the person is told about.
  function noteRefusal(response) {
    if (response.status !== 503) return;
    response
      .clone()
      .text()
      .then(function (text) {
        var first = String(text).split('\n')[0].trim();
        if (first === NO_COMMS_KEY) health('no_comms_key', first);
      })
      .catch(function () {});
  }

  function serverCall(path, body, keepalive) {
    return fetch(server.base + path, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
      credentials: 'same-origin',
      keepalive: !!keepalive,
    });
  }

  function serverAcquire(lease) {
    if (server.state === 'unavailable') return;
    if (server.state === 'unknown') {
      server.base = serverBase();
      if (!server.base) {
        server.state = 'none';
        return;
      }
      server.state = 'asking';
    } else if (server.state === 'none') {
      return;
    }
    serverCall('/acquire', { lease: lease.id, label: lease.display, device: device() })
      .then(function (response) {
        if (response.status === 503) return noteRefusal(response);
        if (!response.ok) return unavailable(String(response.status));
        if (server.state !== 'up') {
          server.state = 'up';
          health('up');
          serverFollow();
        }
      })
      .catch(function () {
        unavailable('no answer');
      });
  }

  function serverRelease(lease) {
    if (server.state !== 'up') return;
    serverCall('/release', { lease: lease.id }, true)
      .then(noteRefusal)
      .catch(function () {});
  }

  function serverFollow() {
    server.timer = setInterval(function () {
      leases.forEach(function (lease) {
        serverCall('/refresh', { lease: lease.id })
          .then(function (response) {
            if (response.status === 409) {
              return response.json().then(function (answer) {
                revoke(lease, { reason: 'taken', by: cut(answer && answer.by, 103) || 'another tab' });
              });
            }
          })
          .catch(function () {});
      });
    }, 25000);
    if (typeof EventSource !== 'function') return;
    server.stream = new EventSource(server.base + '/stream');
    var onRevoked = function (event) {
      var data = {};
      try {
        data = JSON.parse(event.data);
      } catch (err) {
        return;
      }
      leases.slice().forEach(function (lease) {
        if (data.lease && data.lease !== lease.id) return;
        revoke(lease, {
          reason: data.reason === 'stopped' ? 'stopped' : 'taken',
          by: data.reason === 'stopped' ? '' : cut(data.by, 103),
        });
      });
    };
    server.stream.addEventListener('revoked', onRevoked);
    server.stream.addEventListener('holder', function (event) {
      var data = {};
      try {
        data = JSON.parse(event.data);
      } catch (err) {
        return;
      }
      if (!data.lease) return;
      leases.slice().forEach(function (lease) {
        if (lease.id !== data.lease) revoke(lease, { reason: 'taken', by: cut(data.by, 103) || 'another tab' });
      });
    });
  }

  // ---- acquire --------------------------------------------------------------

  function acquire(options) {
    options = options || {};
    var name = cut(options.name, 40);
    var detail = cut(options.detail, 60);
    var lease = {
      id: leaseId(),
      active: true,
      paused: false,
      display: displayName(name, detail),
      onRevoked: options.onRevoked,
      onResume: options.onResume,
      unlock: null,
    };
    // The newest acquire wins, within this page too.
    leases.slice().forEach(function (older) {
      revoke(older, { reason: 'taken', by: lease.display });
    });
    leases.push(lease);
    if (channel) channel.postMessage({ type: TYPE, version: 1, op: 'taken', by: lease.display });
    holdLock(lease);
    if (framed) {
      frameLeases.push(lease);
      post(window.top, topOrigin(), 'acquire', lease.id, lease.display);
    }
    serverAcquire(lease);
    return {
      id: lease.id,
      get active() {
        return lease.active;
      },
      release: function () {
        lease.paused = false;
        if (lease.active) {
          lease.active = false;
          leases = leases.filter(function (l) {
            return l !== lease;
          });
          if (lease.unlock) lease.unlock();
          lease.unlock = null;
          serverRelease(lease);
        }
        if (framed && frameLeases.indexOf(lease) >= 0) {
          frameLeases = frameLeases.filter(function (l) {
            return l !== lease;
          });
          post(window.top, topOrigin(), 'release', lease.id, '');
        }
      },
    };
  }

  window.addEventListener('pagehide', function () {
    leases.slice().forEach(function (lease) {
      lease.active = false;
      if (lease.unlock) lease.unlock();
      serverRelease(lease);
    });
    leases = [];
  });

  window.MorvaneMic = {
    version: 1,
    acquire: acquire,
    referee: function (options) {
      refereeOptions = {
        resolve: options && typeof options.resolve === 'function' ? options.resolve : null,
        onChange: options && typeof options.onChange === 'function' ? options.onChange : null,
      };
      return { holder: holder ? { lease: holder.lease, detail: holder.detail } : null };
    },
    onServerHealth: function (listener) {
      if (typeof listener !== 'function') return function () {};
      healthListeners.push(listener);
      if (server.state === 'unavailable' || server.state === 'up') listener({ state: server.state, message: '' });
      return function () {
        healthListeners = healthListeners.filter(function (l) {
          return l !== listener;
        });
      };
    },
    // The server layer's state: "unknown" until the first acquire, then
    // "none" (no meta), "asking", "up" or "unavailable".
    get serverState() {
      return server.state;
    },
  };
})();
