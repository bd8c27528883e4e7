// Talk's words for its states and the limits of its timing and sound.
export var LABELS = {
  listening: 'Listening',
  thinking: 'Thinking',
  speaking: 'Speaking',
  off: 'Off',
  connecting: 'Connecting',
  deaf: 'Not hearing',
  paused: 'Paused',
};
export var SPEECH_LEVEL = 0.02;
export var BARGE_MS = 120;
export var DUCK_CONFIRM_MS = 1500;
export var REPORT_EVERY_MS = 250;
export var QUIET_MS = 300;
export var TYPING_EVERY_MS = 250;
export var WAVE_BARS = 160;
export var PLAYBACK_RATE = 24000;
export var NO_COMMS_KEY = "Other devices can't be told to stop: this tessaline has no comms key.";
export var CLOSE_DETAIL_TAIL = 'A refused sign-in shows as code 1006 before the socket opens.';
