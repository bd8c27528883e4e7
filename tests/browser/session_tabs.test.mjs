// The session tabs in chromium: the test server draws them over the
// contract from a relay machine on loopback ("demo": its settings with an
// effort the machine does not offer, a save that succeeds, and info facts
// of several kinds). Each tab opens from the head's view switch; the
// Settings form saves and shows its toast in the result box; the Tags tab
// lists the session's tags; the Session info card draws its facts and the
// subagents section. Screenshots of the three tabs in the light and the
// dark scheme, the Settings tab again after its save, are written to
// $TESSALINE_BROWSER_ARTIFACTS (session-tab-{settings,settings-saved,tags,
// info}-{light,dark}.png, the whole window grown to hold the pane, and
// each with a -body.png of the tab's own content).
//
//   node session_tabs.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { CLEAN, failures, openPage, serverAndBrowser } from './rig.mjs';

const rig = serverAndBrowser(2, 'node session_tabs.test.mjs SERVER_EXECUTABLE');
const SESSION = '/ui/m/sessions/demo';

async function open(colorScheme, path) {
  const { context, page, log, answer } = await openPage(rig, path, colorScheme);
  assert.equal(answer.status(), 200);
  await page.waitForFunction(() => typeof window.htmx === 'object');
  return { context, page, log };
}

// The pane scrolls inside itself, so a shot of the page stops at the
// window's foot: the window grows by what the pane hides first, then the
// tab's own content (`.detail__body`) is shot whole.
async function shoot(page, name) {
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  const viewport = page.viewportSize();
  const hidden = await page.evaluate(() => {
    let hides = 0;
    for (let at = document.querySelector('.detail__body'); at; at = at.parentElement) {
      const overflow = getComputedStyle(at).overflowY;
      if (overflow === 'auto' || overflow === 'scroll') hides += at.scrollHeight - at.clientHeight;
    }
    return hides;
  });
  if (hidden > 0) await page.setViewportSize({ width: viewport.width, height: viewport.height + hidden });
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: join(dir, `${name}.png`), fullPage: true, animations: 'disabled' });
  await page
    .locator('.detail__body')
    .first()
    .screenshot({ path: join(dir, `${name}-body.png`), animations: 'disabled' });
  if (hidden > 0) await page.setViewportSize(viewport);
}

test('each tab opens from the view switch of the chat page', async () => {
  const { context, page, log } = await open('light', `${SESSION}/chat`);
  for (const [view, title] of [
    ['settings', 'demo \u00b7 settings'],
    ['tags', 'demo \u00b7 tags'],
    ['info', 'demo \u00b7 info'],
  ]) {
    await page.locator('.detail__head details.view-switch__more > summary').first().click();
    await Promise.all([
      page.waitForFunction((t) => document.title.startsWith(t), title),
      page.locator(`.detail__head .view-switch__menu a[href="${SESSION}/${view}"]`).first().click(),
    ]);
    assert.equal(new URL(page.url()).pathname, `${SESSION}/${view}`);
  }
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

test('the Settings form saves and shows its toast in the result box', async () => {
  const { context, page, log } = await open('light', `${SESSION}/settings`);
  const sections = await page.evaluate(() =>
    [...document.querySelectorAll('.detail__body > section h2')].map((h) => h.firstChild.textContent.trim()),
  );
  assert.deepEqual(sections, ['Account', 'Sleep', 'Settings']);
  // The session's own effort, outside the machine's choices, is selected
  // after the default.
  const efforts = await page.evaluate(() =>
    [...document.querySelectorAll('select[name="effort"] option')].map((o) => [o.value, o.selected]),
  );
  assert.deepEqual(efforts, [
    ['global', false],
    ['max', true],
    ['low', false],
    ['medium', false],
    ['high', false],
  ]);
  assert.equal(await page.locator('select[name="sleep_after"] option[value="default"]').textContent(), 'Default (90 min)');
  await page.selectOption('select[name="effort"]', 'high');
  const saved = page.waitForResponse((r) => r.url().endsWith('/settings/_save'));
  await page.locator('form.session-detail__settings button[type="submit"]').click();
  const answer = await saved;
  assert.equal(answer.status(), 200);
  assert.match(answer.request().postData() ?? '', /(^|&)effort=high(&|$)/);
  await page.waitForSelector('#settings-result [data-toast="success"]');
  assert.match(await page.locator('#settings-result').textContent(), /Settings saved\./);
  assert.deepEqual(failures(log), CLEAN);
  await context.close();
});

for (const colorScheme of ['light', 'dark']) {
  test(`the three tabs in the ${colorScheme} scheme, nothing failed`, async () => {
    const settings = await open(colorScheme, `${SESSION}/settings`);
    await shoot(settings.page, `session-tab-settings-${colorScheme}`);
    // The form after its save, the toast in the result box under Save.
    const saved = settings.page.waitForResponse((r) => r.url().endsWith('/settings/_save'));
    await settings.page.locator('form.session-detail__settings button[type="submit"]').click();
    assert.equal((await saved).status(), 200);
    await settings.page.waitForSelector('#settings-result [data-toast="success"]');
    await shoot(settings.page, `session-tab-settings-saved-${colorScheme}`);
    assert.deepEqual(failures(settings.log), CLEAN);
    await settings.context.close();

    const tags = await open(colorScheme, `${SESSION}/tags`);
    assert.equal(await tags.page.locator('.detail__body .chip-row form.tag-add__form').count(), 1);
    await shoot(tags.page, `session-tab-tags-${colorScheme}`);
    assert.deepEqual(failures(tags.log), CLEAN);
    await tags.context.close();

    const info = await open(colorScheme, `${SESSION}/info`);
    const rows = await info.page.evaluate(() =>
      [...document.querySelectorAll('.sinfo__row')].map((r) => r.getAttribute('data-row')),
    );
    assert.deepEqual(rows, ['version', 'cwd', 'started', 'chat', 'key', 'mcp', 'files']);
    assert.equal(
      await info.page.locator('.sinfo__row[data-row="chat"] a').getAttribute('href'),
      '/ui/m/sessions/demo/chat',
    );
    assert.equal(
      await info.page.locator('.sinfo__row[data-row="mcp"] .sinfo__summary').textContent(),
      '1 connected, 1 needs sign-in, 1 not reported',
    );
    assert.equal(await info.page.locator('#session-activity.sa--info').count(), 1);
    await shoot(info.page, `session-tab-info-${colorScheme}`);
    assert.deepEqual(failures(info.log), CLEAN);
    await info.context.close();
  });
}
