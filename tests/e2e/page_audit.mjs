// The style audit the page tests share: what is wrong with a page's style,
// run in the page by page.evaluate(audit, { hooks: [...HOOKS], ... }).

// Classes no sheet styles, by design: the theme script's mark of the dark
// scheme, which the platform's own sheets read, htmx's marks of a swap
// under way, and the mark of a rail row whose memory cache goes cold soon
// (its "cooling" chip is what shows; the cache script and the tests find
// the row by it).
export const HOOKS = new Set(['dark', 'htmx-added', 'htmx-settling', 'htmx-swapping', 'htmx-request', 'rail-row--cooling']);

// The browser's own link colours, light and dark.
export const DEFAULT_LINKS = ['rgb(0, 0, 238)', 'rgb(85, 26, 139)', 'rgb(158, 158, 255)', 'rgb(208, 173, 240)'];

// What is wrong with the page's style, one line each (runs in the page).
// With `classesOnly` only the classes without a rule and the sheets that
// cannot be read are told.
export function audit({ hooks, defaultLinks, classesOnly = false }) {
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
  for (const el of document.querySelectorAll('[class]')) {
    for (const c of el.classList) if (!ruled.has(c) && !hooks.includes(c)) unruled.add(c);
  }
  for (const c of [...unruled].sort()) out.push(`a class with no rule: ${c}`);
  return out;
}
