// The style audit the page tests share: what is wrong with a page's style,
// run in the page by page.evaluate(audit, { hooks: [...HOOKS], ... }).

// Classes no sheet styles, by design, each a mark that scripts or tests
// read and whose look comes from elsewhere.
export const HOOKS = new Set([
  // The theme script's mark of the dark scheme, which the platform's own sheets read.
  'dark',
  // htmx's marks of a swap under way.
  'htmx-added',
  'htmx-settling',
  'htmx-swapping',
  'htmx-request',
  // A rail row whose memory cache goes cold soon: its "cooling" chip is what
  // shows; the cache script and the tests find the row by it.
  'rail-row--cooling',
  // The session status pill's state words: its dot and label carry the look
  // (the pill's busy dot aside), the page script and the tests read the word.
  'status-pill--starting',
  'status-pill--running',
  'status-pill--sleeping',
  'status-pill--closed',
  'status-pill--observing',
  'status-pill--historical',
  'status-pill--unknown',
  // The message box at rest: the box's own look; the page script swaps it
  // for the executing and asleep marks, which do change it.
  'xkr-composer--ready',
  // A turn's stop in the session's stream: the chat script moves its
  // stopped line into the turn's card; the row keeps the result row's look.
  'event--result-stopped',
  // A reply's settled text block: the reply's own look; the chat script tells
  // it from the notes and the live block, which are drawn apart.
  'chat-reply__text--final',
  // A fenced block's language: the diagram island finds the blocks it draws
  // by it; a block it cannot draw keeps the code block's look.
  'language-mermaid',
  // The hidden input that carries a switch's value: never shown; the switch
  // behaviour finds it by this class.
  'xkr-switch__value',
  // The flow editor's root: the editor's sheet styles it by its
  // data-flow-editor attribute, which also scopes the editor's other rules.
  'tfe',
  // A flow editor edge's verdict: the editor writes its colour on the edge
  // itself, an untyped edge keeps the canvas library's default look, and the
  // editor's tests read the verdict.
  'tfe-edge',
  'tfe-edge--untyped',
  'tfe-edge--compatible',
  'tfe-edge--maybe',
  'tfe-edge--incompatible',
]);

// Drawings made by a third-party library inside the page, whose classes are
// that library's own: the diagram library's SVG carries its style element
// inside the drawing and styles the parts it means to style from there; the
// flow editor's canvas library styles its elements from its sheet (served
// in islands/flow-editor.css) and marks many with classes it only reads
// itself (react-flow__*, xyflow__*, nodrag, source, connectable…). The audit
// leaves their classes to them; inside the canvas the editor's own classes
// (tfe-…) on the cards it draws are still checked.
export const LIBRARY_DRAWINGS = [
  { root: '.mermaid-diagram svg', own: '' },
  { root: '.react-flow', own: 'tfe' },
];

// The browser's own link colours, light and dark.
export const DEFAULT_LINKS = ['rgb(0, 0, 238)', 'rgb(85, 26, 139)', 'rgb(158, 158, 255)', 'rgb(208, 173, 240)'];

// What is wrong with the page's style, one line each (runs in the page).
// With `classesOnly` only the classes without a rule and the sheets that
// cannot be read are told.
export function audit({ hooks, defaultLinks, classesOnly = false, drawings = [] }) {
  const out = [];
  function layoutProblems() {
    const viewport = document.documentElement.clientWidth;
    const label = (el) =>
      el.tagName.toLowerCase() + (el.id ? `#${el.id}` : '') + [...el.classList].map((c) => `.${c}`).join('');
    const shown = (el) => {
      const box = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      return box.width > 0 && box.height > 0 && style.visibility !== 'hidden' && style.display !== 'none';
    };
    if (document.documentElement.scrollWidth > viewport + 1) {
      out.push(`the page scrolls sideways: ${document.documentElement.scrollWidth} px in ${viewport}`);
    }
    for (const el of document.body.querySelectorAll('*')) {
      if (!shown(el)) continue;
      const box = el.getBoundingClientRect();
      if (box.width > viewport + 1) out.push(`wider than the viewport (${Math.round(box.width)} px): ${label(el)}`);
    }
    for (const el of document.querySelectorAll('svg, img')) {
      if (el.parentElement?.closest('svg')) continue;
      if (shown(el)) {
        const box = el.getBoundingClientRect();
        if (box.width > 48 || box.height > 48) {
          out.push(`an icon of ${Math.round(box.width)}×${Math.round(box.height)} px: ${label(el)}`);
        }
      } else if (el.tagName === 'svg') {
        // Not shown now (a closed menu): an icon nothing sizes would take the
        // width of its box once shown.
        const { width, height } = getComputedStyle(el);
        const big = (v) => v === 'auto' || parseFloat(v) > 48;
        if (big(width) || big(height)) out.push(`an icon no rule sizes (${width} × ${height}): ${label(el)}`);
      }
    }
    for (const a of document.querySelectorAll('a[href]')) {
      if (shown(a) && defaultLinks.includes(getComputedStyle(a).color)) out.push(`a link in the browser's colour: ${label(a)}`);
    }
  }
  if (!classesOnly) layoutProblems();
  const ruled = new Set();
  const walk = (rules) => {
    for (const rule of rules) {
      if (rule.selectorText) for (const m of rule.selectorText.matchAll(/\.(-?[_a-zA-Z][\w-]*)/g)) ruled.add(m[1]);
      if (rule.cssRules) walk(rule.cssRules);
    }
  };
  for (const sheet of document.styleSheets) {
    try {
      walk(sheet.cssRules);
    } catch {
      out.push(`a sheet that cannot be read: ${sheet.href}`);
    }
  }
  const unruled = new Set();
  // `drawings` holds the library drawings' roots and the own-class prefix
  // inside each ('' when every class in it is the library's).
  const libraryClass = (el, c) =>
    drawings.some(({ root, own }) => el.closest(root) && !(own && c.startsWith(own)));
  for (const el of document.querySelectorAll('[class]')) {
    for (const c of el.classList) {
      if (!ruled.has(c) && !hooks.includes(c) && !libraryClass(el, c)) unruled.add(c);
    }
  }
  for (const c of [...unruled].sort()) out.push(`a class with no rule: ${c}`);
  return out;
}

// Words of two elements that meet with nothing between them, one line each
// (runs in the page): two pieces of text that sit side by side on one line
// with no space between their letters, or that the page's text (what a
// screen reader and a copy read, `innerText`) joins into one word. Code,
// form controls and library drawings are left out: their pieces meet by
// design.
export function runTogether() {
  const out = [];
  const skip = 'script, style, code, pre, kbd, samp, select, option, textarea, svg, .react-flow, [aria-hidden="true"]';
  const word = /[\p{L}\p{N}%]/u;
  const pieces = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node; (node = walker.nextNode()); ) {
    if (!node.data.trim()) continue;
    const parent = node.parentElement;
    if (!parent || parent.closest(skip)) continue;
    if (!parent.checkVisibility({ visibilityProperty: true, opacityProperty: true })) continue;
    pieces.push(node);
  }
  const charBox = (node, at) => {
    const range = document.createRange();
    range.setStart(node, at);
    range.setEnd(node, at + 1);
    const box = range.getBoundingClientRect();
    return box.width > 0 && box.height > 0 ? box : null;
  };
  const seen = new Set();
  for (let i = 1; i < pieces.length; i++) {
    const a = pieces[i - 1];
    const b = pieces[i];
    if (/\s$/.test(a.data) || /^\s/.test(b.data)) continue;
    const last = a.data.length - 1;
    if (!word.test(a.data[last]) || !word.test(b.data[0])) continue;
    const tail = a.data.split(/\s/).pop();
    const head = b.data.split(/\s/)[0];
    const joined = tail + head;
    const left = charBox(a, last);
    const right = charBox(b, 0);
    let visual = false;
    if (left && right) {
      const overlap = Math.min(left.bottom, right.bottom) - Math.max(left.top, right.top);
      const sameLine = overlap > Math.min(left.height, right.height) / 2;
      visual = sameLine && right.left >= left.left && right.left - left.right < 2;
    }
    const range = document.createRange();
    range.setStartBefore(a);
    range.setEndAfter(b);
    const common = range.commonAncestorContainer;
    const holder = common.nodeType === Node.ELEMENT_NODE ? common : common.parentElement;
    const read = holder.innerText.includes(joined) && !a.data.includes(joined);
    if (!visual && !read) continue;
    const line = `words run together${visual ? '' : ' in the text'}: "${tail}|${head}"`;
    if (!seen.has(line)) out.push(line);
    seen.add(line);
  }
  return out;
}

// The controls of the page's frame drawn over each other or out of the
// window (runs in the page): in the top bar, the session head and the
// message box, each control shown on screen (a link, a button, a field, a
// heading, a pill, the readout's words) is compared with every other of
// the same part that neither holds nor lies in; a pair whose boxes share
// more than a pixel each way is told, and so is a control that reaches
// past the window's left or right edge. The boxes are read once they have
// stopped moving (the same for three frames in a row: a resize's
// transitions and the scripts that follow it have run).
export async function frameOverlaps() {
  const PARTS = [
    ['top bar', '.topbar'],
    ['head', '.detail__head'],
    ['message box', '.xkr-composer'],
  ];
  const CONTROLS =
    'a, button, input:not([type="hidden"]), textarea, select, summary, h1, kbd, .topbar__crumb, ' +
    '[id="status-pill"] > *, [id="cost-pill"] > *, .ctx-meter > *, .xkr-composer__status';
  const shown = (el) => {
    if (!el.checkVisibility({ visibilityProperty: true, opacityProperty: true })) return false;
    const box = el.getBoundingClientRect();
    if (box.width < 1 || box.height < 1) return false;
    // A closed menu's entries are not drawn; an open one's lie over the
    // page by design.
    const menu = el.closest('details:not([open]) > :not(summary), .view-switch__menu, .topbar__more-menu');
    return !menu;
  };
  const name = (el) => {
    const words = (el.getAttribute('aria-label') || el.textContent || el.getAttribute('title') || '').trim().replace(/\s+/g, ' ');
    return `${el.localName}${el.id ? `#${el.id}` : ''}${[...el.classList].slice(0, 2).map((c) => `.${c}`).join('')} "${words.slice(0, 24)}"`;
  };
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const signature = () =>
    JSON.stringify(
      PARTS.flatMap(([, selector]) =>
        [...document.querySelectorAll(`${selector} :is(${CONTROLS})`)].map((el) => {
          const box = el.getBoundingClientRect();
          return [box.left, box.top, box.width, box.height];
        }),
      ),
    );
  let last = signature();
  for (let same = 0, frames = 0; same < 3 && frames < 600; frames++) {
    await frame();
    const now = signature();
    same = now === last ? same + 1 : 0;
    last = now;
  }
  const problems = [];
  const width = document.documentElement.clientWidth;
  for (const [part, selector] of PARTS) {
    for (const root of document.querySelectorAll(selector)) {
      if (!shown(root)) continue;
      const controls = [...root.querySelectorAll(CONTROLS)].filter(shown);
      const boxes = controls.map((el) => el.getBoundingClientRect());
      for (let i = 0; i < controls.length; i++) {
        const a = boxes[i];
        if (a.left < -1 || a.right > width + 1) problems.push(`${part}: ${name(controls[i])} runs out of the window (${Math.round(a.left)}–${Math.round(a.right)} of ${width})`);
        for (let j = i + 1; j < controls.length; j++) {
          if (controls[i].contains(controls[j]) || controls[j].contains(controls[i])) continue;
          const b = boxes[j];
          const across = Math.min(a.right, b.right) - Math.max(a.left, b.left);
          const down = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
          if (across > 1 && down > 1) {
            problems.push(`${part}: ${name(controls[i])} and ${name(controls[j])} overlap by ${Math.round(across)}×${Math.round(down)} px`);
          }
        }
      }
    }
  }
  return problems;
}
