// One Talk mounted on a pane's panel: its elements, its state and its
// listeners, all let go when it is dropped.
export function Talk(panel) {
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
