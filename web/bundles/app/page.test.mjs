// Addresses under the link base and a plain answer's first paragraph (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { firstParagraph, underBase } from './page.mjs';

test('an address under the link base has one slash between base and path', () => {
  for (const [base, path, want] of [
    ['', 'api/commands', '/api/commands'],
    ['/ui', 'api/commands', '/ui/api/commands'],
    ['/ui/', '/api/commands', '/ui/api/commands'],
    ['/tessalines/m1//', '//keyboard-shortcuts', '/tessalines/m1/keyboard-shortcuts'],
    ['/ui', '', '/ui/'],
    ['/ui', undefined, '/ui/'],
    [null, 'x?a=1', '/x?a=1'],
  ]) {
    assert.equal(underBase(base, path), want, `${base} + ${path}`);
  }
});

test('a plain answer says its first paragraph', () => {
  for (const [text, want] of [
    ['Not saved.', 'Not saved.'],
    ['  Not saved.  \n\nDetails follow', 'Not saved.'],
    ['Line one\nline two\r\n\r\nrest', 'Line one\nline two'],
    ['\n\nafter a blank', ''],
    ['', ''],
    [undefined, ''],
  ]) {
    assert.equal(firstParagraph(text), want, JSON.stringify(text));
  }
});
