// The panel's words: its state, notes, errors, focus and the lane.
import { LABELS } from './constants.mjs';

function setState(state) {
  var word = this.asking ? 'Paused while you decide' : LABELS[state] || state;
  this.state = state;
  this.panel.setAttribute('data-state', state);
  if (this.el.open) this.el.open.setAttribute('data-state', state);
  if (this.el.stop) this.el.stop.setAttribute('data-state', state);
  if (this.el.state) this.el.state.textContent = word;
}

function note(text) {
  if (!this.el.note) return;
  this.el.note.textContent = text || '';
  this.el.note.hidden = !text;
  this.laneShown();
}

function laneShown() {
  if (!this.el.lane) return;
  var open = !this.panel.hidden || (this.el.note && !this.el.note.hidden);
  if (open) this.el.lane.setAttribute('data-open', '');
  else this.el.lane.removeAttribute('data-open');
}

function showError(human, detail) {
  if (!this.el.error) return;
  this.el.errorHuman.textContent = human;
  this.el.errorDetail.textContent = detail || '';
  this.el.error.hidden = false;
  this.retryShown();
}

function hideError() {
  if (!this.el.error) return;
  this.el.error.hidden = true;
  this.el.errorHuman.textContent = '';
  this.el.errorDetail.textContent = '';
  this.errorFromMachine = false;
}

// "Try again" only once the socket is neither open nor opening.
function retryShown() {
  if (this.el.retry) this.el.retry.hidden = this.socketBusy();
}

function socketBusy() {
  var a = this.attempt;
  var ws = a && a.socket;
  return !!ws && (ws.readyState === WebSocket.CONNECTING || ws.readyState === WebSocket.OPEN);
}

function moveFocus(target) {
  if (!target) return;
  var go = function () {
    try {
      target.focus();
    } catch (err) {
      /* gone */
    }
  };
  // A Space held down would press whatever takes focus on its key-up.
  if (this.spaceDown) this.pendingFocus = go;
  else go();
}

function showPanel() {
  this.panel.hidden = false;
  if (this.box) this.box.classList.add('talk-on');
  if (this.el.open) this.el.open.setAttribute('aria-pressed', 'true');
  this.laneShown();
}

function hidePanel() {
  this.panel.hidden = true;
  if (this.box) this.box.classList.remove('talk-on');
  if (this.el.open) this.el.open.setAttribute('aria-pressed', 'false');
  this.laneShown();
}

function resetLane() {
  if (this.el.said) this.el.said.textContent = '';
  if (this.el.live) {
    this.el.live.textContent = this.liveIdle;
    this.el.live.removeAttribute('data-final');
  }
  this.showHeld('', null, null);
  if (this.el.latency) this.el.latency.textContent = '';
}

// The methods of a Talk this module holds.
export function install(proto) {
  proto.setState = setState;
  proto.note = note;
  proto.laneShown = laneShown;
  proto.showError = showError;
  proto.hideError = hideError;
  proto.retryShown = retryShown;
  proto.socketBusy = socketBusy;
  proto.moveFocus = moveFocus;
  proto.showPanel = showPanel;
  proto.hidePanel = hidePanel;
  proto.resetLane = resetLane;
}
