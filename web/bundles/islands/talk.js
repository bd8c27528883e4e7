// Talk, built into islands/talk.js: the person speaks to a session's agent
// and hears the start of its reply. The microphone leaves as 16 kHz frames (islands/talk-worklet.js)
// on a WebSocket to the web host's Talk relay; the machine answers with
// JSON messages and its reply's sound. One attempt at a time owns the
// microphone, the audio contexts and the socket; a newer attempt makes an
// older one stale, and a stale one lets go of what it made.
//
// Globals: morvaneTalkMount (mounts Talk on the current pane; a new mount
// drops the previous one's listeners), morvaneTalkSay and morvaneTalkProbe
// (test hooks).
//
// The modules (islands/talk/): one Talk on a pane (talk.mjs), with its
// methods by concern: the panel's words (panel.mjs), opening (opening.mjs),
// closing (closing.mjs), the close question (ask.mjs), keys (keys.mjs), the
// microphone (mic.mjs), playback (playback.mjs), the machine's messages
// (lane.mjs, handlers.mjs) and the lease (lease.mjs); the addresses, small
// rules and limits they share (addresses.mjs, helpers.mjs, constants.mjs).
// This entry keeps the wiring and the page's globals.
'use strict';

import { install as ask } from './talk/ask.mjs';
import { install as closing } from './talk/closing.mjs';
import { install as keys } from './talk/keys.mjs';
import { install as lane } from './talk/lane.mjs';
import { install as lease } from './talk/lease.mjs';
import { install as mic } from './talk/mic.mjs';
import { install as opening } from './talk/opening.mjs';
import { install as panel } from './talk/panel.mjs';
import { install as playback } from './talk/playback.mjs';
import { Talk } from './talk/talk.mjs';

var mounted = null; // the current mount

function mount() {
  if (mounted) mounted.abort();
  mounted = null;
  var node = document.getElementById('talk-panel');
  if (!node) return;
  mounted = new Talk(node);
}

function start() {
  [panel, opening, closing, ask, keys, mic, playback, lane, lease].forEach(function (install) {
    install(Talk.prototype);
  });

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
}

// Loaded a second time (a pane swap brought its tag again): mount only.
if (typeof window.morvaneTalkMount === 'function') window.morvaneTalkMount();
else start();
