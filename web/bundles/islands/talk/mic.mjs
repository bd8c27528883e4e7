// The microphone's frames: sent, measured, and heard as speech.
import { BARGE_MS, DUCK_CONFIRM_MS, QUIET_MS, REPORT_EVERY_MS, SPEECH_LEVEL, WAVE_BARS } from './constants.mjs';
import { levelOf } from './helpers.mjs';

function onFrame(a, frame) {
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
}

function drawBar(level) {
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
}

export function bargeWatch(a, level, ms) {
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
}

export function speechReport(a, level, ms) {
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
}

// The microphone is muted while the agent speaks, unless the person may
// talk over it (barge-in allowed and the echo canceller hearing the reply).
export function updateMute(a) {
  var mute = !!a.speaking && !(a.barge && a.aec);
  if (a.node && a.muted !== mute) {
    a.muted = mute;
    a.node.port.postMessage({ mute: mute });
  }
}

// The methods of a Talk this module holds.
export function install(proto) {
  proto.onFrame = onFrame;
  proto.drawBar = drawBar;
  proto.bargeWatch = bargeWatch;
  proto.speechReport = speechReport;
  proto.updateMute = updateMute;
}
