// Talk: the person speaks to a session's agent and hears the start of its
// reply. The microphone leaves as 16 kHz frames (islands/talk-worklet.js)
// on a WebSocket to the web host's Talk relay; the machine answers with
// JSON messages and its reply's sound. One attempt at a time owns the
// microphone, the audio contexts and the socket; a newer attempt makes an
// older one stale, and a stale one lets go of what it made.
//
// Globals: morvaneTalkMount (mounts Talk on the current pane; a new mount
// drops the previous one's listeners), morvaneTalkSay and morvaneTalkProbe
// (test hooks).
(function () {
  'use strict';
  // Loaded a second time (a pane swap brought its tag again): mount only.
  if (typeof window.morvaneTalkMount === 'function') {
    window.morvaneTalkMount();
    return;
  }

  var LABELS = {
    listening: 'Listening',
    thinking: 'Thinking',
    speaking: 'Speaking',
    off: 'Off',
    connecting: 'Connecting',
    deaf: 'Not hearing',
    paused: 'Paused',
  };
  var SPEECH_LEVEL = 0.02;
  var BARGE_MS = 120;
  var DUCK_CONFIRM_MS = 1500;
  var REPORT_EVERY_MS = 250;
  var QUIET_MS = 300;
  var TYPING_EVERY_MS = 250;
  var WAVE_BARS = 160;
  var PLAYBACK_RATE = 24000;
  var NO_COMMS_KEY = "Other devices can't be told to stop: this tessaline has no comms key.";
  var CLOSE_DETAIL_TAIL = 'A refused sign-in shows as code 1006 before the socket opens.';

  var mounted = null; // the current mount
  var leaseWarned = false;

  // ---- addresses -------------------------------------------------------------

  function linkBase() {
    var meta = document.querySelector('meta[name="tessaline-link-base"]');
    var content = meta && meta.getAttribute('content');
    return content ? content : '/ui';
  }

  // The API root: the link base, where "/ui" means no prefix.
  function apiRoot() {
    var base = linkBase();
    return base === '/ui' ? '' : base.replace(/\/+$/, '');
  }

  function socketUrl(channel) {
    var scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    return scheme + '//' + location.host + apiRoot() + '/api/sessions/' + encodeURIComponent(channel) + '/talk';
  }

  function workletUrl() {
    return linkBase().replace(/\/+$/, '') + '/static/islands/talk-worklet.js';
  }

  // ---- small helpers -----------------------------------------------------------

  function isTalkKey(event) {
    if (event.code !== 'Space' || !event.shiftKey || event.altKey) return false;
    return event.ctrlKey || event.metaKey;
  }

  function levelOf(buffer) {
    var view = new DataView(buffer);
    var n = buffer.byteLength >> 1;
    if (!n) return 0;
    var sum = 0;
    for (var i = 0; i < n; i++) {
      var s = view.getInt16(i * 2, true) / 32768;
      sum += s * s;
    }
    return Math.sqrt(sum / n);
  }

  function micProblem(err) {
    var name = (err && err.name) || '';
    if (name === 'Insecure') {
      return 'This page cannot use the microphone. Open Tessaline over https, then try again.';
    }
    if (name === 'NotFoundError' || name === 'OverconstrainedError') {
      return 'Talk could not find a microphone. Connect one, then try again.';
    }
    if (name === 'NotReadableError' || name === 'AbortError') {
      return 'The microphone could not start. Another app may be using it: close that app, then try again.';
    }
    if (window.morvaneMacApp === true) {
      return (
        'Tessaline needs microphone access. Turn on Tessaline in System Settings > Privacy & Security > ' +
        'Microphone, then try again.'
      );
    }
    return 'Talk needs the microphone. Allow it for this site in your browser, then try again.';
  }

  function technical(err) {
    if (!err) return '';
    var text = (err.name || 'Error') + (err.message ? ': ' + err.message : '');
    if (err.name === 'Insecure') {
      text = 'navigator.mediaDevices is missing: the page is not a secure context.';
      if (window.morvaneMacApp === true) {
        text += ' This build may lack the microphone usage description or entitlement.';
      }
    }
    return text;
  }

  // ---- the mount -------------------------------------------------------------

  function mount() {
    if (mounted) mounted.abort();
    mounted = null;
    var panel = document.getElementById('talk-panel');
    if (!panel) return;
    mounted = new Talk(panel);
  }

  function Talk(panel) {
    var self = this;
    var $ = function (id) {
      return document.getElementById(id);
    };
    this.controller = new AbortController();
    this.panel = panel;
    this.channel = panel.getAttribute('data-channel') || '';
    this.box = panel.closest('.xkr-composer');
    this.el = {
      state: $('talk-state'),
      wave: $('talk-wave'),
      meter: $('talk-meter-fill'),
      latency: $('talk-latency'),
      paused: $('talk-paused'),
      pausedText: $('talk-paused-text'),
      takeback: $('talk-takeback'),
      ask: $('talk-closeask'),
      askText: $('talk-ask-text'),
      askSend: $('talk-ask-send'),
      askDiscard: $('talk-ask-discard'),
      askKeep: $('talk-ask-keep'),
      error: $('talk-error'),
      errorHuman: $('talk-error-human'),
      retry: $('talk-retry'),
      errorDetail: $('talk-error-detail'),
      think: $('talk-think'),
      voiceRow: $('talk-voice-row'),
      voice: $('talk-voice'),
      sample: $('talk-voice-sample'),
      hint: $('talk-voice-hint'),
      open: $('talk-open'),
      stop: $('talk-stop'),
      close: $('talk-close'),
      lane: $('talk-lane'),
      said: $('talk-said'),
      note: $('talk-note'),
      live: $('talk-live'),
      held: $('talk-held'),
      heldText: $('talk-held-text'),
      discard: $('talk-discard'),
    };
    this.liveIdle = this.el.live ? this.el.live.textContent : '';
    this.attempts = 0;
    this.attempt = null; // the current attempt
    this.lease = null;
    this.asking = false;
    this.settled = false; // the held words went while the question was open
    this.heldWords = '';
    this.thinkOn = false;
    this.spaceDown = false;
    this.pendingFocus = null;
    this.noticeShown = false;
    this.bars = [];
    this.lastDraw = 0;
    this.lastTyping = 0;
    this.heldTimer = null;
    this.errorFromMachine = false;

    var on = function (target, type, handler, options) {
      if (!target) return;
      var o = options || {};
      o.signal = self.controller.signal;
      target.addEventListener(type, handler, o);
    };
    on(this.el.open, 'click', function () {
      if (self.panel.hidden) self.open();
      else self.requestClose();
    });
    on(this.el.close, 'click', function () {
      self.requestClose();
    });
    on(this.el.stop, 'click', function () {
      self.stop();
    });
    on(this.el.retry, 'click', function () {
      if (self.socketBusy()) return;
      self.open();
    });
    on(this.el.takeback, 'click', function () {
      self.open();
    });
    on(this.el.think, 'click', function () {
      self.send({ type: 'think', on: !self.thinkOn });
    });
    on(this.el.voice, 'change', function () {
      if (self.el.voice.value) self.send({ type: 'set_voice', voice: self.el.voice.value });
      self.voiceHint();
    });
    on(this.el.sample, 'click', function () {
      if (self.el.voice && self.el.voice.value) self.send({ type: 'voice_sample', voice: self.el.voice.value });
    });
    on(this.el.discard, 'click', function () {
      if (!self.asking) self.send({ type: 'think_discard' });
    });
    on(this.el.askSend, 'click', function () {
      if (self.settled) {
        self.close();
        return;
      }
      self.el.askSend.textContent = 'Sending\u2026';
      self.el.askSend.disabled = true;
      self.send({ type: 'think_send' });
    });
    on(this.el.askDiscard, 'click', function () {
      self.send({ type: 'think_discard' });
      self.heldWords = '';
      self.close();
    });
    on(this.el.askKeep, 'click', function () {
      self.keepTalking();
    });
    on(document, 'keydown', function (event) {
      self.onKeyDown(event);
    });
    on(document, 'keyup', function (event) {
      if (event.code === 'Space') {
        self.spaceDown = false;
        var focus = self.pendingFocus;
        self.pendingFocus = null;
        if (focus) focus();
      }
    });
    on(document, 'input', function (event) {
      self.onTyping(event);
    });
    on(window, 'pagehide', function () {
      self.close({ leaving: true });
    });
    if (window.MorvaneMic && typeof window.MorvaneMic.onServerHealth === 'function') {
      var off = window.MorvaneMic.onServerHealth(function (report) {
        self.onServerHealth(report);
      });
      this.controller.signal.addEventListener('abort', off);
    }
  }

  Talk.prototype.abort = function () {
    this.close({ leaving: true });
    this.controller.abort();
  };

  // ---- the panel's words -------------------------------------------------------

  Talk.prototype.setState = function (state) {
    var word = this.asking ? 'Paused while you decide' : LABELS[state] || state;
    this.state = state;
    this.panel.setAttribute('data-state', state);
    if (this.el.open) this.el.open.setAttribute('data-state', state);
    if (this.el.stop) this.el.stop.setAttribute('data-state', state);
    if (this.el.state) this.el.state.textContent = word;
  };

  Talk.prototype.note = function (text) {
    if (!this.el.note) return;
    this.el.note.textContent = text || '';
    this.el.note.hidden = !text;
    this.laneShown();
  };

  Talk.prototype.laneShown = function () {
    if (!this.el.lane) return;
    var open = !this.panel.hidden || (this.el.note && !this.el.note.hidden);
    if (open) this.el.lane.setAttribute('data-open', '');
    else this.el.lane.removeAttribute('data-open');
  };

  Talk.prototype.showError = function (human, detail) {
    if (!this.el.error) return;
    this.el.errorHuman.textContent = human;
    this.el.errorDetail.textContent = detail || '';
    this.el.error.hidden = false;
    this.retryShown();
  };

  Talk.prototype.hideError = function () {
    if (!this.el.error) return;
    this.el.error.hidden = true;
    this.el.errorHuman.textContent = '';
    this.el.errorDetail.textContent = '';
    this.errorFromMachine = false;
  };

  // "Try again" only once the socket is neither open nor opening.
  Talk.prototype.retryShown = function () {
    if (this.el.retry) this.el.retry.hidden = this.socketBusy();
  };

  Talk.prototype.socketBusy = function () {
    var a = this.attempt;
    var ws = a && a.socket;
    return !!ws && (ws.readyState === WebSocket.CONNECTING || ws.readyState === WebSocket.OPEN);
  };

  Talk.prototype.moveFocus = function (target) {
    if (!target) return;
    var go = function () {
      try {
        target.focus();
      } catch (err) {
        /* gone */
      }
    };
    // A Space held down would press whatever takes focus on its key-up.
    if (this.spaceDown) this.pendingFocus = go;
    else go();
  };

  Talk.prototype.showPanel = function () {
    this.panel.hidden = false;
    if (this.box) this.box.classList.add('talk-on');
    if (this.el.open) this.el.open.setAttribute('aria-pressed', 'true');
    this.laneShown();
  };

  Talk.prototype.hidePanel = function () {
    this.panel.hidden = true;
    if (this.box) this.box.classList.remove('talk-on');
    if (this.el.open) this.el.open.setAttribute('aria-pressed', 'false');
    this.laneShown();
  };

  Talk.prototype.resetLane = function () {
    if (this.el.said) this.el.said.textContent = '';
    if (this.el.live) {
      this.el.live.textContent = this.liveIdle;
      this.el.live.removeAttribute('data-final');
    }
    this.showHeld('', null, null);
    if (this.el.latency) this.el.latency.textContent = '';
  };

  // ---- opening -----------------------------------------------------------------

  Talk.prototype.open = function () {
    var self = this;
    this.dropAttempt();
    this.releaseLease();
    this.clearPaused();
    var a = { n: ++this.attempts };
    this.attempt = a;
    this.hideError();
    this.note('');
    this.showPanel();
    this.setState('connecting');
    if (this.el.lane && this.el.lane.scrollIntoView) this.el.lane.scrollIntoView({ block: 'nearest' });
    if (this.box && this.box.contains(document.activeElement)) this.moveFocus(this.el.close);

    // The lease first: the newest acquire wins at once.
    if (window.MorvaneMic && typeof window.MorvaneMic.acquire === 'function') {
      try {
        this.lease = window.MorvaneMic.acquire({
          name: 'Tessaline',
          detail: this.channel,
          onRevoked: function (info) {
            self.onRevoked(info);
          },
          onResume: function () {
            if (self.panel.getAttribute('data-state') === 'paused') self.open();
          },
        });
      } catch (err) {
        console.warn('[talk] the microphone lease failed; going on without one', err);
      }
    } else if (!leaseWarned) {
      leaseWarned = true;
      console.warn('[talk] no microphone lease on this page; going on without one');
    }

    this.startAudio(a).then(
      function () {
        if (self.attempt !== a) return;
        self.openSocket(a);
      },
      function (err) {
        if (self.attempt !== a) return;
        self.close({ dropped: true });
        self.showError(micProblem(err), technical(err));
      },
    );
  };

  Talk.prototype.startAudio = function (a) {
    var self = this;
    var stale = function () {
      return self.attempt !== a;
    };
    return Promise.resolve()
      .then(function () {
        var Context = window.AudioContext || window.webkitAudioContext;
        a.play = new Context({ sampleRate: PLAYBACK_RATE });
        a.cap = new Context();
        a.out = a.play.createGain();
        a.out.gain.value = 0; // the loopback opens on audio_begin
        a.sources = [];
        a.nextTime = 0;
        a.queued = 0;
        a.pending = {};
        a.ended = {};
        a.carry = null;
        a.stopSeq = 0;
        a.barrier = null;
        a.playing = false;
        a.rate = PLAYBACK_RATE;
        if (!navigator.mediaDevices || typeof navigator.mediaDevices.getUserMedia !== 'function') {
          var insecure = new Error('no media devices');
          insecure.name = 'Insecure';
          throw insecure;
        }
        return navigator.mediaDevices.getUserMedia({
          audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: true },
        });
      })
      .then(function (stream) {
        a.stream = stream;
        if (stale()) throw new Error('stale');
        return a.cap.audioWorklet.addModule(workletUrl());
      })
      .then(function () {
        if (stale()) throw new Error('stale');
        a.node = new AudioWorkletNode(a.cap, 'talk-capture');
        a.node.port.onmessage = function (event) {
          if (event.data instanceof ArrayBuffer) self.onFrame(a, event.data);
        };
        a.source = a.cap.createMediaStreamSource(a.stream);
        a.source.connect(a.node);
        a.node.connect(a.cap.destination);
        return self.echoPath(a);
      })
      .then(function (aec) {
        if (stale()) throw new Error('stale');
        a.aec = aec;
        self.panel.setAttribute('data-aec', aec ? 'on' : 'off');
        if (!aec) a.out.connect(a.play.destination);
        // Both contexts run: Talk was opened by the person's own press.
        if (a.play.state === 'suspended') a.play.resume().catch(function () {});
        if (a.cap.state === 'suspended') a.cap.resume().catch(function () {});
      })
      .catch(function (err) {
        self.teardown(a);
        throw err;
      });
  };

  // The reply plays through a pair of peer connections into an audio
  // element, so that the browser's echo canceller hears it; answers whether
  // that path delivered its sound within 3 seconds.
  Talk.prototype.echoPath = function (a) {
    return new Promise(function (resolve) {
      var settled = false;
      var done = function (ok) {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        if (!ok) {
          (a.pcs || []).forEach(function (pc) {
            try {
              pc.close();
            } catch (err) {
              /* closed */
            }
          });
          a.pcs = null;
          if (a.dest) a.out.disconnect(a.dest);
          a.dest = null;
          if (a.audio) {
            a.audio.srcObject = null;
            a.audio = null;
          }
        }
        resolve(ok);
      };
      var timer = setTimeout(function () {
        done(false);
      }, 3000);
      try {
        if (typeof RTCPeerConnection !== 'function') return done(false);
        var sender = new RTCPeerConnection();
        var receiver = new RTCPeerConnection();
        a.pcs = [sender, receiver];
        sender.onicecandidate = function (e) {
          if (e.candidate) receiver.addIceCandidate(e.candidate).catch(function () {});
        };
        receiver.onicecandidate = function (e) {
          if (e.candidate) sender.addIceCandidate(e.candidate).catch(function () {});
        };
        a.dest = a.play.createMediaStreamDestination();
        a.out.connect(a.dest);
        a.dest.stream.getAudioTracks().forEach(function (track) {
          sender.addTrack(track, a.dest.stream);
        });
        receiver.ontrack = function (event) {
          var track = event.track;
          var audio = new Audio();
          audio.autoplay = true;
          audio.srcObject = event.streams && event.streams[0] ? event.streams[0] : new MediaStream([track]);
          a.audio = audio;
          var play = audio.play();
          if (play && play.catch) play.catch(function () {});
          if (!track.muted) done(true);
          else track.addEventListener('unmute', function () { done(true); }, { once: true });
        };
        sender
          .createOffer()
          .then(function (offer) {
            var sdp = offer.sdp.replace(/(a=fmtp:\d+ [^\r\n]*useinbandfec=1)/, '$1;maxaveragebitrate=96000');
            var munged = { type: offer.type, sdp: sdp };
            return sender.setLocalDescription(munged).then(function () {
              return receiver.setRemoteDescription(munged);
            });
          })
          .then(function () {
            return receiver.createAnswer();
          })
          .then(function (answer) {
            return receiver.setLocalDescription(answer).then(function () {
              return sender.setRemoteDescription(answer);
            });
          })
          .catch(function () {
            done(false);
          });
      } catch (err) {
        done(false);
      }
    });
  };

  Talk.prototype.openSocket = function (a) {
    var self = this;
    var ws;
    try {
      ws = new WebSocket(socketUrl(this.channel));
    } catch (err) {
      this.teardown(a);
      this.setState('off');
      this.showError('Talk could not connect.', technical(err));
      return;
    }
    ws.binaryType = 'arraybuffer';
    a.socket = ws;
    this.retryShown();
    ws.onmessage = function (event) {
      if (self.attempt !== a || a.socket !== ws) return;
      if (typeof event.data === 'string') self.onText(a, event.data);
      else self.onSound(a, event.data);
    };
    ws.onclose = function (event) {
      if (self.attempt !== a || a.socket !== ws) return;
      a.socket = null;
      self.onSocketClosed(a, event.code, event.reason);
    };
    ws.onerror = function () {};
  };

  Talk.prototype.onSocketClosed = function (a, code, reason) {
    this.teardown(a);
    this.releaseLease();
    this.attempt = null;
    this.hideAsk();
    this.setState('off');
    if (this.panel.hidden) return;
    var line = 'socket closed, code ' + code + (reason ? ': ' + reason : '') + '. ' + CLOSE_DETAIL_TAIL;
    if (code >= 4000 && this.errorFromMachine && this.el.error && !this.el.error.hidden) {
      this.el.errorDetail.textContent += '\n' + line;
      this.retryShown();
      return;
    }
    this.showError('Talk was disconnected.', line);
  };

  Talk.prototype.send = function (message) {
    var a = this.attempt;
    var ws = a && a.socket;
    if (!ws || ws.readyState !== WebSocket.OPEN) return false;
    ws.send(JSON.stringify(message));
    return true;
  };

  // ---- closing -----------------------------------------------------------------

  // Type, the Talk button, the shortcut: held words ask first.
  Talk.prototype.requestClose = function () {
    if (this.asking) return;
    if (this.heldWords && this.socketOpen() && !this.asking) {
      this.showAsk();
      this.send({ type: 'think_pause' });
      this.moveFocus(this.el.askSend);
      return;
    }
    this.close();
  };

  Talk.prototype.socketOpen = function () {
    var a = this.attempt;
    return !!(a && a.socket && a.socket.readyState === WebSocket.OPEN);
  };

  // Closes Talk: the lease, the socket, the audio and the microphone go.
  // `dropped` keeps the panel (a problem is shown in it); `leaving` is the
  // page going away.
  Talk.prototype.close = function (options) {
    var o = options || {};
    var lost = this.heldWords;
    this.attempts += 1;
    this.dropAttempt();
    this.releaseLease();
    this.hideAsk();
    this.clearPaused();
    this.resetLane();
    this.heldWords = '';
    this.setState('off');
    if (o.leaving) return;
    if (o.dropped) {
      this.showPanel();
      return;
    }
    this.hidePanel();
    this.hideError();
    if (lost) this.note('Talk closed, so your held words were not sent.');
    if (this.box && this.box.contains(document.activeElement)) {
      this.moveFocus(document.getElementById('composer-input'));
    }
  };

  // Drops the attempt: its socket closes and what it made stops (on close,
  // on a revoked lease, and for one still opening that a newer replaces).
  Talk.prototype.dropAttempt = function () {
    var a = this.attempt;
    this.attempt = null;
    if (!a) return;
    if (a.socket) {
      var ws = a.socket;
      a.socket = null;
      try {
        ws.close(1000);
      } catch (err) {
        /* closed */
      }
    }
    this.teardown(a);
  };

  Talk.prototype.releaseLease = function () {
    if (this.lease) {
      try {
        this.lease.release();
      } catch (err) {
        /* released */
      }
    }
    this.lease = null;
  };

  // Stops what an attempt made: tracks, contexts, peer connections, timers.
  Talk.prototype.teardown = function (a) {
    if (a.torn) return;
    a.torn = true;
    clearTimeout(a.duckTimer);
    if (a.stream) {
      a.stream.getTracks().forEach(function (track) {
        track.stop();
      });
    }
    if (a.node) a.node.port.onmessage = null;
    (a.pcs || []).forEach(function (pc) {
      try {
        pc.close();
      } catch (err) {
        /* closed */
      }
    });
    if (a.audio) {
      try {
        a.audio.pause();
      } catch (err) {
        /* gone */
      }
      a.audio.srcObject = null;
    }
    [a.play, a.cap].forEach(function (context) {
      if (context && context.state !== 'closed') context.close().catch(function () {});
    });
    this.panel.removeAttribute('data-ducked');
    this.panel.removeAttribute('data-queued');
    if (this.el.meter) this.el.meter.style.width = '0%';
  };

  // ---- the close question --------------------------------------------------------

  Talk.prototype.showAsk = function () {
    this.asking = true;
    this.settled = false;
    this.askChoices(true);
    if (this.el.ask) this.el.ask.hidden = false;
    this.setState(this.state || 'listening');
  };

  Talk.prototype.hideAsk = function () {
    var was = this.asking;
    this.asking = false;
    this.settled = false;
    if (this.el.ask) this.el.ask.hidden = true;
    this.askChoices(true);
    if (was && this.state) this.setState(this.state);
  };

  Talk.prototype.askChoices = function (three) {
    if (!this.el.askSend) return;
    this.el.askSend.disabled = false;
    this.el.askSend.textContent = three ? 'Send them' : 'Close';
    this.el.askDiscard.hidden = !three;
    this.el.askKeep.hidden = !three;
    this.el.askText.textContent = three ? 'You have words waiting.' : 'Your words were already sent.';
  };

  Talk.prototype.keepTalking = function () {
    this.send({ type: 'think_resume' });
    this.hideAsk();
  };

  // ---- keys ------------------------------------------------------------------

  Talk.prototype.onKeyDown = function (event) {
    if (event.code === 'Space') this.spaceDown = true;
    if (isTalkKey(event)) {
      event.preventDefault();
      if (event.repeat) return;
      var embed = document.documentElement.getAttribute('data-tessaline-embed') === '1';
      var shell = window.MorvaneShellReceiver;
      if (!embed && shell && typeof shell.sendTalkKey === 'function') {
        shell.sendTalkKey(event);
        return;
      }
      if (this.panel.hidden) this.open();
      else this.requestClose();
      return;
    }
    if (event.key !== 'Escape' || this.panel.hidden) return;
    if (this.asking) {
      event.preventDefault();
      if (this.settled) this.close();
      else this.keepTalking();
      return;
    }
    var a = this.attempt;
    if (a && a.speaking) {
      event.preventDefault();
      this.stop();
    }
  };

  Talk.prototype.onTyping = function (event) {
    var target = event.target;
    if (!event.isTrusted || !this.attempt || this.panel.hidden || !target || this.panel.contains(target)) return;
    var tag = target.tagName;
    if (tag !== 'TEXTAREA' && tag !== 'INPUT' && !target.isContentEditable) return;
    var now = performance.now();
    if (now - this.lastTyping < TYPING_EVERY_MS) return;
    if (this.send({ type: 'typing' })) this.lastTyping = now;
  };

  // ---- the microphone ------------------------------------------------------------

  Talk.prototype.onFrame = function (a, frame) {
    if (this.attempt !== a) return;
    var ms = frame.byteLength / 2 / 16;
    var ws = a.socket;
    var open = ws && ws.readyState === WebSocket.OPEN;
    if (this.asking) {
      if (open) {
        ws.send(new ArrayBuffer(frame.byteLength));
        a.sent = (a.sent || 0) + 1;
      }
      if (this.el.meter) this.el.meter.style.width = '0%';
      this.drawBar(0);
      return;
    }
    if (open) {
      ws.send(frame);
      if (!a.sent) a.sentFrom = a.cap.currentTime;
      a.sent = (a.sent || 0) + 1;
    }
    var level = levelOf(frame);
    if (this.el.meter) this.el.meter.style.width = Math.min(100, Math.round(level * 400)) + '%';
    this.drawBar(level);
    this.bargeWatch(a, level, ms);
    this.speechReport(a, level, ms);
  };

  Talk.prototype.drawBar = function (level) {
    this.bars.push(level > 0 ? Math.max(0.08, Math.min(1, Math.sqrt(level) * 1.6)) : 0.08);
    if (this.bars.length > WAVE_BARS) this.bars.splice(0, this.bars.length - WAVE_BARS);
    var now = performance.now();
    if (level !== 0 && now - this.lastDraw < 60) return;
    this.lastDraw = now;
    if (!this.el.wave) return;
    var cells = this.el.wave.children;
    var offset = cells.length - this.bars.length;
    for (var i = 0; i < cells.length; i++) {
      var h = i >= offset ? this.bars[i - offset] : 0.08;
      cells[i].style.height = Math.round(h * 100) + '%';
    }
  };

  Talk.prototype.bargeWatch = function (a, level, ms) {
    if (!a.barge || !a.aec || !a.speaking || a.ducked) {
      a.loudMs = 0;
      return;
    }
    if (level >= SPEECH_LEVEL) a.loudMs = (a.loudMs || 0) + ms;
    else a.loudMs = 0;
    if (a.loudMs < BARGE_MS) return;
    a.loudMs = 0;
    var self = this;
    this.duck(a);
    a.duckTimer = setTimeout(function () {
      if (self.attempt === a) self.unduck(a);
    }, DUCK_CONFIRM_MS);
  };

  Talk.prototype.speechReport = function (a, level, ms) {
    var now = performance.now();
    var old = now - (a.reportAt || 0) >= REPORT_EVERY_MS;
    if (level >= SPEECH_LEVEL) {
      a.quietMs = 0;
      if (a.report !== 'speech' || old) {
        if (this.send({ type: 'speech_activity', speaking: true })) {
          a.report = 'speech';
          a.reportAt = now;
        }
      }
      return;
    }
    a.quietMs = (a.quietMs || 0) + ms;
    if (a.quietMs < QUIET_MS) return;
    if (a.report !== 'quiet' || old) {
      if (this.send({ type: 'speech_activity', speaking: false, quiet_ms: Math.round(a.quietMs) })) {
        a.report = 'quiet';
        a.reportAt = now;
      }
    }
  };

  // The microphone is muted while the agent speaks, unless the person may
  // talk over it (barge-in allowed and the echo canceller hearing the reply).
  Talk.prototype.updateMute = function (a) {
    var mute = !!a.speaking && !(a.barge && a.aec);
    if (a.node && a.muted !== mute) {
      a.muted = mute;
      a.node.port.postMessage({ mute: mute });
    }
  };

  // ---- playback --------------------------------------------------------------

  Talk.prototype.onSound = function (a, data) {
    var bytes = new Uint8Array(data);
    if (a.carry !== null) {
      var joined = new Uint8Array(bytes.length + 1);
      joined[0] = a.carry;
      joined.set(bytes, 1);
      bytes = joined;
      a.carry = null;
    }
    if (bytes.length % 2 === 1) {
      a.carry = bytes[bytes.length - 1];
      bytes = bytes.subarray(0, bytes.length - 1);
    }
    if (!a.playing || a.barrier !== null || !bytes.length || !a.play) return;
    var view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    var n = bytes.length / 2;
    var buffer = a.play.createBuffer(1, n, a.rate);
    var channel = buffer.getChannelData(0);
    for (var i = 0; i < n; i++) channel[i] = view.getInt16(i * 2, true) / 32768;
    var source = a.play.createBufferSource();
    source.buffer = buffer;
    source.connect(a.out);
    var start = Math.max(a.nextTime, a.play.currentTime + 0.03);
    source.start(start);
    a.nextTime = start + buffer.duration;
    var utterance = a.utterance;
    a.sources.push(source);
    a.queued += 1;
    a.pending[utterance] = (a.pending[utterance] || 0) + 1;
    this.panel.setAttribute('data-queued', String(a.queued));
    var self = this;
    source.onended = function () {
      var at = a.sources.indexOf(source);
      if (at < 0) return; // flushed
      a.sources.splice(at, 1);
      a.queued -= 1;
      a.pending[utterance] -= 1;
      self.panel.setAttribute('data-queued', String(a.queued));
      self.played(a, utterance);
    };
  };

  Talk.prototype.played = function (a, utterance) {
    if (this.attempt !== a) return;
    if (a.ended[utterance] && !a.pending[utterance]) {
      delete a.ended[utterance];
      delete a.pending[utterance];
      this.send({ type: 'clip_done', utterance: utterance });
    }
    if (a.queued === 0 && a.lastEnded === a.utterance && a.speaking) {
      a.speaking = false;
      this.updateMute(a);
      this.send({ type: 'playback_done', utterance: a.utterance });
    }
  };

  Talk.prototype.flush = function (a) {
    var sources = a.sources || [];
    a.sources = [];
    sources.forEach(function (source) {
      try {
        source.onended = null;
        source.stop();
      } catch (err) {
        /* not started */
      }
    });
    a.queued = 0;
    a.pending = {};
    a.ended = {};
    a.nextTime = 0;
    this.panel.setAttribute('data-queued', '0');
  };

  // Playback ends on the page: nothing more plays until the next
  // audio_begin; the loopback is muted and the microphone unmuted.
  Talk.prototype.endPlayback = function (a) {
    this.flush(a);
    a.playing = false;
    a.speaking = false;
    if (a.out) a.out.gain.value = 0;
    this.unduck(a);
    this.updateMute(a);
  };

  Talk.prototype.duck = function (a) {
    a.ducked = true;
    if (a.play && a.play.state === 'running') a.play.suspend().catch(function () {});
    this.panel.setAttribute('data-ducked', '');
  };

  Talk.prototype.unduck = function (a) {
    clearTimeout(a.duckTimer);
    a.duckTimer = null;
    if (!a.ducked) return;
    a.ducked = false;
    if (a.play && a.play.state === 'suspended') a.play.resume().catch(function () {});
    this.panel.removeAttribute('data-ducked');
    a.unducks = (a.unducks || 0) + 1;
  };

  Talk.prototype.stop = function () {
    var a = this.attempt;
    if (!a) return;
    if (this.socketOpen()) {
      a.stopSeq += 1;
      a.barrier = a.stopSeq;
      this.send({ type: 'stop', id: a.barrier });
    }
    this.endPlayback(a);
  };

  // ---- messages from the machine ----------------------------------------------------

  Talk.prototype.onText = function (a, text) {
    var m;
    try {
      m = JSON.parse(text);
    } catch (err) {
      return;
    }
    if (!m || typeof m !== 'object' || typeof m.type !== 'string') return;
    var handler = HANDLERS[m.type];
    if (handler) handler.call(this, a, m);
  };

  function str(value) {
    return typeof value === 'string' ? value : value == null ? '' : String(value);
  }

  var HANDLERS = {
    ready: function (a, m) {
      if (a.ready) return;
      a.ready = true;
      var rate = Number(m.sample_rate);
      a.rate = rate > 0 && isFinite(rate) ? rate : PLAYBACK_RATE;
      a.barge = m.barge_in === true;
      this.send({ type: 'aec', active: !!a.aec });
      this.fillVoices(Array.isArray(m.voices) ? m.voices : [], str(m.current_voice));
      this.retryShown();
    },
    voice: function (a, m) {
      if (this.el.voice && m.voice != null) {
        this.el.voice.value = str(m.voice);
        this.el.voice.dispatchEvent(new Event('cset:sync'));
        this.voiceHint();
      }
      if (m.by !== 'claude' && m.name) this.note('Voice: ' + str(m.name) + '.');
    },
    state: function (a, m) {
      this.setState(str(m.state) || 'off');
    },
    transcript: function (a, m) {
      if (!this.el.live) return;
      this.el.live.textContent = str(m.text);
      if (m.final) this.el.live.setAttribute('data-final', '');
      else this.el.live.removeAttribute('data-final');
      this.showHeld(this.heldWords, this.heldState, this.heldDue);
    },
    spoken: function (a, m) {
      if (this.el.said) this.el.said.textContent = (m.kind === 'narration' ? '\u2026 ' : '') + str(m.text);
    },
    activity: function (a, m) {
      this.note("I'm using " + str(m.tool) + '.');
    },
    duck: function (a) {
      clearTimeout(a.duckTimer);
      a.duckTimer = null;
      this.duck(a);
    },
    unduck: function (a) {
      this.unduck(a);
    },
    barge_in: function (a) {
      this.endPlayback(a);
      this.panel.setAttribute('data-barged', String(Date.now()));
    },
    audio_begin: function (a, m) {
      a.utterance = m.utterance;
      a.playing = a.barrier === null;
      if (!a.playing) return;
      a.speaking = true;
      if (a.out) a.out.gain.value = 1;
      this.updateMute(a);
    },
    audio_end: function (a, m) {
      a.ended[m.utterance] = true;
      a.lastEnded = m.utterance;
      this.played(a, m.utterance);
    },
    audio_reset: function (a, m) {
      if (a.barrier !== null && m.stop === a.barrier) a.barrier = null;
      this.flush(a);
      a.speaking = false;
      this.updateMute(a);
    },
    latency: function (a, m) {
      var s = (Number(m.first_audio_ms) / 1000).toFixed(1);
      if (this.el.latency) {
        this.el.latency.textContent = m.kind === 'reply' ? 'Reply after ' + s + ' s' : 'First sound after ' + s + ' s';
      }
    },
    turn_done: function () {
      if (this.el.said) this.el.said.textContent = '';
      this.note('');
    },
    notice: function (a, m) {
      this.note(str(m.message) + (m.details ? ' ' + str(m.details) : ''));
    },
    think_mode: function (a, m) {
      this.thinkOn = m.on === true;
      this.panel.setAttribute('data-think', this.thinkOn ? 'on' : 'off');
      if (this.el.think) this.el.think.setAttribute('aria-pressed', this.thinkOn ? 'true' : 'false');
      if (this.thinkOn) {
        var ms = Number(m.silence_ms) > 0 ? Number(m.silence_ms) : 10000;
        var n = Math.max(1, Math.round(ms / 1000));
        this.note('I answer after ' + n + " seconds of quiet, or when you say 'over'.");
      } else {
        this.note('');
      }
    },
    think: function (a, m) {
      var words = str(m.held);
      var due = Number(m.send_in_ms) >= 0 && m.send_in_ms != null ? performance.now() + Number(m.send_in_ms) : null;
      if (this.asking) {
        if (!words && this.heldWords) {
          this.settled = true;
          this.askChoices(false);
        } else if (words && this.settled) {
          this.settled = false;
          this.askChoices(true);
        }
      }
      this.showHeld(words, str(m.state), due);
    },
    held_sent: function () {
      this.heldWords = '';
      if (this.asking) this.close();
    },
    held_failed: function (a, m) {
      if (!this.asking) return;
      this.el.askSend.disabled = false;
      this.el.askSend.textContent = 'Send them';
      this.el.askText.textContent = str(m.reason) || 'Your words could not be sent, so they are still here.';
    },
    held_dropped: function (a, m) {
      this.giveBack(
        str(m.text),
        str(m.message) || 'Talk closed. Your held words are in the message box: press Type to see them.',
      );
    },
    unsent: function (a, m) {
      this.giveBack(str(m.text), 'That wasn\u2019t sent. What you said is in the message box: press Type to see it.');
    },
    ignored_low_confidence: function (a, m) {
      this.note(str(m.message) || "Didn't catch that. Say it again?");
    },
    ignored_while_speaking: function (a, m) {
      this.note(str(m.message) || "I didn't catch that while I was talking. Say it again?");
    },
    error: function (a, m) {
      this.errorFromMachine = true;
      this.showError(str(m.message) || 'Talk ran into a problem.', str(m.code) + ': ' + str(m.details));
    },
  };

  Talk.prototype.fillVoices = function (voices, current) {
    var select = this.el.voice;
    if (!select || !voices.length) return;
    select.textContent = '';
    var chosen = null;
    voices.forEach(function (v) {
      if (!v || typeof v !== 'object') return;
      var option = document.createElement('option');
      var key = str(v.key);
      option.value = key;
      var text = str(v.name) + ' \u00b7 ' + str(v.about) + ' (' + str(v.provider) + ')';
      var desc = str(v.about) + ' \u00b7 ' + str(v.provider);
      if (v.slower) desc += ' \u00b7 starts about half a second later';
      if (v.available === false) {
        text += ' \u2014 not set up';
        desc += ' \u00b7 not set up';
        option.disabled = true;
      }
      option.textContent = text;
      option.setAttribute('data-name', str(v.name));
      option.setAttribute('data-desc', desc);
      if (v.slower) option.setAttribute('data-slower', '');
      select.appendChild(option);
      if (key === current) chosen = key;
    });
    if (!select.options.length) return;
    select.value = chosen !== null ? chosen : select.options[0].value;
    if (this.el.voiceRow) this.el.voiceRow.hidden = false;
    this.voiceHint();
    select.dispatchEvent(new Event('cset:sync'));
  };

  Talk.prototype.voiceHint = function () {
    var select = this.el.voice;
    if (!select || !this.el.hint) return;
    var option = select.options[select.selectedIndex];
    this.el.hint.textContent = option && option.hasAttribute('data-slower') ? 'Starts about half a second later.' : '';
  };

  // The held words on the lane, refreshed every half second while counting.
  Talk.prototype.showHeld = function (words, state, due) {
    var self = this;
    this.heldWords = words;
    this.heldState = state;
    this.heldDue = due;
    clearTimeout(this.heldTimer);
    this.heldTimer = null;
    if (!this.el.held) return;
    if (!words) {
      this.el.held.hidden = true;
      this.el.heldText.textContent = '';
      return;
    }
    var when;
    if (state === 'due') when = 'sending now';
    else if (state === 'waiting_for_claude') when = 'waiting for me to finish';
    else if (due !== null && due !== undefined) {
      when = 'sends in ' + Math.max(0, Math.ceil((due - performance.now()) / 1000)) + ' s';
      this.heldTimer = setTimeout(function () {
        self.showHeld(self.heldWords, self.heldState, self.heldDue);
      }, 500);
    } else when = 'waiting while you speak';
    if (state === 'gathering' && this.thinkOn) when += ', or say \u201cover\u201d';
    var heard = this.el.live ? this.el.live.textContent : '';
    this.el.heldText.textContent =
      heard === words ? 'Holding \u2014 ' + when + '.' : 'Holding: \u201c' + words + '\u201d \u2014 ' + when + '.';
    this.el.held.hidden = false;
  };

  // Words that could not be sent go back into the message box.
  Talk.prototype.giveBack = function (text, message) {
    var input = document.getElementById('composer-input');
    if (text && input) {
      input.value = input.value ? input.value.replace(/\s+$/, '') + '\n\n' + text : text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      this.note(message);
      return;
    }
    this.note(message);
    if (text) this.showError(message, text);
  };

  // ---- the lease ---------------------------------------------------------------

  Talk.prototype.onRevoked = function (info) {
    var lease = this.lease;
    this.dropAttempt();
    this.hideAsk();
    this.lease = lease; // kept for a later resume
    this.showPanel();
    var reason = info && info.reason === 'stopped' ? 'stopped' : 'taken';
    var by = (info && info.by) || '';
    this.setState('paused');
    this.panel.setAttribute('data-paused', reason);
    var line;
    if (reason === 'stopped') line = 'Microphone stopped from the desktop.';
    else if (by && by !== 'another tab') line = by + ' took the microphone.';
    else line = 'Another session took the microphone.';
    if (this.el.pausedText) this.el.pausedText.textContent = line;
    if (this.el.paused) this.el.paused.hidden = false;
    if (this.el.takeback) {
      this.el.takeback.textContent = reason === 'stopped' ? 'Turn it back on' : 'Take it back';
      this.el.takeback.hidden = false;
    }
  };

  Talk.prototype.clearPaused = function () {
    this.panel.removeAttribute('data-paused');
    if (this.el.paused) this.el.paused.hidden = true;
    if (this.el.pausedText) this.el.pausedText.textContent = '';
    if (this.el.takeback) this.el.takeback.hidden = true;
  };

  Talk.prototype.onServerHealth = function (report) {
    if (!report || report.state !== 'no_comms_key' || this.noticeShown) return;
    var meta = document.querySelector('meta[name="morvane-mic-server"]');
    if (!meta || meta.getAttribute('content') !== apiRoot() + '/api/mic') return;
    this.noticeShown = true;
    this.note(NO_COMMS_KEY);
  };

  // ---- the page's globals ------------------------------------------------------------

  window.morvaneTalkMount = mount;
  window.morvaneTalkSay = function (text) {
    return !!mounted && mounted.send({ type: 'say', text: String(text) });
  };
  window.morvaneTalkProbe = function () {
    var t = mounted;
    if (!t) return null;
    var a = t.attempt;
    var ws = a && a.socket;
    var socket = ws ? ['connecting', 'open', 'closing', 'closed'][ws.readyState] : 'none';
    return {
      state: t.panel.getAttribute('data-state'),
      paused: t.panel.getAttribute('data-paused'),
      tracks: a && a.stream ? a.stream.getTracks().map(function (track) { return track.readyState; }) : [],
      socket: socket,
      playing: !!(a && a.queued > 0 && !a.ducked),
      speaking: !!(a && a.speaking),
      muted: !!(a && a.muted),
      barrier: a ? a.barrier : null,
      aec: t.panel.getAttribute('data-aec'),
      asking: t.asking,
      // Times the reply went on after a pause for the person's speech.
      unducks: a ? a.unducks || 0 : 0,
      // Frames sent, and the capture context's time since the first of
      // them: 50 a second.
      sent: a ? a.sent || 0 : 0,
      captured: a && a.cap && a.sent ? a.cap.currentTime - a.sentFrom : 0,
    };
  };

  mount();
})();
