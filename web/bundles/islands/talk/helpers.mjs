// Talk's small rules: the talk shortcut, a frame's level, the words for a
// microphone that failed and what it said, and text from a message.
export function isTalkKey(event) {
  if (event.code !== 'Space' || !event.shiftKey || event.altKey) return false;
  return event.ctrlKey || event.metaKey;
}

export function levelOf(buffer) {
  var view = new DataView(buffer);
  var n = buffer.byteLength >> 1;
  if (!n) return 0;
  var sum = 0;
  for (var i = 0; i < n; i++) {
    var s = view.getInt16(i * 2, true) / 32768;
    sum += s * s;
  }
  return Math.sqrt(sum / n);
}

export function micProblem(err) {
  var name = (err && err.name) || '';
  if (name === 'Insecure') {
    return 'This page cannot use the microphone. Open Tessaline over https, then try again.';
  }
  if (name === 'NotFoundError' || name === 'OverconstrainedError') {
    return 'Talk could not find a microphone. Connect one, then try again.';
  }
  if (name === 'NotReadableError' || name === 'AbortError') {
    return 'The microphone could not start. Another app may be using it: close that app, then try again.';
  }
  if (window.morvaneMacApp === true) {
    return (
      'Tessaline needs microphone access. Turn on Tessaline in System Settings > Privacy & Security > ' +
      'Microphone, then try again.'
    );
  }
  return 'Talk needs the microphone. Allow it for this site in your browser, then try again.';
}

export function technical(err) {
  if (!err) return '';
  var text = (err.name || 'Error') + (err.message ? ': ' + err.message : '');
  if (err.name === 'Insecure') {
    text = 'navigator.mediaDevices is missing: the page is not a secure context.';
    if (window.morvaneMacApp === true) {
      text += ' This build may lack the microphone usage description or entitlement.';
    }
  }
  return text;
}

export function str(value) {
  return typeof value === 'string' ? value : value == null ? '' : String(value);
}
