// The machine's messages, one handler a type, each called on the Talk of
// the attempt the message came on.
import { PLAYBACK_RATE } from './constants.mjs';
import { str } from './helpers.mjs';

export var HANDLERS = {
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
