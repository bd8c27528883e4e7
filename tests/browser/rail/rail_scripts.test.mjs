// The session rail in chromium, on the test server's session pages beside
// the real rail (/ui/r/sessions/{channel}, drawn from a fixed list set
// against this computer's clock): the page loads clean (screenshots
// rail-{light,dark}.png for a reviewer); attention.js writes the title's
// count and the tab icon, posts the seen mark once, and notifies only when
// chosen and never for what was waiting at load; rail-kids.js folds and
// opens families, keeps the choice in the rail_open cookie (at most 64 ids)
// for the server's next drawing, and moves with the arrow keys;
// rail-search.js opens and closes the search box, drops a pending refresh
// of the list (htmx:abort) before a search, and shows its own toast for a
// failed search; pending-link.js marks the New link busy.
//
//   node rail/rail_scripts.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { CLEAN, failures, record, serverAndBrowser } from '../rig.mjs';

const rig = serverAndBrowser(2, 'node rail/rail_scripts.test.mjs SERVER_EXECUTABLE');

const PAGE = (channel) => `/ui/r/sessions/${channel}`;

async function open(channel, { colorScheme = 'light', init = [], clock } = {}) {
  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 900 }, colorScheme });
  const page = await context.newPage();
  for (const script of init) await page.addInitScript(script);
  if (clock) await page.clock.install();
  const log = record(page);
  const requests = [];
  page.on('request', (r) => requests.push({ url: r.url(), method: r.method(), headers: r.headers() }));
  await page.goto(`${rig.server.origin}${PAGE(channel)}`);
  await page.waitForLoadState('load');
  return { context, page, log, requests };
}

// ---- the page -----------------------------------------------------------------------

for (const colorScheme of ['light', 'dark']) {
  test(`a session page beside the rail loads clean in the ${colorScheme} scheme`, async () => {
    const { context, page, log } = await open('docs', { colorScheme });
    const groups = await page.evaluate(() =>
      [...document.querySelectorAll('.rail details.rail-group')].map(
        (d) => `${d.open ? '+' : ''}${d.getAttribute('data-group')}`,
      ),
    );
    assert.deepEqual(groups, ['+needs-you', '+pinned', '+idle', '+inturn', '+observing', 'asleep', 'closed']);
    // The family with a child that asks a question is drawn in Needs you only.
    assert.equal(await page.locator('#rail-needs-you a.rail-row[href$="/sessions/planner"]').count(), 1);
    assert.equal(await page.locator('#rail-groups a.rail-row[href$="/sessions/planner"]').count(), 0);
    // The selected row, and the cooling one.
    assert.equal(await page.locator('a.rail-row[aria-current="page"] .rail-row__name').textContent(), 'docs');
    assert.equal(await page.locator('a.rail-row--cooling .rail-row__name').textContent(), 'docs');
    assert.deepEqual(failures(log), CLEAN);
    const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
    if (dir) {
      mkdirSync(dir, { recursive: true });
      await page.screenshot({ path: join(dir, `rail-${colorScheme}.png`), animations: 'disabled' });
    }
    await context.close();
  });
}

// ---- attention.js ---------------------------------------------------------------------

test('the tab title counts the waiting rows and the icon carries a dot while any waits', async () => {
  const { context, page, log } = await open('docs');
  await page.waitForFunction(() => document.title.startsWith('(3) '));
  const icon = () =>
    page.evaluate(() => {
      const link = document.querySelector('link[rel="icon"][data-tessaline-icon]');
      return link ? decodeURIComponent(link.getAttribute('href')) : null;
    });
  assert.match(await icon(), /^data:image\/svg\+xml,<svg .*<circle cx="25" cy="7" r="9\.5" fill="#000"\/>.*<circle cx="25" cy="7" r="6\.5"/);
  // A pane switch writes a new title: the count comes back.
  await page.evaluate(() => {
    document.title = 'tkt · Tessaline';
  });
  await page.waitForFunction(() => document.title === '(3) tkt · Tessaline');
  // Nothing waits any more: no count, and a plain square.
  await page.evaluate(() => {
    document.getElementById('rail-needs-you').innerHTML = '';
    window.tessalineAttention.refresh();
  });
  assert.equal(await page.title(), 'tkt · Tessaline');
  assert.doesNotMatch(await icon(), /circle/);
  assert.match(await icon(), /<rect x="2" y="2" width="28" height="28" rx="7" fill="[^"]+"\/>/);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

// A settle is followed when its element may hold what the count reads: the
// rail's groups (their own swap, or the rail's difference laid over them),
// the Needs you group swapped out of band, a row inside the rail, a pane
// swapped whole around it. A swap settled beside the rail (a chat's live
// row, the head's pill) changes none of it and is not followed: the rows
// taken out by hand below stay counted until a settle that touches them.
const SETTLES = [
  ['the rail\'s groups', () => document.getElementById('rail-groups'), true],
  ['the Needs you group', () => document.getElementById('rail-needs-you'), true],
  ['a row of the rail', () => document.querySelector('.rail a.rail-row'), true],
  ['the page around the rail', () => document.body, true],
  [
    'a swap beside the rail',
    () => {
      const beside = document.createElement('div');
      document.body.appendChild(beside);
      return beside;
    },
    false,
  ],
];
for (const [what, target, follows] of SETTLES) {
  test(`the tab title ${follows ? 'follows' : 'is left by'} a settle of ${what}`, async () => {
    const { context, page, log } = await open('docs');
    await page.waitForFunction(() => document.title.startsWith('(3) '));
    const title = await page.evaluate((pick) => {
      document.getElementById('rail-needs-you').innerHTML = '';
      const target = new Function(`return (${pick})()`)();
      target.dispatchEvent(new CustomEvent('htmx:afterSettle', { bubbles: true }));
      return document.title;
    }, target.toString());
    assert.equal(title.startsWith('(3) '), !follows, title);
    // An explicit refresh always reads the rail again.
    assert.equal(await page.evaluate(() => (window.tessalineAttention.refresh(), document.title.startsWith('('))), false);
    assert.deepEqual(failures(log), CLEAN);
    await context.close();
  });
}

// The icon's colour is the page's accent, read again whenever something may
// have changed it (a settle alone reuses the last reading): an accent the
// desktop writes on the root, a theme attribute whose rule carries another
// accent, a pane drawn in place with a sheet of its own. Each is followed
// without a settle.
const ACCENT_CHANGES = [
  ['written on the root', '#123456', () => document.documentElement.style.setProperty('--accent', '#123456')],
  [
    'of a theme attribute',
    '#654321',
    () => {
      const sheet = document.createElement('style');
      sheet.textContent = ':root[data-accent-test] { --accent: #654321 !important; }';
      document.head.appendChild(sheet);
      document.documentElement.setAttribute('data-accent-test', '');
    },
  ],
  [
    'of a pane drawn in place',
    '#0a0b0c',
    () => {
      const sheet = document.createElement('style');
      sheet.textContent = ':root { --accent: #0a0b0c !important; }';
      document.head.appendChild(sheet);
      document.dispatchEvent(new CustomEvent('tessaline:pane-enter'));
    },
  ],
];
for (const [what, colour, change] of ACCENT_CHANGES) {
  test(`the tab icon takes an accent ${what}`, async () => {
    const { context, page, log } = await open('docs');
    await page.waitForFunction(() => document.querySelector('link[rel="icon"][data-tessaline-icon]'));
    await page.evaluate(change);
    await page.waitForFunction(
      (c) => decodeURIComponent(document.querySelector('link[rel="icon"][data-tessaline-icon]').href).includes(`fill="${c}"`),
      colour,
    );
    // The dot of the waiting rows is kept.
    assert.match(
      await page.evaluate(() => decodeURIComponent(document.querySelector('link[rel="icon"][data-tessaline-icon]').href)),
      new RegExp(`<circle cx="25" cy="7" r="6\\.5" fill="${colour}"/>`),
    );
    assert.deepEqual(failures(log), CLEAN);
    await context.close();
  });
}

// Every request the page made before now has been heard: a marker request
// made now is heard after them.
async function heardAll(page) {
  const marker = page.waitForRequest((r) => r.url().endsWith('/ui/r/_heard'));
  await page.evaluate(() => fetch('/ui/r/_heard'));
  await marker;
}

test('opening a session that asks marks it seen once, with a post; an approval is never marked', async () => {
  const asks = await open('planner-asks');
  await asks.page.waitForFunction(() => document.title.startsWith('(3) '));
  await asks.page.evaluate(() => window.tessalineAttention.refresh());
  await asks.page.evaluate(() => window.tessalineAttention.refresh());
  await heardAll(asks.page);
  const seen = () => asks.requests.filter((r) => r.url.endsWith('/seen'));
  assert.equal(seen().length, 1, JSON.stringify(seen()));
  assert.equal(seen()[0].method, 'POST');
  assert.equal(seen()[0].url, `${rig.server.origin}/ui/r/sessions/planner-asks/seen`);
  assert.equal(seen()[0].headers['x-tessaline-seen'], '1');
  assert.deepEqual(failures(asks.log), CLEAN);
  await asks.context.close();

  const approval = await open('deploy');
  await approval.page.waitForFunction(() => document.title.startsWith('(3) '));
  await approval.page.evaluate(() => window.tessalineAttention.refresh());
  await heardAll(approval.page);
  assert.deepEqual(approval.requests.filter((r) => r.url.endsWith('/seen')), []);
  await approval.context.close();
});

// A recorder in place of the browser's notifications, with permission
// granted.
const NOTIFICATIONS = () => {
  window.__notes = [];
  class Recorder {
    constructor(title, options) {
      window.__notes.push({ title, body: options.body, tag: options.tag });
    }
    close() {}
  }
  Recorder.permission = 'granted';
  Recorder.requestPermission = () => Promise.resolve('granted');
  window.Notification = Recorder;
};

// A question that starts waiting after the page loaded.
function addWaiting(page) {
  return page.evaluate(() => {
    const rows = document.querySelector('#rail-needs-you .rail-group__rows');
    const row = document.createElement('a');
    row.className = 'rail-row rail-row--attention';
    row.href = '/ui/r/sessions/new%20one';
    row.setAttribute('data-attention', 'question');
    row.setAttribute('data-attention-at', '2026-03-01T12:00:00+00:00');
    row.setAttribute('data-attention-text', 'Which port?');
    rows.appendChild(row);
    window.tessalineAttention.refresh();
    return window.__notes;
  });
}

test('notifications are off until chosen, and what waited at load is not news', async () => {
  // Not chosen: nothing, even with the browser's permission.
  const off = await open('docs', { init: [NOTIFICATIONS] });
  await off.page.waitForFunction(() => document.title.startsWith('(3) '));
  assert.deepEqual(await addWaiting(off.page), []);
  await off.context.close();

  // Chosen: the rows waiting at load are recorded, the new one is told.
  const on = await open('docs', { init: [NOTIFICATIONS, () => localStorage.setItem('tessaline.notify.v1', 'on')] });
  await on.page.waitForFunction(() => document.title.startsWith('(3) '));
  assert.deepEqual(await on.page.evaluate(() => window.__notes), []);
  const told = await on.page.evaluate(() => JSON.parse(localStorage.getItem('tessaline.attention-told.v1:/ui/r')));
  assert.equal(told.length, 3);
  assert.deepEqual(await addWaiting(on.page), [
    { title: 'new one asks you something', body: 'Which port?', tag: 'tessaline:/ui/r:new one' },
  ]);
  // Told once: another refresh says nothing more.
  assert.equal((await on.page.evaluate(() => (window.tessalineAttention.refresh(), window.__notes))).length, 1);
  assert.deepEqual(failures(on.log), CLEAN);
  await on.context.close();
});

// ---- rail-kids.js -----------------------------------------------------------------------

const FOLD = '#rail-needs-you .rail-kids__toggle[data-kids-toggle="id-planner"]';

test('a family folds and opens in place, and the cookie brings the choice to the server', async () => {
  const { context, page, log } = await open('docs');
  const kids = () =>
    page.evaluate((fold) => {
      const toggle = document.querySelector(fold);
      const rows = document.getElementById(toggle.getAttribute('aria-controls'));
      return {
        expanded: toggle.getAttribute('aria-expanded'),
        hidden: [...rows.children].map((k) => `${k.querySelector('.rail-row__name').textContent}:${k.hidden}`),
      };
    }, FOLD);
  // Folded: the child that asks stays, the busy one is hidden.
  assert.deepEqual(await kids(), { expanded: 'false', hidden: ['planner-asks:false', 'planner-build:true'] });
  await page.click(FOLD);
  assert.deepEqual(await kids(), { expanded: 'true', hidden: ['planner-asks:false', 'planner-build:false'] });
  assert.deepEqual(await page.evaluate(() => window.tessalineRailKids.readOpen()), ['id-planner']);
  // The next page is drawn with the family open.
  await page.reload();
  assert.deepEqual(await kids(), { expanded: 'true', hidden: ['planner-asks:false', 'planner-build:false'] });
  await page.click(FOLD);
  assert.deepEqual(await kids(), { expanded: 'false', hidden: ['planner-asks:false', 'planner-build:true'] });
  assert.deepEqual(await page.evaluate(() => window.tessalineRailKids.readOpen()), []);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('the fold cookie keeps the newest 64 ids, each read back as it was written', async () => {
  const { context, page } = await open('docs');
  const kept = await page.evaluate(() => {
    for (let i = 0; i < 70; i++) window.tessalineRailKids.setOpen(`family-${i}`, true);
    window.tessalineRailKids.setOpen('a,b;c d', true);
    const full = window.tessalineRailKids.readOpen();
    window.tessalineRailKids.setOpen('family-60', false);
    return { full, ids: window.tessalineRailKids.readOpen(), cookie: document.cookie };
  });
  assert.equal(kept.full.length, 64);
  assert.deepEqual(kept.full.slice(0, 3), ['a,b;c d', 'family-69', 'family-68']);
  assert.equal(kept.full[63], 'family-7', 'the oldest choices fall off');
  assert.equal(kept.ids.length, 63);
  assert.ok(!kept.ids.includes('family-60'));
  assert.match(kept.cookie, /rail_open=a%2Cb%3Bc%20d,family-69,family-68,/);
  await context.close();
});

test('the arrow keys move through rows and folds', async () => {
  const { context, page, log } = await open('docs');
  const focused = () =>
    page.evaluate(() => {
      const el = document.activeElement;
      if (el.matches('a.rail-row')) return `row:${el.querySelector('.rail-row__name').textContent}`;
      if (el.matches('.rail-kids__toggle')) return `fold:${el.getAttribute('data-kids-toggle')}:${el.getAttribute('aria-expanded')}`;
      return el.tagName;
    });
  await page.focus('#rail-needs-you a.rail-row[href$="/sessions/planner"]');
  const steps = [
    ['ArrowRight', 'fold:id-planner:false'],
    ['ArrowRight', 'fold:id-planner:true'],
    ['ArrowRight', 'row:planner-asks'],
    ['ArrowDown', 'row:planner-build'],
    ['ArrowLeft', 'fold:id-planner:true'],
    ['ArrowLeft', 'fold:id-planner:false'],
    ['ArrowLeft', 'row:planner'],
    ['ArrowUp', 'row:billing'],
    ['Home', 'row:deploy'],
  ];
  for (const [key, want] of steps) {
    await page.keyboard.press(key);
    assert.equal(await focused(), want, key);
  }
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

// ---- rail-search.js -------------------------------------------------------------------

const names = (page) =>
  page.evaluate(() => [...document.querySelectorAll('#rail-groups .rail-row__name')].map((n) => n.textContent));

test('the search box opens, narrows the list, and Esc closes it and brings the list back', async () => {
  const { context, page, log } = await open('docs');
  const toggle = page.locator('.rail__search-toggle');
  const box = page.locator('#rail-q');
  assert.equal(await box.isVisible(), false);
  await toggle.click();
  assert.equal(await box.isVisible(), true);
  assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
  assert.equal(await toggle.getAttribute('aria-label'), 'Close search');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'rail-q');
  await box.fill('TKT 482');
  await page.waitForFunction(() => document.querySelectorAll('#rail-groups .rail-row__name').length === 1);
  assert.deepEqual(await names(page), ['tkt-482-fix-login']);
  await page.keyboard.press('Escape');
  assert.equal(await box.isVisible(), false);
  assert.equal(await box.inputValue(), '');
  assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('rail__search-toggle')), true);
  await page.waitForFunction(() => document.querySelectorAll('#rail-groups .rail-row__name').length > 1);
  assert.ok((await names(page)).includes('refactor'));
  assert.equal(await page.evaluate(() => document.querySelector('.rail__lists').hasAttribute('aria-busy')), false);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('a search drops a pending refresh of the list before it asks', async () => {
  const { context, page, log } = await open('docs');
  await page.evaluate(() => fetch('/ui/r/_hold?on=1', { method: 'POST' }));
  try {
    const held = page.waitForRequest((r) => r.url().includes('/sessions/_rows') && r.headers()['hx-trigger'] === 'rail-groups');
    await page.evaluate(() => window.htmx.trigger('#rail-groups', 'refreshRail'));
    const refresh = await held;
    const dropped = page.waitForEvent('requestfailed', (r) => r === refresh);
    await page.locator('.rail__search-toggle').click();
    await page.locator('#rail-q').fill('watch');
    assert.equal((await dropped).failure().errorText, 'net::ERR_ABORTED');
    await page.waitForFunction(() => document.querySelectorAll('#rail-groups .rail-row__name').length === 1);
    assert.deepEqual(await names(page), ['watcher']);
  } finally {
    await page.evaluate(() => fetch('/ui/r/_hold?on=0', { method: 'POST' }));
  }
  // The dropped refresh is the page's only failed request, and htmx's own
  // report of it the only console lines.
  const f = failures(log);
  assert.deepEqual(f.responses.map((r) => [r.status, r.failure]), [[0, 'net::ERR_ABORTED']]);
  assert.deepEqual(f.errors, []);
  assert.deepEqual(f.console.map((m) => m.text), ['htmx:afterRequest', 'htmx:sendAbort']);
  await context.close();
});

test('a failed search shows the search toast, not the page\'s, and the toast goes after six seconds', async () => {
  const { context, page, log } = await open('docs', { clock: true });
  await page.route(/\/ui\/r\/sessions\/_rows\?.*q=slow/, (route) => route.fulfill({ status: 503, body: 'away' }));
  await page.route(/\/ui\/r\/sessions\/_rows\?.*q=odd/, (route) => route.fulfill({ status: 500, body: 'odd' }));
  await page.locator('.rail__search-toggle').click();
  await page.locator('#rail-q').fill('slow');
  await page.clock.runFor(200);
  await page.waitForSelector('#xkr-toast-viewport .xkr-toast');
  const toast = await page.evaluate(() => {
    const t = document.querySelector('#xkr-toast-viewport .xkr-toast');
    return {
      cls: t.className,
      role: t.getAttribute('role'),
      title: t.querySelector('.xkr-toast__title').textContent,
      detail: t.querySelector('details p').textContent,
      close: t.querySelector('.xkr-toast__close').getAttribute('aria-label'),
      toasts: document.querySelectorAll('#xkr-toast-viewport .xkr-toast').length,
    };
  });
  assert.deepEqual(toast, {
    cls: 'xkr-toast xkr-toast--danger',
    role: 'alert',
    title: 'This machine did not answer the search in time. Try again in a moment.',
    detail: 'HTTP status: 503 for /ui/r/sessions/_rows?sel=docs',
    close: 'Dismiss',
    toasts: 1,
  });
  await page.clock.runFor(6000);
  await page.waitForFunction(() => document.querySelectorAll('#xkr-toast-viewport .xkr-toast').length === 0);
  await page.locator('#rail-q').fill('odd');
  await page.clock.runFor(200);
  await page.waitForSelector('#xkr-toast-viewport .xkr-toast');
  assert.equal(
    await page.locator('#xkr-toast-viewport .xkr-toast__title').textContent(),
    'The search did not work. Reload the page and try again.',
  );
  // The list stays as it was. The failed answers are the searches' (and
  // the list's own refresh that the six seconds let through, which carries
  // the search box's text).
  assert.ok((await names(page)).length > 1);
  const failed = failures(log).responses;
  assert.ok(failed.length >= 2);
  assert.ok(failed.every((r) => [500, 503].includes(r.status) && r.url.includes('/ui/r/sessions/_rows?')), JSON.stringify(failed));
  assert.deepEqual(failures(log).errors, []);
  await context.close();
});

// ---- pending-link.js -------------------------------------------------------------------

test('the New link says it heard a plain click, leaves a modified click alone, and comes back from the cache', async () => {
  const { context, page, log } = await open('docs');
  // The new-session page takes its time.
  await page.route(/\/ui\/r\/\?new=1$/, () => {});
  const state = () =>
    page.evaluate(() => {
      const link = document.querySelector('.rail__new');
      return {
        text: link.textContent,
        busy: link.getAttribute('aria-busy'),
        detail: document.getElementById('detail').getAttribute('aria-busy'),
      };
    });
  // A Control-click and a middle click: untouched (the test stops the
  // navigation itself, after the script has seen the click).
  await page.evaluate(() => {
    window.addEventListener('click', (e) => e.preventDefault());
    const link = document.querySelector('.rail__new');
    link.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true }));
    link.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 1 }));
  });
  assert.deepEqual(await state(), { text: 'New', busy: null, detail: null });
  await page.evaluate(() => {
    document.querySelector('.rail__new').dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
  });
  assert.deepEqual(await state(), { text: 'Opening…', busy: 'true', detail: 'true' });
  await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: true })));
  assert.deepEqual(await state(), { text: 'New', busy: null, detail: null });
  assert.equal(await page.evaluate(() => document.querySelector('.rail__new').hasAttribute('data-pending-label')), false);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});
