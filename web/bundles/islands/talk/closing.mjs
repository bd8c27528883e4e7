// Closing Talk: held words ask first; the lease, the socket, the audio and
// the microphone go.
// Type, the Talk button, the shortcut: held words ask first.
function requestClose() {
  if (this.asking) return;
  if (this.heldWords && this.socketOpen() && !this.asking) {
    this.showAsk();
    this.send({ type: 'think_pause' });
    this.moveFocus(this.el.askSend);
    return;
  }
  this.close();
}

function socketOpen() {
  var a = this.attempt;
  return !!(a && a.socket && a.socket.readyState === WebSocket.OPEN);
}

// Closes Talk: the lease, the socket, the audio and the microphone go.
// `dropped` keeps the panel (a problem is shown in it); `leaving` is the
// page going away.
function close(options) {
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
}

// Drops the attempt: its socket closes and what it made stops (on close,
// on a revoked lease, and for one still opening that a newer replaces).
function dropAttempt() {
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
}

function releaseLease() {
  if (this.lease) {
    try {
      this.lease.release();
    } catch (err) {
      /* released */
    }
  }
  this.lease = null;
}

// Stops what an attempt made: tracks, contexts, peer connections, timers.
function teardown(a) {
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
}

// The methods of a Talk this module holds.
export function install(proto) {
  proto.requestClose = requestClose;
  proto.socketOpen = socketOpen;
  proto.close = close;
  proto.dropAttempt = dropAttempt;
  proto.releaseLease = releaseLease;
  proto.teardown = teardown;
}
