// What the reply widget kind tests share: the bare widget page of the test
// server with the actions it fires recorded, drawing fenced blocks into its
// reply as the Markdown renderer writes them, reading back the pieces, the
// requests that left the page's origin, and screenshots in both schemes.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { record } from '../rig.mjs';

// A fresh page of `/ui/reply-widgets` (or `path`), its actions recorded in
// `window.__actions`. `before(page)` runs before the page loads (a clock);
// `contextOptions` go to the browser context (a time zone).
export async function openWidgetPage(rig, { path = '/ui/reply-widgets', before, contextOptions } = {}) {
  const context = await rig.browser.newContext(contextOptions);
  const page = await context.newPage();
  const log = record(page);
  if (before) await before(page);
  await page.goto(`${rig.server.origin}${path}`);
  await page.waitForLoadState('load');
  await page.evaluate(() => {
    window.__actions = [];
    document.addEventListener('morvane-reply-action', (e) => window.__actions.push(e.detail));
  });
  return { context, page, log };
}

// Puts blocks [kind, source] into #reply and draws them (widget_draw.mjs).
export { draw } from '../widget_draw.mjs';

// Every drawn piece of #reply: kind, error code, failure line and title.
export function pieces(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('#reply > [data-kit-rw]')].map((el) => ({
      kind: el.getAttribute('data-kit-rw'),
      error: el.getAttribute('data-kit-rw-error'),
      line: el.querySelector('.kit-rw-error')?.textContent ?? null,
      title: el.querySelector('.kit-rw-head strong')?.textContent ?? null,
    })),
  );
}

// [code, line] of each piece, null for a drawn one.
export async function outcomes(page) {
  return (await pieces(page)).map((p) => (p.error ? [p.error, p.line] : null));
}

// Requests to anywhere but the page's own origin.
export function foreign(log, origin) {
  return log.responses.filter((r) => !r.url.startsWith(origin) && !r.url.startsWith('data:'));
}

// Elements that would load or run something, anywhere under #reply.
export const ACTIVE = '#reply img, #reply script, #reply iframe, #reply style, #reply link, #reply object, #reply embed';

// Saves a screenshot of `target` (a page or a locator) in the light and the
// dark scheme as NAME-light.png and NAME-dark.png in the artifacts folder,
// when one is given.
export async function screenshots(page, target, name) {
  const dir = process.env.TESSALINE_BROWSER_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  for (const scheme of ['light', 'dark']) {
    await page.evaluate((s) => document.documentElement.setAttribute('data-theme', s), scheme);
    const options = { path: join(dir, `${name}-${scheme}.png`) };
    if (target === page) options.fullPage = true;
    await target.screenshot(options);
  }
  await page.evaluate(() => document.documentElement.removeAttribute('data-theme'));
}
