// Each node kind's glyph, and the editor's other pictures (the bin of
// Delete run, the wrench of an assistant's tool line), drawn as line icons
// of the pages' own set (a 20 by 20 view, stroked with the text's colour, as
// the pages' `ui-ico`): the characters need fonts a stock system does not
// all have (Decision's fork and the emoji are in none of Debian's default
// fonts), and a missing one leaves a blank. Each picture is a list of
// shapes, each an SVG path and whether it is filled rather than stroked.

const line = (d) => Object.freeze({ d, filled: false });
const solid = (d) => Object.freeze({ d, filled: true });

const ICONS = Object.freeze({
  // ⊳ IO · Source: a bar, then a triangle leaving it.
  '\u22B3': [line('M5 4.5v11'), line('M8.5 5l7 5-7 5z')],
  // ◈ Harness: a diamond holding a smaller solid one.
  '\u25C8': [line('M10 2.8 17.2 10 10 17.2 2.8 10z'), solid('M10 7l3 3-3 3-3-3z')],
  // ✦ Prompt: a four-pointed star.
  '\u2726': [solid('M10 2.5c.7 4.1 3.4 6.8 7.5 7.5-4.1.7-6.8 3.4-7.5 7.5-.7-4.1-3.4-6.8-7.5-7.5 4.1-.7 6.8-3.4 7.5-7.5z')],
  // ❖ Agent: four diamonds around a centre.
  '\u2756': [
    solid('M10 2.5l2.3 2.3L10 7.1 7.7 4.8z'),
    solid('M15.2 7.7l2.3 2.3-2.3 2.3-2.3-2.3z'),
    solid('M10 12.9l2.3 2.3-2.3 2.3-2.3-2.3z'),
    solid('M4.8 7.7 7.1 10l-2.3 2.3L2.5 10z'),
  ],
  // ƒ Transform: the function sign.
  '\u0192': [line('M13.8 4.4c-1.4-1-3.4-.5-3.9 1.3L7.9 14.3c-.5 1.8-2.4 2.3-3.8 1.3'), line('M6.5 8.6h6')],
  // ⋈ Merge: a bow tie, two inputs joined into one.
  '\u22C8': [line('M4 5l12 10V5L4 15z')],
  // ⑂ Decision: a stem that forks in two.
  '\u2442': [line('M10 17v-6.5'), line('M10 10.5 5.5 4'), line('M10 10.5 14.5 4')],
  // ⇶ Router: three ways out to the right.
  '\u21F6': [line('M3 5.5h10M3 10h12M3 14.5h10'), line('M11 3.5l2 2-2 2M13 8l2 2-2 2M11 12.5l2 2-2 2')],
  // ⚖ Judge: a pair of scales.
  '\u2696': [line('M10 3.5v13M6.5 16.5h7M4.5 5.5h11'), line('M4.5 5.5 2.5 10.5a2 2 0 0 0 4 0zM15.5 5.5l-2 5a2 2 0 0 0 4 0z')],
  // ⚑ Race: a flag on its pole.
  '\u2691': [line('M5.5 17V3.5'), solid('M5.5 4h9.5l-2.4 3.5 2.4 3.5H5.5z')],
  // ▣ Subflow: a square holding a solid one.
  '\u25A3': [line('M3.5 3.5h13v13h-13z'), solid('M7 7h6v6H7z')],
  // ✎ Scratchpad: a pencil.
  '\u270E': [line('M4 16l.9-3.8 8.6-8.6 2.9 2.9-8.6 8.6z'), line('M11.7 5.4l2.9 2.9')],
  // ¶ Note: the pilcrow.
  '\u00B6': [line('M9.5 16V4M13 16V4M15 4H8.7a3.4 3.4 0 0 0 0 6.8h.8')],
  // ⊲ IO · Output: a triangle arriving at a bar.
  '\u22B2': [line('M15 4.5v11'), line('M11.5 5l-7 5 7 5z')],
  // • a kind the catalogue lacks.
  '\u2022': [solid('M10 7a3 3 0 1 1 0 6 3 3 0 0 1 0-6z')],
});

// The shapes that draw `glyph`, or null for a character with no icon (it is
// then written as it is).
export function glyphIcon(glyph) {
  return Object.prototype.hasOwnProperty.call(ICONS, glyph) ? ICONS[glyph] : null;
}

// The bin of Delete run.
export const BIN = Object.freeze([line('M4 5.5h12M8 5.5V4h4v1.5'), line('M5.5 5.5l.8 11h7.4l.8-11M8.5 8.5v5M11.5 8.5v5')]);
// The wrench of a tool the assistant used.
export const WRENCH = Object.freeze([
  line('M12.6 3.2a4 4 0 0 0-4.2 5.4L3.6 13.4a1.6 1.6 0 0 0 2.3 2.3l4.8-4.8a4 4 0 0 0 5.4-4.2l-2.4 2.4-2.2-.6-.6-2.2z'),
]);

// The svg element that draws `shapes` (with React's `h`), with the class
// `tfe-ico` (and `extra`), hidden from assistive technology: the control
// around it carries the words.
export function drawIcon(h, shapes, extra = '') {
  return h(
    'svg',
    { className: extra ? `tfe-ico ${extra}` : 'tfe-ico', viewBox: '0 0 20 20', 'aria-hidden': 'true', focusable: 'false' },
    shapes.map((s, i) =>
      h('path', { key: i, d: s.d, fill: s.filled ? 'currentColor' : 'none', stroke: s.filled ? 'none' : 'currentColor' }),
    ),
  );
}
