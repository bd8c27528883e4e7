// The small things a person sees on the pages of the application's
// headless form against the stand-in world, in Chromium: each reached by
// clicking from the machine list, each looked at in the light and the dark
// scheme (screenshots in ARTIFACTS), each held by what is drawn (boxes,
// computed style), with no console error, no script error and no failed
// request on the way.
//
//   node page_details.test.mjs APP WORLD ARTIFACTS
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { record, failures } from '../browser/rig.mjs';
import { WAIT_LIMIT, appAndBrowser, eventually } from './app_rig.mjs';
import { HOOKS, LIBRARY_DRAWINGS, audit, runTogether } from './page_audit.mjs';

const artifacts = process.argv[4];
if (!artifacts) {
  console.error('usage: node page_details.test.mjs APP WORLD ARTIFACTS');
  process.exit(2);
}
rmSync(artifacts, { recursive: true, force: true });
mkdirSync(artifacts, { recursive: true });

// A guard against a hang, not a measure of speed.
const LIMIT = WAIT_LIMIT;
const SCHEMES = ['light', 'dark'];

const e2e = appAndBrowser('node page_details.test.mjs APP WORLD ARTIFACTS', { signedIn: true, kept: true });
let rig;
let page;
let log;
let studioId;

before(async () => {
  let context;
  ({ rig, context, page } = await e2e.ready);
  await page.setViewportSize({ width: 1280, height: 900 });
  page.setDefaultTimeout(WAIT_LIMIT);
  // The browser's notification permission, answered by the test: asking
  // waits until `__answerPermission(word)` is called.
  await context.addInitScript(() => {
    function Stub() {}
    Stub.permission = 'default';
    Stub.requestPermission = () =>
      new Promise((done) => {
        window.__permissionAsked = true;
        window.__answerPermission = (word) => {
          Stub.permission = word;
          done(word);
        };
      });
    window.Notification = Stub;
  });
  log = record(page);
  studioId = (await rig.control('/world')).machines.find((m) => m.name === 'studio').id;
});

// ---- the person's moves -------------------------------------------------------

async function clickTo(selector, arrived) {
  await page.locator(selector).first().click();
  if (arrived) await page.waitForURL(arrived, { timeout: WAIT_LIMIT });
  await page.waitForLoadState('load');
}

async function inStudio() {
  const here = new URL(page.url()).pathname.startsWith(`/tessalines/${studioId}/`);
  if (here && (await page.locator('.topbar__nav a.topbar__link').first().isVisible().catch(() => false))) return;
  await clickTo('a.vy-bar-home', (url) => url.pathname === '/tessalines/' && !url.search);
  await clickTo('a.st-row:has-text("studio")', (url) => url.searchParams.get('machine') === studioId);
  await clickTo('a.st-open', (url) => url.pathname === `/tessalines/${studioId}/`);
}

async function topbar(words, path) {
  await inStudio();
  await clickTo(`.topbar__nav a.topbar__link:text-is("${words}")`, (url) => url.pathname === `/tessalines/${studioId}${path}`);
}

async function openSession(channel) {
  await inStudio();
  if (!(await page.locator('a.rail-row').count())) {
    await clickTo('.topbar__nav a.topbar__link:text-is("Sessions")', (url) => url.pathname === `/tessalines/${studioId}/`);
  }
  // A row in a folded group (the asleep ones): the person opens the group.
  const row = page.locator(`a.rail-row:has(.rail-row__name:text-is("${channel}"))`).first();
  if (!(await row.isVisible())) {
    await page.locator(`details:has(a.rail-row:has(.rail-row__name:text-is("${channel}"))) > summary`).first().click();
  }
  await clickTo(`a.rail-row:has(.rail-row__name:text-is("${channel}"))`, (url) =>
    url.pathname.startsWith(`/tessalines/${studioId}/sessions/${channel}`),
  );
  await page.locator('#composer-input').waitFor();
}

// A screenshot of a moment inside a look (a dialog open, a question asked).
const shoot = (name, scheme) => page.screenshot({ path: join(artifacts, `${name}-${scheme}.png`), animations: 'disabled' });

// Runs `look` in each scheme (after the scheme has painted) and keeps a
// screenshot of each; answers the lines `look` found wrong, each told with
// its scheme.
async function inSchemes(name, look) {
  const found = [];
  for (const colorScheme of SCHEMES) {
    await page.emulateMedia({ colorScheme });
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await page.screenshot({ path: join(artifacts, `${name}-${colorScheme}.png`), animations: 'disabled' });
    for (const line of await look(colorScheme)) found.push(`${colorScheme}: ${line}`);
  }
  await page.emulateMedia({ colorScheme: 'light' });
  return found;
}

// One look of the page as its own test: `road` clicks there and sets the
// page up, `look` answers what is wrong in one scheme. The classes in
// `scope` that no sheet has a rule for, and words of the page that run
// together, are wrong too; so is every console error, script error and
// failed request on the way.
function detail(name, road, look, scope = 'body') {
  test(name, async () => {
    const since = { responses: log.responses.length, errors: log.errors.length, console: log.console.length };
    await road();
    const found = await inSchemes(name.replace(/\W+/g, '-'), look);
    const unruled = await page.evaluate(audit, { hooks: [...HOOKS], defaultLinks: [], classesOnly: true, drawings: LIBRARY_DRAWINGS });
    const here = new Set(await page.evaluate((at) => [...document.querySelectorAll(`${at}, ${at} *`)].flatMap((el) => [...el.classList]), scope));
    found.push(...unruled.filter((line) => !line.startsWith('a class with no rule: ') || here.has(line.slice(22))));
    found.push(...(await page.evaluate(runTogether)));
    const troubles = failures({
      responses: log.responses.slice(since.responses),
      errors: log.errors.slice(since.errors),
      console: log.console.slice(since.console),
    });
    found.push(...troubles.responses.map((r) => `request ${r.status || r.failure} ${r.url}`));
    found.push(...troubles.errors.map((e) => `script error: ${e}`));
    found.push(...troubles.console.map((m) => `console error: ${m.text}`));
    assert.deepEqual(found, [], `${name} at ${page.url()}\n  ${found.join('\n  ')}`);
  });
}

// ---- what the looks measure (run in the page) -----------------------------------

// Rows of the rail whose read-out joins two parts into one word: the parts
// are drawn apart by the layout, and the read-out must say them apart too.
function railJoins() {
  // The text a reader that joins an element's parts as they stand reads of
  // it: its text and the generated text of its ::before and ::after, in
  // order, without the spaces some readers add between boxes; what is
  // hidden from the accessibility tree is left out.
  function readOut(el) {
    const generated = (node, which) => {
      const content = getComputedStyle(node, which).content;
      if (!content || content === 'none' || content === 'normal') return '';
      const m = /^"((?:[^"\\]|\\.)*)"$/.exec(content);
      return m ? m[1].replace(/\\(.)/g, '$1') : '';
    };
    const walk = (node) => {
      if (node.nodeType === Node.TEXT_NODE) return node.data;
      if (node.nodeType !== Node.ELEMENT_NODE || node.getAttribute('aria-hidden') === 'true') return '';
      if (getComputedStyle(node).display === 'none') return '';
      return generated(node, '::before') + [...node.childNodes].map(walk).join('') + generated(node, '::after');
    };
    return walk(el);
  }

  // The drawn pieces of text of an element, in order (text of leaves that
  // show), and where two that meet are both words at the join.
  function pieces(el) {
    const out = [];
    const w = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node; (node = w.nextNode()); ) {
      const holder = node.parentElement;
      if (!node.data.trim() || holder.closest('[aria-hidden="true"]')) continue;
      out.push(node.data);
    }
    return out;
  }
  const out = [];
  const word = /[\p{L}\p{N}]/u;
  for (const row of document.querySelectorAll('a.rail-row')) {
    const read = readOut(row).replace(/\s+/g, ' ');
    const parts = pieces(row);
    for (let i = 1; i < parts.length; i++) {
      const a = parts[i - 1];
      const b = parts[i];
      if (!word.test(a.at(-1)) || !word.test(b[0])) continue;
      if (read.includes(a + b)) out.push(`a rail row reads "${a}|${b}" as one: ${read}`);
    }
    // A part drawn empty (a background of no counts) reads as nothing.
    if (/,\s*,/.test(read)) out.push(`a rail row reads an empty part: ${read}`);
    // The separators are never drawn: each stands outside the flow,
    // clipped to nothing.
    for (const el of row.querySelectorAll('*')) {
      for (const which of ['::before', '::after']) {
        const s = getComputedStyle(el, which);
        if (s.content === 'none' || s.content === 'normal') continue;
        if (s.position !== 'absolute' || parseFloat(s.width) > 1 || parseFloat(s.height) > 1) {
          out.push(`a separator that is drawn: ${el.className}${which} (${s.position}, ${s.width} × ${s.height})`);
        }
      }
    }
  }
  return out;
}

// The browser's own look of a control: white, its default grey, or no
// edge at all, in either scheme.
function plainControls(selector) {
  const out = [];
  for (const el of document.querySelectorAll(selector)) {
    const s = getComputedStyle(el);
    const box = el.getBoundingClientRect();
    if (box.width === 0) continue;
    const dark = document.documentElement.classList.contains('dark') || matchMedia('(prefers-color-scheme: dark)').matches;
    if (dark && s.backgroundColor === 'rgb(255, 255, 255)') out.push(`${selector}: a white control in the dark`);
    if (['rgb(239, 239, 239)', 'rgb(107, 107, 107)', 'rgb(59, 59, 59)'].includes(s.backgroundColor)) {
      out.push(`${selector}: the browser's own button grey ${s.backgroundColor}`);
    }
    if (parseFloat(s.borderTopLeftRadius) < 2) out.push(`${selector}: square corners (${s.borderTopLeftRadius})`);
    if (parseFloat(s.paddingLeft) < 4) out.push(`${selector}: no room inside (${s.paddingLeft})`);
  }
  return out;
}

// The gaps between the boxes of `selectors`, left to right, that are
// narrower than `least` pixels.
function tightGaps({ selectors, least }) {
  const boxes = selectors.map((s) => [s, document.querySelector(s)?.getBoundingClientRect()]);
  const out = [];
  for (const [s, b] of boxes) if (!b || b.width === 0) out.push(`${s} is not drawn`);
  for (let i = 1; i < boxes.length; i++) {
    const [sa, a] = boxes[i - 1];
    const [sb, b] = boxes[i];
    if (!a || !b) continue;
    const gap = b.left - a.right;
    if (gap < least) out.push(`${sa} and ${sb} ${Math.round(gap)} px apart`);
  }
  return out;
}

// ---- the looks ------------------------------------------------------------------

detail(
  "the rail's rows read their parts apart",
  () => openSession('fix-login-redirect'),
  async () => page.evaluate(railJoins),
  'aside.rail',
);

detail(
  "the context meter's track",
  () => openSession('fix-login-redirect'),
  async () =>
    page.evaluate(() => {
      const meter = document.getElementById('ctx-meter');
      const track = meter?.querySelector('.ctx-meter__track');
      if (!track) return ['no context meter with a track'];
      const bar = track.querySelector('.ctx-meter__bar').getBoundingClientRect();
      const whole = track.getBoundingClientRect();
      const out = [];
      // The bar is a share of a track one sees: the track's ground is not
      // the pill's, and the bar stays inside it.
      if (getComputedStyle(track).backgroundColor === getComputedStyle(meter).backgroundColor) {
        out.push(`the track is drawn in the pill's own ground ${getComputedStyle(meter).backgroundColor}: its bar shows alone`);
      }
      if (bar.left < whole.left - 0.5 || bar.right > whole.right + 0.5) out.push('the bar leaves its track');
      const text = meter.querySelector('.ctx-meter__text').getBoundingClientRect();
      if (text.left - whole.right < 4) out.push(`the numbers stand ${Math.round(text.left - whole.right)} px from the track`);
      return out;
    }),
  '#ctx-meter',
);

detail(
  'the subagent fold of a chat',
  async () => {
    await openSession('refactor-billing');
    await page.locator('summary.sa-line__summary').click();
    await page.locator('.sa-line__panel .sa-row').first().waitFor();
  },
  async () =>
    page.evaluate(() => {
      const out = [];
      const summary = document.querySelector('.sa-line__summary');
      if (getComputedStyle(summary).display === 'list-item') out.push('the fold keeps the default disclosure marker');
      for (const list of document.querySelectorAll('.sa-line__panel ul')) {
        if (getComputedStyle(list).listStyleType !== 'none') out.push(`a list with bullets: ${list.className}`);
      }
      const defaults = ['rgb(0, 0, 238)', 'rgb(85, 26, 139)', 'rgb(158, 158, 255)', 'rgb(208, 173, 240)'];
      for (const a of document.querySelectorAll('.sa-line__panel a')) {
        const s = getComputedStyle(a);
        if (defaults.includes(s.color)) out.push(`a row in the browser's link colour: ${a.textContent.trim()}`);
        if (s.textDecorationLine.includes('underline')) out.push(`an underlined row: ${a.textContent.trim()}`);
      }
      // Each row's name, what it does and its facts stand on lines of their
      // own, so that they never read as one.
      for (const row of document.querySelectorAll('.sa-line__panel .sa-row')) {
        const parts = [...row.querySelectorAll('.sa-row__top, .sa-row__what, .sa-row__meta')].map((el) => el.getBoundingClientRect());
        for (let i = 1; i < parts.length; i++) {
          if (parts[i].top < parts[i - 1].bottom - 1) out.push(`a row's parts share a line: ${row.textContent.trim()}`);
        }
      }
      const group = document.querySelector('.sa-line__panel .sa__group');
      const count = group.querySelector('.sa__count');
      if (count.getBoundingClientRect().left - group.firstChild.parentElement.getBoundingClientRect().left < 1) {
        out.push('the group name and its count are not drawn apart');
      }
      return out;
    }),
  '.sa-line',
);

detail(
  'the rename form',
  async () => {
    await openSession('refactor-billing');
    // A click that lands as the head is drawn again is lost with the link
    // it pressed (once, under a loaded suite): press again, as a person
    // would, until the form shows.
    const form = page.locator('#rename-channel');
    await eventually('the rename form', LIMIT, async () => {
      if (!(await form.isVisible())) {
        await page.locator('#session-name a.xkr-btn:text-is("Rename")').click({ timeout: 5_000 }).catch(() => {});
      }
      return form.waitFor({ state: 'visible', timeout: 5_000 }).then(
        () => true,
        () => false,
      );
    });
  },
  async () => [
    ...(await page.evaluate(tightGaps, { selectors: ['.session-name__fields > label', '#rename-channel', '.session-name__fields > button', '.session-name__fields > a'], least: 6 })),
    ...(await page.evaluate(plainControls, '#rename-channel')),
  ],
  '#session-name',
);

detail(
  'the tag field',
  async () => {
    await openSession('refactor-billing');
    await page.locator('.tag-add > summary').click();
    await page.locator('.tag-add__input').waitFor();
  },
  async () => [
    ...(await page.evaluate(tightGaps, { selectors: ['.tag-add > summary', '.tag-add__input', '.tag-add__btn'], least: 6 })),
    ...(await page.evaluate(plainControls, '.tag-add__input')),
    ...(await page.evaluate(plainControls, '.tag-add__btn')),
    // The field stands on the line of its "+ tag", not under it.
    ...(await page.evaluate(() => {
      const a = document.querySelector('.tag-add > summary').getBoundingClientRect();
      const b = document.querySelector('.tag-add__input').getBoundingClientRect();
      return b.top < a.bottom && b.bottom > a.top ? [] : ['the tag field is drawn under its "+ tag"'];
    })),
  ],
  '.tag-add',
);

detail(
  'Load older beside the turn counts',
  async () => {
    await openSession('refactor-billing');
    await page.locator('#load-older-btn').waitFor();
  },
  async () =>
    page.evaluate(() => {
      const out = [];
      const button = document.getElementById('load-older-btn');
      const s = getComputedStyle(button);
      const alpha = (colour) => {
        const m = /rgba?\(([^)]+)\)/.exec(colour);
        const parts = m ? m[1].split(',').map(Number) : [];
        return parts.length === 4 ? parts[3] : 1;
      };
      if (alpha(s.borderTopColor) === 0 && alpha(s.backgroundColor) === 0) out.push('Load older has no edge and no ground: it reads as text');
      const counts = document.getElementById('chat-window-note').getBoundingClientRect();
      const box = button.getBoundingClientRect();
      const off = Math.abs((counts.top + counts.bottom) / 2 - (box.top + box.bottom) / 2);
      if (off > 2) out.push(`Load older sits ${Math.round(off)} px off the line of its counts`);
      return out;
    }),
  '.event-toolbar',
);

detail(
  'the focus of the message box of a running turn',
  async () => {
    await openSession('fix-login-redirect');
    await page.locator('.xkr-composer--executing .cset-sheet__lock').waitFor();
    await page.locator('#composer-input').focus();
  },
  async () =>
    page.evaluate(() => {
      const out = [];
      const input = document.getElementById('composer-input');
      if (document.activeElement !== input) return ['the message box lost the focus'];
      const s = getComputedStyle(input);
      const line = document.querySelector('.xkr-composer--executing .cset-sheet__lock').getBoundingClientRect();
      if (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) {
        const grow = parseFloat(s.outlineWidth) + parseFloat(s.outlineOffset);
        const box = input.getBoundingClientRect();
        const ring = { top: box.top - grow, bottom: box.bottom + grow, left: box.left - grow, right: box.right + grow };
        if (ring.bottom > line.top && ring.top < line.bottom && ring.left < line.right && ring.right > line.left) {
          out.push(`the focus ring (to ${Math.round(ring.bottom)}) crosses the helper line (from ${Math.round(line.top)})`);
        }
      }
      // The focus still shows: on the box's own edge.
      const field = input.closest('.xkr-composer__field');
      const focused = getComputedStyle(field).borderTopColor;
      input.blur();
      const rest = getComputedStyle(field).borderTopColor;
      input.focus();
      if (focused === rest && (s.outlineStyle === 'none' || parseFloat(s.outlineWidth) === 0)) out.push('the focus shows nowhere');
      return out;
    }),
  '.xkr-composer',
);

detail(
  'the message box of an asleep session',
  () => openSession('scratch-notes'),
  async () =>
    page.evaluate(() => {
      const input = document.querySelector('.xkr-composer--asleep #composer-input');
      if (!input) return ['no asleep message box'];
      const s = getComputedStyle(input);
      const pen = document.createElement('canvas').getContext('2d');
      pen.font = `${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
      const needs = pen.measureText(input.placeholder).width + parseFloat(s.paddingLeft) + parseFloat(s.paddingRight);
      const has = input.clientWidth;
      return has + 1 >= needs ? [] : [`the placeholder "${input.placeholder}" needs ${Math.ceil(needs)} px, the box has ${has}`];
    }),
  '.xkr-composer',
);

// The New session form's field look, read on its own page for the next look.
let sessionField;

detail(
  "New flow's form keeps the New session form's fields",
  async () => {
    await inStudio();
    await clickTo('a.rail__new, a:text-is("New")', (url) => url.searchParams.get('new') === '1');
    await page.locator('#channel.xkr-input').waitFor();
    sessionField = await page.evaluate(() => {
      const s = getComputedStyle(document.getElementById('channel'));
      const label = document.querySelector('label[for="channel"]').getBoundingClientRect();
      const input = document.getElementById('channel').getBoundingClientRect();
      return { height: s.height, padding: s.paddingLeft, radius: s.borderTopLeftRadius, fontSize: s.fontSize, gap: input.top - label.bottom };
    });
    await topbar('Flows', '/flows');
    await clickTo('a:text-is("New flow")', (url) => url.pathname === `/tessalines/${studioId}/flows/new`);
    await page.locator('.flow-new-form').waitFor();
  },
  async () =>
    page.evaluate((want) => {
      const out = [];
      const name = document.getElementById('flow-name');
      const desc = document.getElementById('flow-desc');
      const s = getComputedStyle(name);
      for (const key of ['height', 'padding', 'radius', 'fontSize']) {
        const have = { height: s.height, padding: s.paddingLeft, radius: s.borderTopLeftRadius, fontSize: s.fontSize }[key];
        if (have !== want[key]) out.push(`the Name field's ${key} is ${have}, the New session form's ${want[key]}`);
      }
      const gap = (a, b) => b.getBoundingClientRect().top - a.getBoundingClientRect().bottom;
      const labelGap = gap(document.querySelector('label[for="flow-name"]'), name);
      if (Math.abs(labelGap - want.gap) > 1) out.push(`a label stands ${labelGap} px over its field, the New session form's ${want.gap}`);
      const fieldGap = gap(name, document.querySelector('label[for="flow-desc"]'));
      if (fieldGap < 2 * labelGap) out.push(`the fields stand ${fieldGap} px apart, no more than a label from its field (${labelGap})`);
      if (gap(desc, document.querySelector('.flow-new-form button')) < fieldGap) out.push('the button is closer to the fields than they are to each other');
      return out;
    }, sessionField),
  '.flow-new-form',
);

detail(
  "the confirmation of a schedule's Run is no destructive action",
  async () => {
    await topbar('Schedules', '/schedules');
    await page.locator('button[hx-confirm="Run this schedule now?"]').first().waitFor();
  },
  async (scheme) => {
    const paint = async (selector) => {
      await page.locator(selector).first().click();
      const dialog = page.locator('#confirm-dialog[open]');
      await dialog.waitFor();
      await shoot(`confirm-${selector.includes('Delete') ? 'delete' : 'run'}`, scheme);
      const facts = await page.evaluate(() => {
        const ok = document.querySelector('#confirm-dialog [data-confirm-ok]');
        return { word: ok.textContent, background: getComputedStyle(ok).backgroundColor, danger: ok.classList.contains('xkr-btn--danger') };
      });
      await page.locator('#confirm-dialog [data-confirm-cancel]').click();
      await page.locator('#confirm-dialog[open]').waitFor({ state: 'detached' }).catch(() => {});
      await eventually('the dialog closing', LIMIT, () => page.evaluate(() => !document.getElementById('confirm-dialog').open));
      return facts;
    };
    const run = await paint('button[hx-confirm="Run this schedule now?"]');
    const del = await paint('button[hx-confirm^="Delete schedule"]');
    const out = [];
    if (run.word !== 'Run' || del.word !== 'Delete') out.push(`the buttons read ${run.word} and ${del.word}`);
    if (run.danger || run.background === del.background) out.push(`Run is painted as Delete is (${run.background})`);
    if (!del.danger) out.push('Delete is no longer painted as a destructive action');
    return out;
  },
  '#confirm-dialog',
);

detail(
  'the notification switch while the browser asks',
  async () => {
    await topbar('Settings', '/settings');
    await page.locator('#notify-toggle:not([disabled])').waitFor();
  },
  async (scheme) => {
    await page.reload();
    await page.locator('#notify-toggle:not([disabled])').waitFor();
    const out = [];
    const state = () =>
      page.evaluate(() => ({
        checked: document.getElementById('notify-toggle').getAttribute('aria-checked'),
        line: document.querySelector('[data-notify-state]').textContent,
      }));
    await page.locator('#notify-toggle').click();
    await eventually('the browser being asked', LIMIT, () => page.evaluate(() => window.__permissionAsked === true));
    const asking = await state();
    await shoot('notification-switch-asking', scheme);
    if (asking.checked !== 'false' || asking.line !== 'Off in this browser.') {
      out.push(`while the browser asks, the switch reads ${asking.checked} beside "${asking.line}"`);
    }
    await page.evaluate(() => window.__answerPermission('denied'));
    const refused = await eventually('the refusal being told', LIMIT, async () => {
      const now = await state();
      return now.line.startsWith('Your browser blocks') ? now : null;
    });
    if (refused.checked !== 'false') out.push(`after the refusal the switch reads ${refused.checked}`);
    return out;
  },
  '[data-notify-toggle-wrap]',
);

detail(
  "the flow editor's minimap leaves the cards clear on a 540 px canvas",
  async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await topbar('Flows', '/flows');
    await clickTo(`a[href$="/flows/flow-triage/edit"]`, (url) => url.pathname.endsWith('/flows/flow-triage/edit'));
    await page.locator('[data-flow-editor][data-state="ready"] [data-flow-node]').first().waitFor();
    // The opening move is done once the view stands still.
    let last = '';
    let still = 0;
    await eventually('the opening view', LIMIT, async () => {
      const now = await page.evaluate(() => document.querySelector('.react-flow__viewport').style.transform);
      still = now === last && /scale/.test(now) ? still + 1 : 0;
      last = now;
      return still >= 5;
    });
  },
  async () => {
    const found = await page.evaluate(() => {
      const canvas = document.querySelector('.tfe-canvas').getBoundingClientRect();
      const mini = document.querySelector('.react-flow__minimap').getBoundingClientRect();
      const out = [];
      if (Math.round(canvas.height) !== 540) out.push(`the canvas is ${canvas.height} px high`);
      if (mini.width === 0) out.push('no minimap');
      for (const node of document.querySelectorAll('.react-flow__node')) {
        const b = node.getBoundingClientRect();
        if (b.left < mini.right && b.right > mini.left && b.top < mini.bottom && b.bottom > mini.top) {
          out.push(`the minimap covers the card ${node.getAttribute('data-id')}`);
        }
      }
      return out;
    });
    return found;
  },
  '.tfe',
);

// The palette's results now (runs in the page).
function paletteRows() {
  return [...document.querySelectorAll('#cmd-results .xkr-cmd-palette__item')].map((li) => ({
    label: li.querySelector('.xkr-cmd-palette__label')?.textContent ?? '',
    drawn: li.getBoundingClientRect().height > 0,
  }));
}

async function paletteFor(words) {
  await page.keyboard.press('Control+k');
  await page.locator('#cmd-palette[open]').waitFor();
  await page.fill('#cmd-palette input', words);
  await eventually('the palette showing results', LIMIT, async () => (await page.evaluate(paletteRows)).length > 0);
}

detail(
  "the palette finds a session on studio and opens it",
  async () => {
    await openSession('fix-login-redirect');
    await paletteFor('refactor-bill');
  },
  async () => {
    const rows = await page.evaluate(paletteRows);
    return rows[0]?.label === 'refactor-billing' && rows[0].drawn ? [] : [`the palette offers ${JSON.stringify(rows)}`];
  },
  '#cmd-palette',
);

test("the palette's session opens its chat", async () => {
  await page.keyboard.press('Enter');
  await page.waitForURL((url) => url.pathname === `/tessalines/${studioId}/sessions/refactor-billing/chat`);
  await page.locator('#composer-input').waitFor();
});

detail(
  "the palette on laptop offers laptop's sessions",
  async () => {
    const laptopId = (await rig.control('/world')).machines.find((m) => m.name === 'laptop').id;
    await clickTo('a.vy-bar-home', (url) => url.pathname === '/tessalines/' && !url.search);
    await clickTo('a.st-row:has-text("laptop")', (url) => url.searchParams.get('machine') === laptopId);
    await clickTo('a.st-open', (url) => url.pathname === `/tessalines/${laptopId}/`);
    await page.locator('a.rail-row').first().waitFor();
    await paletteFor('api');
  },
  async () => {
    const rows = await page.evaluate(paletteRows);
    return rows.some((r) => r.label === 'api-client' && r.drawn) ? [] : [`the palette offers ${JSON.stringify(rows)}`];
  },
  '#cmd-palette',
);

test('the palette closes', async () => {
  // The first Escape empties the search field, the next closes the palette.
  for (let i = 0; i < 2 && (await page.evaluate(() => document.getElementById('cmd-palette').open)); i++) {
    await page.locator('#cmd-palette input').press('Escape');
  }
  await eventually('the palette closing', LIMIT, () => page.evaluate(() => !document.getElementById('cmd-palette').open));
});

detail(
  'the sign-out page leads back',
  async () => {
    await page.setViewportSize({ width: 1280, height: 900 });
    await openSession('refactor-billing');
    await clickTo('a:text-is("Sign out")', (url) => url.pathname === '/auth/logout');
  },
  async () =>
    page.evaluate(() => {
      const cancel = [...document.querySelectorAll('.st-actions a')].find((a) => a.textContent === 'Cancel');
      if (!cancel) return ['no way back'];
      const box = cancel.getBoundingClientRect();
      const s = getComputedStyle(cancel);
      if (box.width === 0 || s.visibility !== 'visible') return ['the way back is not drawn'];
      return new URL(cancel.href).pathname.endsWith('/sessions/refactor-billing/chat') ? [] : [`Cancel leads to ${cancel.href}`];
    }),
  'body',
);

test('Cancel on the sign-out page keeps the sign-in and goes back', async () => {
  await clickTo('.st-actions a:text-is("Cancel")', (url) => url.pathname.endsWith('/sessions/refactor-billing/chat'));
  await page.locator('#composer-input').waitFor();
});
