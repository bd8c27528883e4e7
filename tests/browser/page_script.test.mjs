// Real-browser tests of app.js, the page script every shell loads: the
// command palette, the confirm dialog, the scheme toggle with and without
// JavaScript, the More menu and the rail on narrow windows, the message
// box's keys, the status line's place, answers from reply widgets,
// permission labels, table labels, the model filter, and the diagram script.
//
//   node page_script.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CLEAN, failures, navigation, record, serverAndBrowser, WAIT_LIMIT } from './rig.mjs';

const rig = serverAndBrowser(2, 'node page_script.test.mjs SERVER_EXECUTABLE');

async function open(path, options = {}) {
  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 800 }, ...options });
  const page = await context.newPage();
  const log = record(page);
  await page.goto(`${rig.server.origin}${path}`);
  await page.waitForFunction(() => typeof window.TessalineApp === 'object');
  return { context, page, log };
}

const items = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('#cmd-results .xkr-cmd-palette__item')].map((li) => [
      li.querySelector('.xkr-cmd-palette__label').textContent,
      li.classList.contains('xkr-cmd-palette__item--active'),
    ]),
  );

// ---- the command palette -----------------------------------------------------------

test('the palette: Ctrl+K asks for the session’s commands, ranks them against what is typed, Enter follows', async () => {
  const { context, page, log } = await open('/ui/sessions/alpha');
  await page.fill('.rail__filter', 'se');
  const [asked] = await Promise.all([
    page.waitForRequest((r) => r.url().includes('/ui/api/commands')),
    page.keyboard.press('Control+k'),
  ]);
  assert.equal(new URL(asked.url()).search, '?channel=ch-alpha&name=alpha');
  assert.equal(await page.evaluate(() => document.getElementById('cmd-palette').open), true);
  assert.equal(await page.inputValue('#cmd-palette input'), 'se');
  await page.waitForFunction(() => document.querySelectorAll('#cmd-results li').length > 0);
  // "Settings" starts with it (3), "New session" has a word that does (2.5).
  assert.deepEqual(await items(page), [['Settings', true], ['New session', false]]);

  for (const [query, want] of [
    ['ks', [['Keyboard shortcuts', true]]],
    // A word of the label (2.5) before a word of a description (at most 1.5).
    ['flow', [['Go to flows', true], ['Settings', false]]],
    ['tags', [['<b>Tags</b>', true]]],
    ['xyz', []],
  ]) {
    await page.fill('#cmd-palette input', query);
    assert.deepEqual(await items(page), want, query);
  }
  assert.equal(await page.locator('#cmd-results b').count(), 0);
  assert.equal(await page.locator('.xkr-cmd-palette__empty').isVisible(), true);
  assert.equal(await page.textContent('.xkr-cmd-palette__empty'), 'No results');

  // An address that is not http(s) is never followed.
  await page.fill('#cmd-palette input', 'bad address');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.getElementById('cmd-palette').open), true);

  // Arrows move, Enter follows: in place beside the rail.
  await page.fill('#cmd-palette input', 'flow');
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await items(page), [['Go to flows', false], ['Settings', true]]);
  await page.keyboard.press('ArrowUp');
  await page.evaluate(() => (window.__stayed = true));
  await Promise.all([page.waitForURL('**/ui/flows'), page.keyboard.press('Enter')]);
  await page.waitForSelector('#detail #section-page');
  assert.equal(await page.evaluate(() => window.__stayed), true);
  assert.equal(await page.evaluate(() => document.getElementById('cmd-palette').open), false);
  // Closing cleared what was typed.
  assert.equal(await page.inputValue('#cmd-palette input'), '');
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('the palette opens from both chips, and the shortcuts entry opens its dialog, fetched once', async () => {
  const { context, page, log } = await open('/ui/shell');
  let fetched = 0;
  page.on('request', (r) => {
    if (r.url().endsWith('/ui/keyboard-shortcuts')) fetched++;
  });
  for (const chip of ['#topbar-palette-trigger', '#cmd-palette-trigger']) {
    await page.click(chip);
    assert.equal(await page.evaluate(() => document.getElementById('cmd-palette').open), true, chip);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.getElementById('cmd-palette').open), false, chip);
  }
  for (let round = 0; round < 2; round++) {
    await page.keyboard.press('Control+k');
    await page.fill('#cmd-palette input', 'keyboard');
    await page.waitForFunction(() => document.querySelectorAll('#cmd-results li').length === 1);
    // The close event of the palette's last opening, run late as on a busy
    // page, leaves the open palette as it is.
    await page.evaluate(() => document.getElementById('cmd-palette').dispatchEvent(new Event('close')));
    assert.equal(await page.locator('#cmd-results li').count(), 1);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('keyboard-shortcuts')?.open === true);
    assert.equal(await page.evaluate(() => document.getElementById('cmd-palette').open), false);
    await page.keyboard.press('Escape');
  }
  assert.equal(fetched, 1);
  assert.equal(await page.locator('#keyboard-shortcuts').count(), 1);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('the shortcuts dialog that cannot be fetched says so in the palette', async () => {
  const context = await rig.browser.newContext();
  const page = await context.newPage();
  await page.route('**/ui/keyboard-shortcuts', (route) => route.fulfill({ status: 200, body: '<p>nothing here</p>' }));
  await page.goto(`${rig.server.origin}/ui/shell`);
  await page.waitForFunction(() => typeof window.TessalineApp === 'object');
  await page.keyboard.press('Control+k');
  await page.fill('#cmd-palette input', 'keyboard');
  await page.waitForFunction(() => document.querySelectorAll('#cmd-results li').length === 1);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('.xkr-cmd-palette__empty').textContent.startsWith('Shortcuts'));
  assert.equal(await page.textContent('.xkr-cmd-palette__empty'), 'Shortcuts could not be loaded. Try again.');
  assert.equal(await page.locator('.xkr-cmd-palette__empty').isVisible(), true);
  assert.equal(await page.evaluate(() => document.getElementById('cmd-palette').open), true);
  await context.close();
});

// ---- the confirm dialog ------------------------------------------------------------

test('hx-confirm asks in the page’s own dialog: Cancel sends nothing, OK sends once', async () => {
  const { context, page, log } = await open('/ui/widgets');
  const posts = [];
  page.on('request', (r) => {
    if (r.method() === 'POST') posts.push(new URL(r.url()).pathname);
  });
  await page.click('#delete-button');
  const dialog = () =>
    page.evaluate(() => {
      const d = document.getElementById('confirm-dialog');
      return [d.open, document.getElementById('confirm-dialog-title').textContent, d.querySelector('[data-confirm-detail]').textContent,
        d.querySelector('[data-confirm-ok]').textContent, document.activeElement.hasAttribute('data-confirm-cancel')];
    });
  assert.deepEqual(await dialog(), [true, 'Delete this flow?', 'Its runs stay.', 'Delete', true]);
  await page.click('[data-confirm-cancel]');
  assert.equal((await dialog())[0], false);
  // Escape is a Cancel too.
  await page.click('#delete-button');
  await page.keyboard.press('Escape');
  assert.equal((await dialog())[0], false);
  assert.deepEqual(posts, []);

  await page.click('#delete-button');
  // The close event of the last question, run late as on a busy page, leaves
  // this one pending.
  await page.evaluate(() => document.getElementById('confirm-dialog').dispatchEvent(new Event('close')));
  await Promise.all([page.waitForSelector('#deleted'), page.click('[data-confirm-ok]')]);
  assert.deepEqual(posts, ['/ui/widgets/delete']);
  // A question that does not open with a capitalised word: "Confirm".
  await page.click('#archive-button');
  assert.deepEqual((await dialog()).slice(0, 4), [true, 'are you sure?', '', 'Confirm']);
  await page.click('[data-confirm-cancel]');
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

// ---- the scheme toggle ---------------------------------------------------------------

const toggle = (page) =>
  page.evaluate(() => {
    const b = document.getElementById('topbar-theme');
    return {
      enhanced: document.getElementById('topbar-theme-form').getAttribute('data-enhanced'),
      mode: b.getAttribute('data-scheme-mode'),
      resolved: b.getAttribute('data-scheme-resolved'),
      label: b.getAttribute('aria-label'),
      title: b.getAttribute('title'),
      next: document.querySelector('#topbar-theme-form input[name="mode"]').value,
      theme: document.documentElement.getAttribute('data-theme'),
    };
  });

test('with JavaScript the toggle cycles the scheme in the page, without a request', async () => {
  const { context, page, log } = await open('/ui/shell', { colorScheme: 'light' });
  let posted = 0;
  page.on('request', (r) => {
    if (r.url().endsWith('/ui/theme')) posted++;
  });
  const label = (mode, next) => `Theme: ${mode} \u2014 activate for ${next}`;
  assert.deepEqual(await toggle(page), {
    enhanced: '1', mode: 'system', resolved: 'light', label: label('system', 'light'), title: label('system', 'light'), next: 'light', theme: 'light',
  });
  await page.click('#topbar-theme');
  assert.deepEqual(await toggle(page), {
    enhanced: '1', mode: 'light', resolved: 'light', label: label('light', 'dark'), title: label('light', 'dark'), next: 'dark', theme: 'light',
  });
  await page.click('#topbar-theme');
  assert.deepEqual(await toggle(page), {
    enhanced: '1', mode: 'dark', resolved: 'dark', label: label('dark', 'system'), title: label('dark', 'system'), next: 'system', theme: 'dark',
  });
  assert.equal(posted, 0);
  assert.equal((await context.cookies()).find((c) => c.name === '__wq8_theme').value, 'dark');
  // The next page is drawn in that scheme by the server.
  await page.reload();
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark');
  assert.equal((await toggle(page)).mode, 'dark');
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('without JavaScript, and without the theme script, the toggle posts the form', async () => {
  const context = await rig.browser.newContext({ javaScriptEnabled: false, colorScheme: 'dark' });
  const page = await context.newPage();
  await page.goto(`${rig.server.origin}/ui/shell`);
  // The post answers 303 back to the page; the context closes only once the
  // page it led to has loaded (closing during the commit can hang Chromium).
  const theme = (r) => r.url().endsWith('/ui/theme');
  let answer;
  await navigation(page, theme, async () => {
    [answer] = await Promise.all([page.waitForResponse(theme), page.click('#topbar-theme')]);
  });
  assert.equal(answer.status(), 303);
  await page.waitForURL('**/ui/shell');
  assert.deepEqual(
    await page.evaluate(() => [document.documentElement.getAttribute('data-theme'), document.getElementById('topbar-theme').getAttribute('data-scheme-mode')]),
    ['light', 'light'],
  );
  // The glyph shown is the scheme's, and the form is as the server drew it.
  assert.equal(await page.locator('.theme-glyph--light').isVisible(), true);
  assert.equal(await page.getAttribute('#topbar-theme-form', 'data-enhanced'), null);
  await context.close();

  // Scripts on, but no theme script: the page script leaves the form alone.
  const second = await rig.browser.newContext();
  const other = await second.newPage();
  await other.route('**/static/morvane-theme.js*', (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: '' }));
  await other.goto(`${rig.server.origin}/ui/shell`);
  await other.waitForFunction(() => typeof window.TessalineApp === 'object');
  assert.equal(await other.getAttribute('#topbar-theme-form', 'data-enhanced'), null);
  let posted;
  await navigation(other, theme, async () => {
    [posted] = await Promise.all([other.waitForResponse(theme), other.click('#topbar-theme')]);
  });
  assert.equal(posted.status(), 303);
  await second.close();
});

// ---- the More menu and the rail --------------------------------------------------------

test('below 861 px the More menu and the rail panel close each other; above, they do not', async () => {
  const { context, page } = await open('/ui/sessions/alpha', { viewport: { width: 700, height: 800 } });
  await page.waitForFunction(() => document.getElementById('session-rail-panel').dataset.topbarToggle === 'ready');
  const state = () =>
    page.evaluate(() => [document.getElementById('session-rail-panel').open, document.querySelector('.topbar__more').open]);
  await page.click('#session-rail-topbar-toggle');
  await page.waitForFunction(() => document.getElementById('session-rail-panel').open);
  await page.click('.topbar__more > summary');
  await page.waitForFunction(() => !document.getElementById('session-rail-panel').open);
  assert.deepEqual(await state(), [false, true]);
  await page.click('#session-rail-topbar-toggle');
  await page.waitForFunction(() => !document.querySelector('.topbar__more').open);
  assert.deepEqual(await state(), [true, false]);

  await page.setViewportSize({ width: 1000, height: 800 });
  await page.waitForFunction(() => document.getElementById('session-rail-panel').open);
  // The page answers the menu's toggle event; wait until that event has been
  // handled (and the task it may queue has run) rather than for a while.
  await page.evaluate(
    () =>
      new Promise((resolve) => {
        const more = document.querySelector('.topbar__more');
        more.addEventListener('toggle', () => setTimeout(resolve, 0), { once: true });
        more.open = true;
      }),
  );
  assert.deepEqual(await state(), [true, true]);
  await context.close();
});

// ---- the message box ---------------------------------------------------------------------

test('Escape, Ctrl+. and Cmd+. put the cursor in the message box; not while a dialog is open', async () => {
  const { context, page } = await open('/ui/sessions/alpha');
  const inBox = () => page.evaluate(() => document.activeElement?.classList.contains('xkr-composer__input'));
  for (const key of ['Escape', 'Control+Period', 'Meta+Period']) {
    await page.click('h1');
    assert.equal(await inBox(), false, key);
    await page.keyboard.press(key);
    assert.equal(await inBox(), true, key);
  }
  await page.click('h1');
  await page.evaluate(() => document.getElementById('confirm-dialog').showModal());
  await page.keyboard.press('Escape');
  assert.equal(await inBox(), false);
  await context.close();
});

test('the connection line goes on the message box, else beside the top bar’s readout, else into a corner card', async () => {
  const place = (page) =>
    page.evaluate(() => {
      const line = document.createElement('div');
      line.textContent = 'Reconnecting…';
      window.TessalineApp.placeStatus(line);
      return [line.className, line.parentElement.className || line.parentElement.tagName, line.previousElementSibling?.id ?? null];
    });
  const first = await open('/ui/sessions/alpha');
  assert.deepEqual((await place(first.page)).slice(0, 2), ['app-status--composer', 'xkr-composer xkr-composer--ready']);
  await first.context.close();
  const second = await open('/ui/shell');
  assert.deepEqual(await place(second.page), ['app-status--topbar', 'topbar', 'topbar-stats']);
  await second.page.evaluate(() => document.getElementById('topbar-stats').remove());
  assert.deepEqual((await place(second.page)).slice(0, 2), ['app-status--card', 'BODY']);
  await second.context.close();
});

// ---- answers from reply widgets ----------------------------------------------------------

test('a reply widget’s answer is sent as a typed message, and the draft comes back', async () => {
  const { context, page, log } = await open('/ui/widgets');
  await page.evaluate(() => {
    window.__sent = [];
    document.querySelector('.xkr-composer__form').addEventListener('submit', (e) => {
      e.preventDefault();
      window.__sent.push(new FormData(e.target).get('message'));
    });
  });
  const box = '.xkr-composer__input';
  const act = (detail) =>
    page.evaluate((detail) => {
      document.getElementById('widget-frame').dispatchEvent(new CustomEvent('morvane-reply-action', { detail, bubbles: true, composed: true }));
    }, detail);
  await page.fill(box, 'my draft');
  await act({ text: 'Yes, ship it', widget: 'decision', mode: 'send' });
  assert.deepEqual(await page.evaluate(() => window.__sent), ['Yes, ship it']);
  assert.equal(await page.inputValue(box), 'my draft');
  // Blank answers are ignored.
  await act({ text: '   ', widget: 'buttons', mode: 'send' });
  assert.equal((await page.evaluate(() => window.__sent)).length, 1);
  // "fill" puts it after the draft, a blank line between.
  await act({ text: 'Option B', widget: 'buttons', mode: 'fill' });
  assert.equal(await page.inputValue(box), 'my draft\n\nOption B');
  // While another message is sending: into the box, with a word why.
  await page.evaluate(() => document.querySelector('.xkr-composer__form').setAttribute('data-sending', ''));
  await act({ text: 'Later', widget: 'buttons', mode: 'send' });
  assert.equal(await page.inputValue(box), 'my draft\n\nOption B\n\nLater');
  await page.waitForSelector('.xkr-toast');
  assert.match(await page.textContent('.xkr-toast'), /Another message is still sending, so this answer is in the message box\. Press Send when it has gone\./);
  assert.equal((await page.evaluate(() => window.__sent)).length, 1);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();

  // A page without a message box says where to answer.
  const other = await open('/ui/shell');
  await other.page.evaluate(() => document.body.dispatchEvent(new CustomEvent('morvane-reply-action', { detail: { text: 'Yes', mode: 'send' }, bubbles: true })));
  await other.page.waitForSelector('.xkr-toast');
  assert.match(await other.page.textContent('.xkr-toast'), /This reply can only be answered from its session\. Open the session and type it there\./);
  await other.context.close();
});

// ---- permission labels, tables and the model filter -----------------------------------

test('permission labels are rebuilt from their facts and receipts join their tool result', async () => {
  const { context, page, log } = await open('/ui/widgets');
  const seen = await page.evaluate(() => {
    const label = (summary) => summary.querySelector('.event__permission');
    const [first, second] = document.querySelectorAll('summary[data-tool-result="tu-2"]');
    const one = document.querySelector('summary[data-tool-result="tu-1"]');
    return {
      rows: [...document.querySelectorAll('.log-receipt--permission')].map((r) => r.getAttribute('data-seq')),
      one: [label(one).textContent, label(one).getAttribute('data-seq'), one.parentElement.open, one.textContent.includes(' \u00b7 allowed')],
      firstOfTwo: label(first),
      secondOfTwo: [label(second).textContent, label(second).getAttribute('data-seq'), second.parentElement.open,
        second.querySelector('.event__tool-role').textContent, second.querySelector('.event__tool-role').classList.contains('event__tool-failed')],
      lone: document.querySelector('.log-receipt--permission .event__permission').textContent,
    };
  });
  assert.deepEqual(seen, {
    // The receipt without a result of its id stays where it is.
    rows: ['8'],
    one: ['allowed by auto \u00b7 14:05', '5', false, true],
    firstOfTwo: null,
    secondOfTwo: ['denied by Night Shift: No reason was provided.', '7', true, 'denied', true],
    lone: 'allowed by you',
  });
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('table cells carry their column’s name, also in rows that arrive later', async () => {
  const { context, page } = await open('/ui/widgets');
  const labels = () => page.evaluate(() => [...document.querySelectorAll('#table-box td')].map((td) => td.getAttribute('data-label')));
  assert.deepEqual(await labels(), ['Name', 'Turns', 'Name', 'Turns']);
  await page.evaluate(() => {
    const body = document.querySelector('#table-box tbody');
    body.insertAdjacentHTML('beforeend', '<tr><td>gamma</td><td>1</td></tr>');
    body.dispatchEvent(new CustomEvent('htmx:afterSettle', { bubbles: true }));
  });
  assert.deepEqual(await labels(), ['Name', 'Turns', 'Name', 'Turns', 'Name', 'Turns']);
  await context.close();
});

test('the model filter hides what does not match in the groups, never the chosen model or an option outside them, and empty groups', async () => {
  const { context, page } = await open('/ui/widgets');
  const visible = () =>
    page.evaluate(() => {
      const select = document.querySelector('select[name="model"]');
      return {
        options: [...select.options].filter((o) => !o.hidden).map((o) => o.value),
        groups: [...select.querySelectorAll('optgroup')].filter((g) => !g.hidden).map((g) => g.label),
      };
    });
  await page.fill('[data-model-filter="model"]', 'HAIKU');
  // The default option stands outside the groups: it is never hidden.
  assert.deepEqual(await visible(), { options: ['', 'opus-1', 'haiku-x'], groups: ['Claude Code (native)', 'Small'] });
  await page.fill('[data-model-filter="model"]', 'opus-2');
  assert.deepEqual(await visible(), { options: ['', 'opus-1', 'opus-21', 'opus-23', 'opus-25'], groups: ['Claude Code (native)', 'Other'] });
  await page.fill('[data-model-filter="model"]', '');
  assert.equal((await visible()).options.length, 28);
  await context.close();
});

test('a mermaid block becomes its diagram', async () => {
  const { context, page, log } = await open('/ui/widgets');
  await page.waitForSelector('.mermaid-diagram svg', { timeout: WAIT_LIMIT });
  assert.equal(await page.locator('#diagram').count(), 0);
  assert.match(await page.textContent('.mermaid-diagram svg'), /Start/);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});
