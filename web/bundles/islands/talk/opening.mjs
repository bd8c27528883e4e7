// Opening Talk: the lease, the microphone, the audio contexts and the
// socket of one attempt; a newer attempt makes an older one stale.
import { socketUrl, workletUrl } from './addresses.mjs';
import { CLOSE_DETAIL_TAIL, PLAYBACK_RATE } from './constants.mjs';
import { micProblem, technical } from './helpers.mjs';

// The missing lease service is said once a page.
var leaseWarned = false;

function open() {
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
}

function startAudio(a) {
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
}

// The reply plays through a pair of peer connections into an audio
// element, so that the browser's echo canceller hears it; answers whether
// that path delivered its sound within 3 seconds.
function echoPath(a) {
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
}

function openSocket(a) {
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
}

function onSocketClosed(a, code, reason) {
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
}

function send(message) {
  var a = this.attempt;
  var ws = a && a.socket;
  if (!ws || ws.readyState !== WebSocket.OPEN) return false;
  ws.send(JSON.stringify(message));
  return true;
}

// The methods of a Talk this module holds.
export function install(proto) {
  proto.open = open;
  proto.startAudio = startAudio;
  proto.echoPath = echoPath;
  proto.openSocket = openSocket;
  proto.onSocketClosed = onSocketClosed;
  proto.send = send;
}
