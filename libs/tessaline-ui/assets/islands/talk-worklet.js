// Talk's microphone capture on the audio thread (processor "talk-capture"):
// the context's samples, averaged down to 16 kHz, leave as 640-byte frames
// of 320 signed 16-bit little-endian samples. The page's {mute: bool}
// message switches muting; a muted processor writes zeros. The resampler is
// plain code so that it can be checked outside a browser.
(function () {
  'use strict';

  var TARGET_RATE = 16000;
  var FRAME_SAMPLES = 320;

  // Averages `rate` samples per second down to 16 000: each input sample is
  // summed, and each time the position passes the ratio the average of the
  // summed samples becomes one output sample. Every 320 output samples
  // `onFrame` gets one ArrayBuffer of 640 bytes.
  function Resampler(rate, onFrame) {
    this.ratio = rate / TARGET_RATE;
    this.onFrame = onFrame;
    this.position = 0;
    this.sum = 0;
    this.count = 0;
    this.muted = false;
    this.buffer = new ArrayBuffer(FRAME_SAMPLES * 2);
    this.view = new DataView(this.buffer);
    this.filled = 0;
  }

  // One sample in [-1, 1] as a signed 16-bit value: -1 is -32768, 1 is 32767.
  Resampler.toInt16 = function (sample) {
    var s = sample > 1 ? 1 : sample < -1 ? -1 : sample;
    if (!(s === s)) s = 0; // NaN
    return Math.trunc(s < 0 ? s * 32768 : s * 32767);
  };

  Resampler.prototype.emit = function (sample) {
    this.view.setInt16(this.filled * 2, this.muted ? 0 : Resampler.toInt16(sample), true);
    this.filled += 1;
    if (this.filled === FRAME_SAMPLES) {
      var done = this.buffer;
      this.buffer = new ArrayBuffer(FRAME_SAMPLES * 2);
      this.view = new DataView(this.buffer);
      this.filled = 0;
      this.onFrame(done);
    }
  };

  // Takes one block of input samples (any length).
  Resampler.prototype.push = function (input) {
    for (var i = 0; i < input.length; i++) {
      this.sum += input[i];
      this.count += 1;
      this.position += 1;
      if (this.position >= this.ratio) {
        this.position -= this.ratio;
        this.emit(this.sum / this.count);
        this.sum = 0;
        this.count = 0;
      }
    }
  };

  if (typeof registerProcessor === 'function' && typeof AudioWorkletProcessor === 'function') {
    class TalkCapture extends AudioWorkletProcessor {
      constructor() {
        super();
        var port = this.port;
        this.resampler = new Resampler(sampleRate, function (frame) {
          port.postMessage(frame, [frame]);
        });
        var resampler = this.resampler;
        port.onmessage = function (event) {
          if (event.data && typeof event.data.mute === 'boolean') resampler.muted = event.data.mute;
        };
      }
      process(inputs) {
        var input = inputs[0];
        if (input && input[0]) this.resampler.push(input[0]);
        return true;
      }
    }
    registerProcessor('talk-capture', TalkCapture);
  }

  if (typeof module === 'object' && module && module.exports) {
    module.exports = { Resampler: Resampler, TARGET_RATE: TARGET_RATE, FRAME_SAMPLES: FRAME_SAMPLES };
  }
})();
