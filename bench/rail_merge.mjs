// The rail's difference merge against htmx's plain inner swap, in Chromium,
// on a 1,000-row rail: the test server's chat page with its real rail and
// page scripts, the rail's whole answer grown in the page to 1,000 rows
// (the served rows repeated with distinct versions, addresses and names,
// every group open), then a second answer B with a few rows changed. Each
// round starts from answer A on screen and times, in alternation,
//
//   difference  window.tessalineRail.drawDifference of A->B's difference
//               (the changed rows whole, every other piece a keep
//               placeholder, as the server writes it);
//   inner swap  htmx.swap of the whole answer B into #rail-groups
//               (innerHTML, its out-of-band pieces, settle at once);
//
// each timed with performance.now() in the page up to a forced layout
// (document.body.offsetHeight), so style and layout are counted.
//
//   node bench/rail_merge.mjs SERVER_EXECUTABLE   # tessaline_ui_test_server
//
// Builds nothing. ROUNDS (default 11) rounds of each; ROWS (default 1000),
// CHANGED (default 5) rows changed between A and B.
import { launchBrowser, startServer } from '../tests/browser/rig.mjs';

const executable = process.argv[2];
if (!executable) {
  console.error('usage: node bench/rail_merge.mjs SERVER_EXECUTABLE');
  process.exit(2);
}
const rounds = Number(process.env.ROUNDS ?? 11);
const ROWS = Number(process.env.ROWS ?? 1000);
const CHANGED = Number(process.env.CHANGED ?? 5);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// In the page: answers A and B of `rows` rows and the difference from A to
// B, built from the whole rail the server answers.
async function makeAnswers({ rows, changed }) {
  const groups = document.getElementById('rail-groups');
  const served = await (await fetch(groups.getAttribute('hx-get'))).text();
  let next = 0;
  const version = () => (0xb0000000000 + ++next).toString(16).padStart(12, '0');

  const a = document.createElement('template');
  a.innerHTML = served;
  // The rail's own groups (the out-of-band pieces beside them left as served).
  const groupsOf = (fragment) => [...fragment.children].filter((el) => el.matches('details.rail-group'));
  const rowsOf = (fragment) => groupsOf(fragment).flatMap((g) => [...g.querySelectorAll('a.rail-row')]);
  const lists = groupsOf(a.content).map((g) => g.querySelector('.rail-group__rows'));
  const models = lists.map((list) => [...list.querySelectorAll(':scope > a.rail-row')]);
  let count = rowsOf(a.content).length;
  if (count === 0) throw new Error('the served rail has no rows');
  for (let copy = 0; count < rows; ++copy) {
    for (let g = 0; g < lists.length && count < rows; ++g) {
      for (const model of models[g]) {
        if (count >= rows) break;
        const row = model.cloneNode(true);
        const name = `${model.querySelector('.rail-row__name').textContent}-${copy}`;
        row.setAttribute('href', `${model.getAttribute('href')}-${copy}`);
        row.setAttribute('data-rail-v', version());
        row.removeAttribute('data-cache-channel');
        row.querySelector('.rail-row__name').textContent = name;
        lists[g].appendChild(row);
        ++count;
      }
    }
  }
  for (const group of groupsOf(a.content)) {
    group.setAttribute('open', '');
    group.setAttribute('data-rail-v', version());
    group.querySelector('.rail-group__count').textContent = String(group.querySelectorAll('a.rail-row').length);
  }
  const wholeA = a.innerHTML;

  // B: `changed` rows spread over the rail get a new version, a new name and
  // a newer time; their groups get a new version.
  const b = document.createElement('template');
  b.innerHTML = wholeA;
  const all = rowsOf(b.content);
  const picked = new Set();
  for (let i = 0; i < changed; ++i) {
    const row = all[Math.floor(((i + 0.5) * all.length) / changed)];
    picked.add(row);
    row.setAttribute('data-rail-v', version());
    row.querySelector('.rail-row__name').textContent += ' (changed)';
    const time = row.querySelector('.rail-row__time');
    if (time && time.hasAttribute('data-rail-at')) {
      time.setAttribute('data-rail-at', String(Number(time.getAttribute('data-rail-at')) + 60));
    }
    row.closest('details.rail-group').setAttribute('data-rail-v', version());
  }
  const wholeB = b.innerHTML;
  // B's groups alone, for the bare innerHTML write.
  const bare = document.createElement('template');
  bare.innerHTML = wholeB;
  for (const el of [...bare.content.children]) if (el.hasAttribute('hx-swap-oob')) el.remove();
  const groupsB = bare.innerHTML;

  // The difference: every piece whose version A holds becomes its keep
  // placeholder; a changed piece is written with its children treated so.
  const held = new Set([...a.content.querySelectorAll('[data-rail-v]')].map((el) => el.getAttribute('data-rail-v')));
  const d = document.createElement('template');
  d.innerHTML = wholeB;
  const keepify = (parent) => {
    for (const child of [...parent.children]) {
      const v = child.getAttribute('data-rail-v');
      if (v && held.has(v)) {
        const keep = document.createElement('template');
        keep.setAttribute('data-rail-keep', v);
        parent.replaceChild(keep, child);
      } else {
        keepify(child);
      }
    }
  };
  keepify(d.content);
  const difference = d.innerHTML;
  window.railBench = { wholeA, wholeB, groupsB, difference };
  return {
    rows: rowsOf(a.content).length,
    changed: picked.size,
    bytes: { whole: wholeB.length, difference: difference.length },
  };
}

// In the page: puts answer A on screen (untimed), then times one way of
// going to B.
function timeOne(way) {
  const groups = document.getElementById('rail-groups');
  const swap = (html) => htmx.swap(groups, html, { swapStyle: 'innerHTML', swapDelay: 0, settleDelay: 0 });
  swap(window.railBench.wholeA);
  void document.body.offsetHeight;
  const start = performance.now();
  if (way === 'difference') {
    if (!window.tessalineRail.drawDifference(window.railBench.difference)) throw new Error('difference not drawn');
    // The events the rail's own poll sends after a drawn difference, so the
    // page's listeners run both ways.
    groups.dispatchEvent(new CustomEvent('htmx:afterSwap', { bubbles: true, detail: { railDifference: true } }));
    groups.dispatchEvent(new CustomEvent('htmx:afterSettle', { bubbles: true, detail: { railDifference: true } }));
  } else if (way === 'innerHTML') {
    groups.innerHTML = window.railBench.groupsB;
  } else {
    swap(window.railBench.wholeB);
  }
  void document.body.offsetHeight;
  const ms = performance.now() - start;
  // What is on screen after either way: the rows' names and addresses in order.
  const shown = [...groups.querySelectorAll('a.rail-row')].map(
    (r) => `${r.getAttribute('href')} ${r.querySelector('.rail-row__name').textContent}`,
  );
  return { ms, shown: shown.join('\n'), keeps: document.querySelectorAll('template[data-rail-keep]').length };
}

const server = await startServer(executable);
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${server.origin}/ui/p/sessions/docs`);
  await page.waitForLoadState('networkidle');
  await page.waitForFunction(() => window.tessalineRail && window.htmx && typeof window.htmx.swap === 'function');
  // The page's own polls stay out of the bench: every htmx request (a timer
  // poll or one the watch stream asks for) is refused before it is sent.
  await page.evaluate(() => {
    document.addEventListener('htmx:beforeRequest', (e) => e.preventDefault(), true);
  });
  const made = await page.evaluate(makeAnswers, { rows: ROWS, changed: CHANGED });
  const htmxVersion = await page.evaluate(() => window.htmx.version);

  const times = { difference: [], swap: [], innerHTML: [] };
  let shown = null;
  for (let i = 0; i < rounds; ++i) {
    const order = i % 2 === 0 ? ['difference', 'swap', 'innerHTML'] : ['innerHTML', 'swap', 'difference'];
    for (const way of order) {
      const r = await page.evaluate(timeOne, way);
      if (r.keeps !== 0) throw new Error(`${way} left ${r.keeps} keep placeholders`);
      if (shown === null) shown = r.shown;
      else if (r.shown !== shown) throw new Error(`${way} left a rail unlike the other ways'`);
      times[way].push(r.ms);
    }
  }
  if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
  await context.close();

  const diff = median(times.difference);
  const swap = median(times.swap);
  console.log(
    `rail of ${made.rows} rows, ${made.changed} changed; whole answer ${made.bytes.whole} bytes, ` +
      `difference ${made.bytes.difference} bytes; htmx ${htmxVersion}; ${rounds} rounds each`,
  );
  console.log('way                         median ms   min ms   max ms');
  for (const [label, list] of [
    ['difference (drawDifference)', times.difference],
    ['inner swap (htmx.swap)     ', times.swap],
    ['bare innerHTML (no htmx)   ', times.innerHTML],
  ]) {
    console.log(
      `${label}  ${median(list).toFixed(2).padStart(9)}  ${Math.min(...list).toFixed(2).padStart(7)}  ${Math.max(...list).toFixed(2).padStart(7)}`,
    );
  }
  const bare = median(times.innerHTML);
  console.log(`difference / inner swap: ${(diff / swap).toFixed(3)} (inner swap ${(swap / diff).toFixed(2)}x the difference)`);
  console.log(`difference / bare innerHTML: ${(diff / bare).toFixed(3)}`);
} finally {
  await browser.close();
  await server.stop();
}
