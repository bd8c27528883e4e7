// The talk shortcut, Escape, and typing elsewhere on the page.
import { TYPING_EVERY_MS } from './constants.mjs';
import { isTalkKey } from './helpers.mjs';

export function onKeyDown(event) {
  if (event.code === 'Space') this.spaceDown = true;
  if (isTalkKey(event)) {
    event.preventDefault();
    if (event.repeat) return;
    var embed = document.documentElement.getAttribute('data-tessaline-embed') === '1';
    var shell = window.MorvaneShellReceiver;
    if (!embed && shell && typeof shell.sendTalkKey === 'function') {
      shell.sendTalkKey(event);
      return;
    }
    if (this.panel.hidden) this.open();
    else this.requestClose();
    return;
  }
  if (event.key !== 'Escape' || this.panel.hidden) return;
  if (this.asking) {
    event.preventDefault();
    if (this.settled) this.close();
    else this.keepTalking();
    return;
  }
  var a = this.attempt;
  if (a && a.speaking) {
    event.preventDefault();
    this.stop();
  }
}

function onTyping(event) {
  var target = event.target;
  if (!event.isTrusted || !this.attempt || this.panel.hidden || !target || this.panel.contains(target)) return;
  var tag = target.tagName;
  if (tag !== 'TEXTAREA' && tag !== 'INPUT' && !target.isContentEditable) return;
  var now = performance.now();
  if (now - this.lastTyping < TYPING_EVERY_MS) return;
  if (this.send({ type: 'typing' })) this.lastTyping = now;
}

// The methods of a Talk this module holds.
export function install(proto) {
  proto.onKeyDown = onKeyDown;
  proto.onTyping = onTyping;
}
