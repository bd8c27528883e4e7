// The kit as the reply widget kinds read it (node --test): every member a
// kind's script names is there, and so is what the loader copies onto the
// page's object.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';

import kit, { settings } from './kit.mjs';

const ISLANDS = new URL('../../../../libs/tessaline-ui/assets/islands/', import.meta.url);

test('every kit member a kind names is in the kit', () => {
  const kinds = readdirSync(ISLANDS).filter((f) => /^reply-widgets\.[a-z]+\.js$/.test(f));
  assert.ok(kinds.length >= 10, kinds.join(' '));
  const missing = [];
  for (const file of kinds) {
    const source = readFileSync(new URL(file, ISLANDS), 'utf8');
    for (const [, name] of source.matchAll(/\bkit\.([A-Za-z_$][\w$]*)/g)) {
      if (!(name in kit)) missing.push(`${file}: kit.${name}`);
    }
  }
  assert.deepEqual([...new Set(missing)], []);
});

test('the kit\'s members are what the kinds take them for', () => {
  assert.equal(kit.MAX_TEXT, 20000);
  assert.equal(kit.EVENT, 'morvane-reply-action');
  assert.equal(kit.settings, settings);
  assert.equal(settings.appDomain, 'morvane-apps.host');
  for (const [name, value] of Object.entries(kit)) {
    if (!['MAX_TEXT', 'EVENT', 'settings', 'DATA_LINES'].includes(name)) assert.equal(typeof value, 'function', name);
  }
});
