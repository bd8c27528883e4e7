// Playing the reply's sound, and ducking it under the person's speech.

// The whole 16-bit samples of a chunk of the reply's sound (`data`), after
// the byte `carry` left over from the chunk before (null for none), and the
// byte this one leaves over: a sample may be split between two chunks.
export function wholeSamples(carry, data) {
  var bytes = new Uint8Array(data);
  if (carry !== null) {
    var joined = new Uint8Array(bytes.length + 1);
    joined[0] = carry;
    joined.set(bytes, 1);
    bytes = joined;
  }
  var left = null;
  if (bytes.length % 2 === 1) {
    left = bytes[bytes.length - 1];
    bytes = bytes.subarray(0, bytes.length - 1);
  }
  return { bytes: bytes, carry: left };
}
function onSound(a, data) {
  var whole = wholeSamples(a.carry, data);
  var bytes = whole.bytes;
  a.carry = whole.carry;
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
}

function played(a, utterance) {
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
}

function flush(a) {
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
}

// Playback ends on the page: nothing more plays until the next
// audio_begin; the loopback is muted and the microphone unmuted.
function endPlayback(a) {
  this.flush(a);
  a.playing = false;
  a.speaking = false;
  if (a.out) a.out.gain.value = 0;
  this.unduck(a);
  this.updateMute(a);
}

function duck(a) {
  a.ducked = true;
  if (a.play && a.play.state === 'running') a.play.suspend().catch(function () {});
  this.panel.setAttribute('data-ducked', '');
}

function unduck(a) {
  clearTimeout(a.duckTimer);
  a.duckTimer = null;
  if (!a.ducked) return;
  a.ducked = false;
  if (a.play && a.play.state === 'suspended') a.play.resume().catch(function () {});
  this.panel.removeAttribute('data-ducked');
  a.unducks = (a.unducks || 0) + 1;
}

function stop() {
  var a = this.attempt;
  if (!a) return;
  if (this.socketOpen()) {
    a.stopSeq += 1;
    a.barrier = a.stopSeq;
    this.send({ type: 'stop', id: a.barrier });
  }
  this.endPlayback(a);
}

// The methods of a Talk this module holds.
export function install(proto) {
  proto.onSound = onSound;
  proto.played = played;
  proto.flush = flush;
  proto.endPlayback = endPlayback;
  proto.duck = duck;
  proto.unduck = unduck;
  proto.stop = stop;
}
