// The flow editor's fixed vocabulary: the node kinds its palette offers, the
// palette's groups, the theme tokens every panel draws with and the colours
// of run statuses. Pure data and lookups: nothing here touches the page.

// One entry per kind the palette offers, in palette order. `slug` is the
// palette's own id (carried in drag and drop), `wire` the `node_type`
// written into the flow, `keyPrefix` the start of a new node's `node_key`.
export const CATALOGUE = Object.freeze([
  kind('io-source', 'source', 'IO · Source', 'Input variable / source data', '#10b981', 'input', 'Data', '\u22B3'),
  kind(
    'harness',
    'harness',
    'Harness',
    'Open a configured session (harness+model+sandbox) that prompts run against',
    '#0ea5e9',
    'harness',
    'Model',
    '\u25C8',
  ),
  kind('prompt', 'prompt', 'Prompt', 'One-shot prompt to a model (spawns a real session)', '#3b82f6', 'prompt', 'Model', '\u2726'),
  kind('agent', 'agent', 'Agent', 'Full agentic Tessaline session with tools', '#3b82f6', 'agent', 'Model', '\u2756'),
  kind('transform', 'transform', 'Transform', 'Reshape / map data with an expression', '#10b981', 'transform', 'Data', '\u0192'),
  kind('merge', 'merge', 'Merge', 'Join multiple inputs into one payload', '#10b981', 'merge', 'Data', '\u22C8'),
  kind('decision', 'gate', 'Decision', 'Branch on a predicate or LLM judgment', '#f59e0b', 'decision', 'Control', '\u2442'),
  kind(
    'router',
    'router',
    'Router',
    'Route to one of N labelled branches by predicate or agent',
    '#f59e0b',
    'router',
    'Control',
    '\u21F6',
  ),
  kind(
    'judge',
    'judge',
    'Judge',
    'Judge N candidates against a rubric \u2014 a real model call picks the winner (best-of-N / arena)',
    '#06b6d4',
    'judge',
    'Control',
    '\u2696',
  ),
  kind('race', 'race', 'Race', 'First branch to complete wins; others are cancelled', '#f59e0b', 'race', 'Control', '\u2691'),
  kind(
    'subflow',
    'subflow',
    'Subflow',
    "Run a referenced flow; its input becomes the child's input variable",
    '#a855f7',
    'subflow',
    'Structure',
    '\u25A3',
  ),
  kind('scratchpad', 'scratchpad', 'Scratchpad', 'Shared scratch state for the run', '#6b7280', 'scratch', 'Annotate', '\u270E'),
  kind('note', 'note', 'Note', 'Annotation \u2014 no runtime effect on data flow', '#6b7280', 'note', 'Annotate', '\u00B6'),
  kind('io-output', 'output', 'IO · Output', 'Final output collection', '#10b981', 'output', 'Data', '\u22B2'),
]);

function kind(slug, wire, label, description, color, keyPrefix, group, glyph) {
  return Object.freeze({ slug, wire, label, description, color, keyPrefix, group, glyph });
}

// The palette's groups, in the order it shows them.
export const GROUPS = Object.freeze(['Model', 'Data', 'Control', 'Structure', 'Annotate']);

// The `node_type` values the machine runs. The palette offers nothing else.
export const EXECUTING_KINDS = Object.freeze([
  'prompt',
  'agent',
  'source',
  'transform',
  'merge',
  'output',
  'gate',
  'router',
  'note',
  'scratchpad',
  'race',
  'harness',
  'subflow',
  'judge',
]);

// Node types the property panel knows although the palette does not offer them.
export const PANEL_ONLY_KINDS = Object.freeze(['api_call', 'continuation']);

// Stops with an error when a catalogue entry names a kind the machine does
// not run, so that the palette never offers one. Checked when the script loads.
export function checkCatalogue(catalogue = CATALOGUE, executing = EXECUTING_KINDS) {
  for (const entry of catalogue) {
    if (!executing.includes(entry.wire)) {
      throw new Error(`flow palette honesty guard: "${entry.slug}" maps to non-executing kind "${entry.wire}"`);
    }
  }
}

// The palette: each group with its kinds in catalogue order.
export function paletteGroups(catalogue = CATALOGUE) {
  return GROUPS.map((group) => ({ group, kinds: catalogue.filter((entry) => entry.group === group) }));
}

// How a node of this `node_type` is drawn: its catalogue entry, or a grey
// stand-in labelled with the raw type for a kind the catalogue lacks.
export function kindOf(nodeType, catalogue = CATALOGUE) {
  const entry = catalogue.find((e) => e.wire === nodeType);
  if (entry) return entry;
  const raw = String(nodeType ?? '');
  return { slug: raw, wire: raw, label: raw, description: '', color: '#6b7280', keyPrefix: raw, group: null, glyph: '\u2022' };
}

// The palette entry dragged onto the canvas, by its slug.
export function kindBySlug(slug, catalogue = CATALOGUE) {
  return catalogue.find((e) => e.slug === slug) ?? null;
}

// Theme tokens: a page custom property with a fallback each, so the editor
// follows the page's theme.
const SANS = 'system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif';
const MONO_STACK = 'ui-monospace, SFMono-Regular, Menlo, Consolas, "Liberation Mono", monospace';
const TOKEN_TABLE = [
  ['bg', '--vy-bg', 'oklch(0.972 0.001 4)'],
  ['surface', '--vy-surface', 'oklch(0.99 0.0006 4)'],
  ['surfaceHi', '--vy-surface-hi', 'oklch(0.935 0.0016 4)'],
  ['border', '--vy-border', 'oklch(0.865 0.0024 4)'],
  ['borderStrong', '--vy-border-strong', 'oklch(0.72 0.0032 4)'],
  ['borderSubtle', '--vy-border-subtle', 'oklch(0.865 0.0024 4 / 0.5)'],
  ['text', '--vy-text', 'oklch(0.24 0.004 4)'],
  ['textDim', '--vy-text-dim', 'oklch(0.46 0.0056 4)'],
  ['textMuted', '--vy-text-muted', 'oklch(0.5 0.005 4)'],
  ['textDisabled', '--vy-text-disabled', 'oklch(0.68 0.003 4)'],
  ['accent', '--vy-accent', 'oklch(0.435 0.125 4)'],
  ['accentHi', '--vy-accent-hi', 'oklch(0.385 0.125 4)'],
  ['accentBg', '--vy-accent-bg', 'oklch(0.435 0.125 4 / 0.08)'],
  ['onAccent', '--vy-on-accent', '#fff'],
  ['danger', '--vy-danger', 'oklch(0.53 0.19 33)'],
  ['dangerBg', '--vy-danger-bg', 'oklch(0.53 0.19 33 / 0.08)'],
  ['success', '--vy-success', 'oklch(0.5 0.1 152)'],
  ['successBg', '--vy-success-bg', 'oklch(0.5 0.1 152 / 0.1)'],
  ['warn', '--vy-warn', 'oklch(0.55 0.12 85)'],
  ['warnBg', '--vy-warn-bg', 'oklch(0.55 0.12 85 / 0.11)'],
  ['info', '--vy-info', 'oklch(0.5 0.1 240)'],
  ['infoBg', '--vy-info-bg', 'oklch(0.5 0.1 240 / 0.09)'],
  ['shadow', '--vy-shadow', '0 2px 8px oklch(0.2 0.006 4 / 0.1)'],
  ['shadowLg', '--vy-shadow-lg', '0 8px 24px oklch(0.2 0.006 4 / 0.14)'],
  ['font', '--vy-font', SANS],
  ['mono', '--vy-font-mono', `"JetBrains Mono", ${MONO_STACK}`],
  ['radius', '--vy-radius', '3px'],
  ['radiusLg', '--vy-radius-lg', '6px'],
];
const CANVAS_TOKENS = [
  ['canvas', '--flow-canvas', 'bg'],
  ['canvasGrid', '--flow-canvas-grid', 'border'],
  ['node', '--flow-node', 'surface'],
  ['nodeBorder', '--flow-node-border', 'border'],
];

export const THEME = Object.freeze(
  (() => {
    const out = {};
    for (const [name, property, fallback] of TOKEN_TABLE) out[name] = `var(${property}, ${fallback})`;
    for (const [name, property, base] of CANVAS_TOKENS) out[name] = `var(${property}, ${out[base]})`;
    return out;
  })(),
);

// A colour mixed in the oklab space with transparent (or `other`), `percent`
// of it kept: the tints of backgrounds, rings and borders.
export function tint(color, percent, other = 'transparent') {
  return `color-mix(in oklab, ${color} ${percent}%, ${other})`;
}

// Colours of a node's run status and of a whole run's status.
export const NODE_STATUS_COLOURS = Object.freeze({
  pending: THEME.textMuted,
  running: THEME.info,
  completed: THEME.success,
  failed: THEME.danger,
  skipped: THEME.textDisabled,
});
export const RUN_STATUS_COLOURS = Object.freeze({
  queued: THEME.textDim,
  running: THEME.info,
  completed: THEME.success,
  failed: THEME.danger,
  aborted: THEME.warn,
});
