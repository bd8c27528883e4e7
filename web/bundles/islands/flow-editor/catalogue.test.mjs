// The node catalogue, the palette's groups, the kind lookup and the guard
// that keeps non-executing kinds off the palette (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  CATALOGUE,
  EXECUTING_KINDS,
  GROUPS,
  NODE_STATUS_COLOURS,
  RUN_STATUS_COLOURS,
  THEME,
  checkCatalogue,
  kindBySlug,
  kindOf,
  paletteGroups,
  tint,
} from './catalogue.mjs';
import { glyphIcon } from './icons.mjs';

test('fourteen kinds, each wire an executing kind, slugs and wires unique', () => {
  assert.equal(CATALOGUE.length, 14);
  assert.equal(EXECUTING_KINDS.length, 14);
  assert.deepEqual([...CATALOGUE.map((k) => k.wire)].sort(), [...EXECUTING_KINDS].sort());
  assert.equal(new Set(CATALOGUE.map((k) => k.slug)).size, 14);
  assert.doesNotThrow(() => checkCatalogue());
  assert.deepEqual(
    CATALOGUE.map((k) => k.slug),
    ['io-source', 'harness', 'prompt', 'agent', 'transform', 'merge', 'decision', 'router', 'judge', 'race', 'subflow',
      'scratchpad', 'note', 'io-output'],
  );
});

test('entries as the palette shows them', () => {
  const table = [
    ['io-source', 'source', 'IO · Source', '#10b981', 'input', 'Data', '\u22B3'],
    ['decision', 'gate', 'Decision', '#f59e0b', 'decision', 'Control', '\u2442'],
    ['judge', 'judge', 'Judge', '#06b6d4', 'judge', 'Control', '\u2696'],
    ['scratchpad', 'scratchpad', 'Scratchpad', '#6b7280', 'scratch', 'Annotate', '\u270E'],
    ['io-output', 'output', 'IO · Output', '#10b981', 'output', 'Data', '\u22B2'],
  ];
  for (const [slug, wire, label, color, keyPrefix, group, glyph] of table) {
    const k = kindBySlug(slug);
    assert.deepEqual({ wire: k.wire, label: k.label, color: k.color, keyPrefix: k.keyPrefix, group: k.group, glyph: k.glyph },
      { wire, label, color, keyPrefix, group, glyph }, slug);
  }
  assert.equal(kindBySlug('judge').description,
    'Judge N candidates against a rubric \u2014 a real model call picks the winner (best-of-N / arena)');
  assert.equal(kindBySlug('nothing'), null);
});

test('removing a kind from the executing list stops the script with the guard error', () => {
  const fewer = EXECUTING_KINDS.filter((k) => k !== 'gate');
  assert.throws(() => checkCatalogue(CATALOGUE, fewer), {
    message: 'flow palette honesty guard: "decision" maps to non-executing kind "gate"',
  });
});

test('palette groups in their order, kinds in catalogue order', () => {
  const groups = paletteGroups();
  assert.deepEqual(groups.map((g) => g.group), GROUPS);
  assert.deepEqual(GROUPS, ['Model', 'Data', 'Control', 'Structure', 'Annotate']);
  const slugs = Object.fromEntries(groups.map((g) => [g.group, g.kinds.map((k) => k.slug)]));
  assert.deepEqual(slugs, {
    Model: ['harness', 'prompt', 'agent'],
    Data: ['io-source', 'transform', 'merge', 'io-output'],
    Control: ['decision', 'router', 'judge', 'race'],
    Structure: ['subflow'],
    Annotate: ['scratchpad', 'note'],
  });
});

test('a kind is found by its node_type; an unknown one is grey with its raw type', () => {
  assert.equal(kindOf('gate').label, 'Decision');
  assert.equal(kindOf('decision').label, 'decision'); // a slug is no node_type
  const unknown = kindOf('api_call');
  assert.equal(unknown.color, '#6b7280');
  assert.equal(unknown.glyph, '\u2022');
  assert.equal(unknown.label, 'api_call');
});

test('every kind, and the stand-in for an unknown one, draws its glyph as a line icon', () => {
  for (const k of [...CATALOGUE, kindOf('api_call')]) {
    const shapes = glyphIcon(k.glyph);
    assert.ok(Array.isArray(shapes) && shapes.length > 0, `${k.slug} (${k.glyph}) has no icon`);
    for (const s of shapes) assert.match(s.d, /^M[\d. ,-]/, k.slug);
  }
  assert.equal(glyphIcon('?'), null);
});

test('theme tokens fall back to the page defaults; canvas tokens to other tokens', () => {
  assert.equal(THEME.bg, 'var(--vy-bg, oklch(0.972 0.001 4))');
  assert.equal(THEME.onAccent, 'var(--vy-on-accent, #fff)');
  assert.equal(THEME.radiusLg, 'var(--vy-radius-lg, 6px)');
  assert.equal(THEME.canvas, 'var(--flow-canvas, var(--vy-bg, oklch(0.972 0.001 4)))');
  assert.equal(THEME.nodeBorder, 'var(--flow-node-border, var(--vy-border, oklch(0.865 0.0024 4)))');
  assert.ok(THEME.mono.startsWith('var(--vy-font-mono, "JetBrains Mono", '));
  assert.equal(NODE_STATUS_COLOURS.skipped, THEME.textDisabled);
  assert.equal(RUN_STATUS_COLOURS.aborted, THEME.warn);
  assert.equal(tint('#fff', 14), 'color-mix(in oklab, #fff 14%, transparent)');
});
