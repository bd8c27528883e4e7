// Which changes of the turn list are the notes script's own and draw
// nothing again (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { ownRecord } from './reconcile.mjs';

const element = (attrs = [], inOwn = false) => ({
  nodeType: 1,
  closest: () => (inOwn ? {} : null),
  hasAttribute: (a) => attrs.includes(a),
});
const textNode = (parent) => ({ nodeType: 3, parentElement: parent });

test('the script\'s own changes are told apart from the page\'s', () => {
  const cases = [
    ['inside a drawn note', { type: 'characterData', target: textNode(element([], true)) }, true],
    ['a text changed in a reply', { type: 'characterData', target: textNode(element()) }, false],
    ['a mark added', { type: 'childList', target: element(), addedNodes: [element(['data-reply-note'])], removedNodes: [] }, true],
    ['the tray button and a note removed', {
      type: 'childList', target: element(),
      addedNodes: [element(['data-reply-note-ui'])], removedNodes: [element(['data-reply-note'])],
    }, true],
    ['a row of the stream added', { type: 'childList', target: element(), addedNodes: [element(['data-seq'])], removedNodes: [] }, false],
    ['a text split while marking', { type: 'childList', target: element(), addedNodes: [textNode(element())], removedNodes: [] }, false],
    ['one of each', {
      type: 'childList', target: element(),
      addedNodes: [element(['data-reply-note']), element()], removedNodes: [],
    }, false],
    ['nothing added or removed', { type: 'childList', target: element(), addedNodes: [], removedNodes: [] }, false],
  ];
  for (const [name, record, want] of cases) assert.equal(ownRecord(record), want, name);
});
