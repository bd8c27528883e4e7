// The kit as the reply widget kinds see it (`MorvaneReplyWidgets.kit`), and
// as the kit's own tests read it.
import { isSegment, link, ownPath, safeUrl, segment, uuid } from './addresses.mjs';
import { buttonRow, EVENT, formText, readButtons, send } from './buttons.mjs';
import { capLines, diffLines, splitLines } from './lines.mjs';
import { live } from './live.mjs';
import { answerKey, clean, cleanLine, count, cut, el, fail, Failure, MAX_TEXT, plural, text } from './text.mjs';
import { clockWords, dayWords, readClock, readMoment, when } from './times.mjs';
import { allAsViewer, asViewer, DATA_LINES, fetchAsViewer, sendAsViewer, storedFile, viewerBody } from './viewer.mjs';

// Settings of the data kinds: the domain under which the platform's apps
// run (an app answers at https://{app}.{org}.{appDomain}/). A page may
// set them before the kinds draw.
export var settings = { appDomain: 'morvane-apps.host' };

export var kit = {
  MAX_TEXT: MAX_TEXT,
  EVENT: EVENT,
  text: text,
  clean: clean,
  cleanLine: cleanLine,
  cut: cut,
  Failure: Failure,
  fail: fail,
  answerKey: answerKey,
  count: count,
  plural: plural,
  el: el,
  readButtons: readButtons,
  buttonRow: buttonRow,
  send: send,
  formText: formText,
  when: when,
  splitLines: splitLines,
  capLines: capLines,
  diffLines: diffLines,
  safeUrl: safeUrl,
  link: link,
  ownPath: ownPath,
  isSegment: isSegment,
  segment: segment,
  asViewer: asViewer,
  fetchAsViewer: fetchAsViewer,
  sendAsViewer: sendAsViewer,
  // local times of a schedule
  readClock: readClock,
  readMoment: readMoment,
  clockWords: clockWords,
  dayWords: dayWords,
  // the data kinds
  settings: settings,
  storedFile: storedFile,
  DATA_LINES: DATA_LINES,
  viewerBody: viewerBody,
  allAsViewer: allAsViewer,
  uuid: uuid,
  live: live,
};

export default kit;
