// The microphone's lease: taken by another tab or stopped from the
// desktop, and the notice of a server without a comms key.
import { apiRoot } from './addresses.mjs';
import { NO_COMMS_KEY } from './constants.mjs';

// Why the lease went (`info` from the lease service) as the paused panel
// says it: stopped from the desktop, or taken by another tab or app.
export function pausedWords(info) {
  var reason = info && info.reason === 'stopped' ? 'stopped' : 'taken';
  var by = (info && info.by) || '';
  var line;
  if (reason === 'stopped') line = 'Microphone stopped from the desktop.';
  else if (by && by !== 'another tab') line = by + ' took the microphone.';
  else line = 'Another session took the microphone.';
  return { reason: reason, line: line, button: reason === 'stopped' ? 'Turn it back on' : 'Take it back' };
}

function onRevoked(info) {
  var lease = this.lease;
  this.dropAttempt();
  this.hideAsk();
  this.lease = lease; // kept for a later resume
  this.showPanel();
  var paused = pausedWords(info);
  this.setState('paused');
  this.panel.setAttribute('data-paused', paused.reason);
  if (this.el.pausedText) this.el.pausedText.textContent = paused.line;
  if (this.el.paused) this.el.paused.hidden = false;
  if (this.el.takeback) {
    this.el.takeback.textContent = paused.button;
    this.el.takeback.hidden = false;
  }
}

function clearPaused() {
  this.panel.removeAttribute('data-paused');
  if (this.el.paused) this.el.paused.hidden = true;
  if (this.el.pausedText) this.el.pausedText.textContent = '';
  if (this.el.takeback) this.el.takeback.hidden = true;
}

function onServerHealth(report) {
  if (!report || report.state !== 'no_comms_key' || this.noticeShown) return;
  var meta = document.querySelector('meta[name="morvane-mic-server"]');
  if (!meta || meta.getAttribute('content') !== apiRoot() + '/api/mic') return;
  this.noticeShown = true;
  this.note(NO_COMMS_KEY);
}

// The methods of a Talk this module holds.
export function install(proto) {
  proto.onRevoked = onRevoked;
  proto.clearPaused = clearPaused;
  proto.onServerHealth = onServerHealth;
}
