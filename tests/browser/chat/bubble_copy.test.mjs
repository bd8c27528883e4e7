// The copy control under the chat page's bubbles (islands/bubble-copy.js) in
// chromium against the test server's demo session: the words a copy puts on
// the clipboard (the person's own words without a request, a reply and the
// ranges from the copy route), the clipboard strategies in their order with
// the permission granted and refused, failure toasts, the menu by keyboard
// alone, the phone sheet under a narrow viewport, and live bubbles matched
// to their transcript turn. The copied state runs on the paused clock.
//
//   node chat/bubble_copy.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CLEAN, serverAndBrowser } from '../rig.mjs';
import { assistantRow, failures, land, openChat, promptRow, scrolledTo, setStatus } from './chat_page_rig.mjs';

const rig = serverAndBrowser(2, 'node chat/bubble_copy.test.mjs SERVER_EXECUTABLE');

const PROMPT_3 = '#turn-3 .xkr-message--user .bubble-copy';
const REPLY_3 = '#turn-3 .xkr-message--assistant .bubble-copy';

// Replaces the page's clipboard with a recorder before any script runs:
// `write`, `writeText` and the copy command each succeed or refuse as told,
// and every call is written to window.__clip in order.
function stubClipboard(page, { write, writeText, execCommand, none = false }) {
  return page.addInitScript(
    ({ write, writeText, execCommand, none }) => {
      const clip = (window.__clip = []);
      if (none) {
        Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined, configurable: true });
      } else {
        const fake = {
          write: async (items) => {
            const text = await (await items[0].getType('text/plain')).text();
            clip.push(['write', text]);
            if (!write) throw new DOMException('refused', 'NotAllowedError');
          },
          writeText: async (text) => {
            clip.push(['writeText', text]);
            if (!writeText) throw new DOMException('refused', 'NotAllowedError');
          },
        };
        Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => fake, configurable: true });
      }
      const original = Document.prototype.execCommand;
      Document.prototype.execCommand = function (command, ...rest) {
        if (command === 'copy') {
          clip.push(['execCommand', document.activeElement?.value ?? null]);
          return execCommand;
        }
        return original.call(this, command, ...rest);
      };
    },
    { write, writeText, execCommand, none },
  );
}

function copyRequests(log) {
  return log.responses.filter((r) => r.url.includes('/copy?')).map((r) => new URL(r.url).search);
}

test('granted: the person\'s words are copied without a request, a reply from the copy route; "copied" for 1600 ms', async () => {
  const { context, page, log } = await openChat(rig, {
    clock: true,
    contextOptions: { permissions: ['clipboard-read', 'clipboard-write'] },
  });
  await page.click(`${PROMPT_3} .bubble-copy__one`);
  await page.waitForFunction((sel) => document.querySelector(sel).dataset.copyState === 'done', PROMPT_3);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'Question 3: what changed in step 3?');
  assert.deepEqual(copyRequests(log), []);
  assert.equal(await page.textContent(`${PROMPT_3} .bubble-copy__one`), 'copied');
  await page.clock.runFor(30);
  assert.equal(await page.textContent('.xkr-visually-hidden[aria-live="polite"]:last-child'), 'Copied this message');
  await page.clock.runFor(1569);
  assert.equal(await page.textContent(`${PROMPT_3} .bubble-copy__one`), 'copied');
  await page.clock.runFor(1);
  assert.equal(await page.textContent(`${PROMPT_3} .bubble-copy__one`), 'copy');
  assert.equal(await page.getAttribute(PROMPT_3, 'data-copy-state'), null);

  const asked = page.waitForResponse((r) => r.url().includes('/copy?turn=3&part=reply&range=one'));
  await page.click(`${REPLY_3} .bubble-copy__one`);
  const answer = await (await asked).text();
  await page.waitForFunction((sel) => document.querySelector(sel).dataset.copyState === 'done', REPLY_3);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), answer);
  assert.match(answer, /Answer 3/);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

const STRATEGIES = [
  {
    name: 'the clipboard item written',
    stub: { write: true, writeText: true, execCommand: true },
    calls: ['write'],
    toast: null,
  },
  {
    name: 'item refused: the text write',
    stub: { write: false, writeText: true, execCommand: true },
    calls: ['write', 'writeText'],
    toast: null,
  },
  {
    name: 'both refused: the copy command',
    stub: { write: false, writeText: false, execCommand: true },
    calls: ['write', 'writeText', 'execCommand'],
    toast: null,
  },
  {
    name: 'all refused',
    stub: { write: false, writeText: false, execCommand: false },
    calls: ['write', 'writeText', 'execCommand'],
    toast: [
      'Nothing was copied. This browser did not let the page use the clipboard.',
      'copy_clipboard_refused; cause: navigator.clipboard.writeText rejected and execCommand(copy) failed; fix: allow clipboard access for this site, or select the text and copy it',
    ],
  },
  {
    name: 'no clipboard, the copy command refused',
    stub: { none: true, execCommand: false },
    calls: ['execCommand'],
    toast: [
      'Nothing was copied. This browser has no clipboard the page can use.',
      'copy_no_clipboard; cause: no navigator.clipboard and execCommand(copy) failed; fix: select the text and copy it',
    ],
  },
];

test('the clipboard strategies in order, permission refused at each step', async () => {
  for (const s of STRATEGIES) {
    const { context, page, log } = await openChat(rig, { beforeGoto: (p) => stubClipboard(p, s.stub) });
    await page.click(`${REPLY_3} .bubble-copy__one`);
    await page.waitForFunction(
      (sel) => document.querySelector(sel).dataset.copyState !== 'busy' && window.__clip.length > 0,
      REPLY_3,
    );
    await page.waitForTimeout(0);
    const clip = await page.evaluate(() => window.__clip);
    assert.deepEqual(
      clip.map(([k]) => k),
      s.calls,
      s.name,
    );
    assert.ok(
      clip.every(([, text]) => /Answer 3/.test(text)),
      `${s.name}: every strategy got the reply's words`,
    );
    const state = await page.getAttribute(REPLY_3, 'data-copy-state');
    const toast = await page.evaluate(() => {
      const t = document.querySelector('#xkr-toast-viewport .xkr-toast--danger');
      return t ? [t.querySelector('.xkr-toast__title').textContent, t.querySelector('.err-body').textContent] : null;
    });
    assert.deepEqual(toast, s.toast, s.name);
    assert.equal(state, s.toast ? null : 'done', s.name);
    assert.equal(await page.locator('textarea[readonly]').count(), 0, `${s.name}: the helper text area is gone`);
    assert.deepEqual(failures(log), CLEAN);
    await context.close();
  }
});

test('copy route failures: the plain-text lines, an HTML page without a known line', async () => {
  const cases = [
    {
      answer: { status: 409, contentType: 'text/plain; charset=utf-8', body: 'The turn is gone.\n\nturn_gone; cause: x\n\nsecond' },
      toast: ['Nothing was copied. The turn is gone.', 'turn_gone; cause: x\n\nsecond'],
    },
    {
      answer: { status: 404, contentType: 'text/plain', body: 'Only a human line.' },
      toast: ['Nothing was copied. Only a human line.', 'HTTP 404'],
    },
    {
      answer: { status: 502, contentType: 'text/html', body: '<html><body><p>Bad gateway</p></body></html>' },
      toast: ['Nothing was copied. The machine did not answer.', 'HTTP 502'],
    },
    {
      answer: {
        status: 503,
        contentType: 'text/html',
        body: '<div><p class="st-line">The machine is asleep.</p><p class="err-body">offline; cause: y</p></div>',
      },
      toast: ['Nothing was copied. The machine is asleep.', 'offline; cause: y; HTTP 503'],
    },
  ];
  for (const c of cases) {
    const { context, page } = await openChat(rig, {
      contextOptions: { permissions: ['clipboard-read', 'clipboard-write'] },
      beforeGoto: (p) => p.route('**/copy?*', (route) => route.fulfill(c.answer)),
    });
    await page.click(`${REPLY_3} .bubble-copy__one`);
    await page.waitForSelector('#xkr-toast-viewport .xkr-toast--danger');
    const toast = await page.evaluate(() => {
      const t = document.querySelector('#xkr-toast-viewport .xkr-toast--danger');
      return [t.querySelector('.xkr-toast__title').textContent, t.querySelector('.err-body').textContent];
    });
    assert.deepEqual(toast, c.toast);
    assert.equal(await page.textContent(`${REPLY_3} .bubble-copy__one`), 'copy');
    await context.close();
  }
});

test('the menu by keyboard alone: open, move, wrap, Escape back to the chevron, copy a range', async () => {
  const { context, page, log } = await openChat(rig, {
    contextOptions: { permissions: ['clipboard-read', 'clipboard-write'] },
  });
  const more = `${REPLY_3} .bubble-copy__more`;
  await scrolledTo(page, more);
  await page.focus(more);
  await page.keyboard.press('Enter');
  const focused = () =>
    page.evaluate(() => document.activeElement.dataset.copyRange ?? document.activeElement.className);
  const menu = () =>
    page.evaluate((sel) => {
      const m = document.getElementById('bubble-copy-menu');
      return {
        hidden: m.hidden,
        expanded: document.querySelector(sel).getAttribute('aria-expanded'),
        labels: [...m.querySelectorAll('.cset-item')].map((b) => [b.dataset.copyRange, b.textContent, b.getAttribute('role')]),
      };
    }, more);
  assert.deepEqual(await menu(), {
    hidden: false,
    expanded: 'true',
    labels: [
      ['one', 'Copy this message', 'menuitem'],
      ['before', 'Copy from the start to here', 'menuitem'],
      ['after', 'Copy from here to the end', 'menuitem'],
    ],
  });
  assert.equal(await page.getAttribute(more, 'aria-controls'), 'bubble-copy-menu');
  assert.equal(await focused(), 'one');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'before');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'one');
  await page.keyboard.press('ArrowUp');
  assert.equal(await focused(), 'after');
  await page.keyboard.press('Home');
  assert.equal(await focused(), 'one');
  await page.keyboard.press('End');
  assert.equal(await focused(), 'after');
  await page.keyboard.press('Escape');
  assert.equal((await menu()).hidden, true);
  assert.equal((await menu()).expanded, 'false');
  assert.equal(await focused(), 'xkr-message__action bubble-copy__more');

  // Again, and Enter on "from the start to here": the range from the route.
  await page.keyboard.press('Enter');
  await page.keyboard.press('ArrowDown');
  const asked = page.waitForResponse((r) => r.url().includes('/copy?turn=3&part=reply&range=before'));
  await page.keyboard.press('Enter');
  const answer = await (await asked).text();
  await page.waitForFunction((sel) => document.querySelector(sel).dataset.copyState === 'done', REPLY_3);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), answer);
  assert.equal((await menu()).hidden, true);
  assert.equal(await focused(), 'xkr-message__action bubble-copy__more');

  // Two clicks on the chevron open and close; Tab closes without moving back.
  await page.click(more);
  assert.equal((await menu()).hidden, false);
  await page.click(more);
  assert.equal((await menu()).hidden, true);
  await page.click(more);
  await page.keyboard.press('Tab');
  assert.equal((await menu()).hidden, true);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('placement beside the chevron on a wide window, the phone sheet on a narrow one', async () => {
  for (const [width, height, sheet] of [
    [1280, 900, false],
    [390, 800, true],
  ]) {
    const { context, page } = await openChat(rig, { contextOptions: { viewport: { width, height } } });
    const more = `${REPLY_3} .bubble-copy__more`;
    await scrolledTo(page, more);
    await page.click(more);
    const placed = await page.evaluate((sel) => {
      const m = document.getElementById('bubble-copy-menu');
      const c = document.querySelector(sel).getBoundingClientRect();
      const r = m.getBoundingClientRect();
      return {
        sheet: m.hasAttribute('data-phone-sheet'),
        left: m.style.left,
        top: m.style.top,
        dx: Math.round(r.left - c.left),
        below: Math.round(r.top - c.bottom),
        above: Math.round(c.top - r.bottom),
        inside: r.left >= 8 && r.right <= document.documentElement.clientWidth - 8,
        // Lines of each row's words: one, the menu being wide enough.
        lines: [...m.querySelectorAll('.cset-item__text')].map((t) =>
          Math.round(t.getBoundingClientRect().height / parseFloat(getComputedStyle(t).lineHeight)),
        ),
      };
    }, more);
    assert.equal(placed.sheet, sheet);
    assert.deepEqual(placed.lines, [1, 1, 1], JSON.stringify(placed));
    if (sheet) {
      assert.deepEqual([placed.left, placed.top], ['', '']);
    } else {
      assert.ok(placed.inside, JSON.stringify(placed));
      assert.ok(placed.below === 4 || placed.above === 4, JSON.stringify(placed));
      assert.match(placed.left, /^\d+px$/);
    }
    // A resize closes the menu.
    await page.setViewportSize({ width: width - 10, height });
    await page.waitForFunction(() => document.getElementById('bubble-copy-menu').hidden);
    await context.close();
  }
});

test('live bubbles get the control and find their transcript turn, also one off', async () => {
  const { context, page, log } = await openChat(rig, {
    contextOptions: { permissions: ['clipboard-read', 'clipboard-write'] },
  });
  await page.waitForSelector('#status-pill');
  await setStatus(page, 'busy');
  // A live turn whose words are those of transcript turn 3, numbered 4 by
  // the page (it drifted by one).
  await land(page, promptRow(11, 4, 'Question 3: what changed in step 3?'), assistantRow(12, 4, 'Live answer'));
  await page.waitForFunction(() => document.querySelector('#turn-4 .xkr-message--user .bubble-copy[data-copy-at="3"]'));
  const controls = await page.evaluate(() =>
    [...document.querySelectorAll('#turn-4 .bubble-copy')].map((c) => ({
      at: c.dataset.copyAt,
      part: c.dataset.copyPart,
      live: c.hasAttribute('data-copy-live'),
      text: c.dataset.copyText ?? null,
      first: c.parentElement.firstElementChild === c,
    })),
  );
  assert.deepEqual(controls, [
    { at: '3', part: 'prompt', live: false, text: 'Question 3: what changed in step 3?', first: true },
    { at: '3', part: 'reply', live: false, text: null, first: true },
  ]);
  // The person's message is drawn again from the route's HTML.
  await page.waitForFunction(() => document.querySelector('#turn-4 .xkr-message--user div.chat-prompt__text'));
  assert.equal(await page.getAttribute('#turn-4 .xkr-message--user', 'data-copy-md'), 'asked');

  // A live turn the transcript does not hold yet cannot be copied yet.
  await land(page, promptRow(13, 5, 'Not in the transcript'));
  await page.waitForSelector('#turn-5 .bubble-copy[data-copy-live]');
  await page.click('#turn-5 .bubble-copy__one');
  await page.waitForSelector('#xkr-toast-viewport .xkr-toast--danger');
  assert.equal(
    await page.textContent('#xkr-toast-viewport .xkr-toast--danger .xkr-toast__title'),
    'Nothing was copied. This message is still being written to the conversation.',
  );
  assert.equal(await page.getAttribute('#turn-5 .bubble-copy', 'data-copy-live'), '1');
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('a second load of the script installs nothing more', async () => {
  const { context, page } = await openChat(rig);
  const twice = await page.evaluate(async () => {
    const first = window.morvaneBubbleCopy;
    const s = document.createElement('script');
    s.src = document.querySelector('script[src*="bubble-copy.js"]').src;
    await new Promise((done) => {
      s.onload = done;
      document.body.appendChild(s);
    });
    document.querySelector('#turn-3 .xkr-message--assistant .bubble-copy__more').click();
    return {
      same: window.morvaneBubbleCopy === first,
      version: first.version,
      labels: first.labels,
      menus: document.querySelectorAll('#bubble-copy-menu').length,
      open: !document.getElementById('bubble-copy-menu').hidden,
    };
  });
  assert.deepEqual(twice, {
    same: true,
    version: 1,
    labels: ['Copy this message', 'Copy from the start to here', 'Copy from here to the end'],
    menus: 1,
    open: true,
  });
  await context.close();
});

test('the script is of the oldest common dialect: ES5 syntax only', () => {
  const here = dirname(fileURLToPath(import.meta.url));
  const esbuild = createRequire(join(here, '../../../web/package.json'))('esbuild');
  const source = readFileSync(join(here, '../../../libs/tessaline-ui/assets/islands/bubble-copy.js'), 'utf8');
  // The compiler refuses to lower let, const, classes, generators and the
  // like to ES5; what it would lower quietly is looked for in the code.
  assert.doesNotThrow(() => esbuild.transformSync(source, { target: 'es5', loader: 'js' }));
  const code = source.replace(/\/\*[\s\S]*?\*\//g, '').replace(/\/\/.*$/gm, '');
  for (const [what, pattern] of [
    ['arrow functions', /=>/],
    ['template literals', /`/],
    ['spread or rest', /\.\.\./],
    ['for-of', /for\s*\([^;)]*\bof\b/],
    ['async functions', /\basync\b|\bawait\b/],
  ]) {
    assert.doesNotMatch(code, pattern, what);
  }
});
