// The question asked when Talk closes with words held.
function showAsk() {
  this.asking = true;
  this.settled = false;
  this.askChoices(true);
  if (this.el.ask) this.el.ask.hidden = false;
  this.setState(this.state || 'listening');
}

function hideAsk() {
  var was = this.asking;
  this.asking = false;
  this.settled = false;
  if (this.el.ask) this.el.ask.hidden = true;
  this.askChoices(true);
  if (was && this.state) this.setState(this.state);
}

function askChoices(three) {
  if (!this.el.askSend) return;
  this.el.askSend.disabled = false;
  this.el.askSend.textContent = three ? 'Send them' : 'Close';
  this.el.askDiscard.hidden = !three;
  this.el.askKeep.hidden = !three;
  this.el.askText.textContent = three ? 'You have words waiting.' : 'Your words were already sent.';
}

function keepTalking() {
  this.send({ type: 'think_resume' });
  this.hideAsk();
}

// The methods of a Talk this module holds.
export function install(proto) {
  proto.showAsk = showAsk;
  proto.hideAsk = hideAsk;
  proto.askChoices = askChoices;
  proto.keepTalking = keepTalking;
}
