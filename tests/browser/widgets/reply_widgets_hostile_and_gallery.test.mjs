// Real-browser tests over the reply widget kinds as a whole: the hostile
// corpus as every text field of the chart, table, form, compare, diff, map,
// mermaid and schedule kinds, and of the buttons, timeline, checklist,
// tiles and decision kinds (nothing runs, nothing loads from elsewhere,
// the texts read back as written), and the gallery page of the test server,
// which draws a block of each of the 21 kinds (the data kinds
// from the server's fixed answers), each screenshotted in the light and the
// dark scheme; and the corpus as a diagram's labels through the page's
// diagram drawer (words, never markup).
//
//   node reply_widgets_hostile_and_gallery.test.mjs SERVER_EXECUTABLE
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { HOSTILE } from '../hostile.mjs';
import { serverAndBrowser, WAIT_LIMIT } from '../rig.mjs';
import { ACTIVE, draw, foreign, openWidgetPage, pieces, screenshots } from './widget_page.mjs';

const rig = serverAndBrowser(2, 'node reply_widgets_hostile_and_gallery.test.mjs SERVER_EXECUTABLE');
const here = dirname(fileURLToPath(import.meta.url));
const ISLANDS = resolve(here, '../../../libs/tessaline-ui/assets/islands');

// As the kit cleans one line: invisible characters out, spaces collapsed.
const oneLine = (s) => s.replace(/\u202E/g, '').replace(/\s+/g, ' ').trim();

// Every kind's data with the corpus in each text field it reads.
function hostileBlocks() {
  const H = HOSTILE;
  const text = H.join('\n');
  return [
    ['chart', JSON.stringify({ title: H[0], data: { labels: H, datasets: [{ label: H[1], data: H.map((_, i) => i + 1) }, { label: H[2], data: H.map(() => 2) }] } })],
    ['chart', JSON.stringify({ type: 'pie', options: { plugins: { title: { text: H[3] } } }, labels: H, values: H.map((_, i) => i + 1) })],
    ['chart', JSON.stringify({ type: H[0], values: [1] })],
    [
      'table',
      JSON.stringify({
        title: H[4],
        columns: H.slice(0, 6).map((h) => ({ key: h, label: h })),
        rows: [Object.fromEntries(H.slice(0, 6).map((h, i) => [h, H[(i + 6) % H.length]])), H.slice(0, 6)],
      }),
    ],
    ['table', JSON.stringify(H.map((h) => ({ [h]: h })))],
    [
      'form',
      JSON.stringify({
        title: H[5],
        fields: [
          { name: H[0], label: H[1], placeholder: H[2], defaultValue: H[3] },
          { name: 'pick', label: H[6], type: 'select', options: H.map((h) => ({ label: h, value: h })), defaultValue: H[7] },
          { name: 'area', label: H[8], type: H[9], defaultValue: H[10] },
        ],
        actions: H.slice(0, 3).map((h) => ({ label: h, prompt: h + ' now' })),
        submitLabel: H[11],
      }),
    ],
    ['compare', JSON.stringify({ title: H[6], left: { title: H[7], content: text }, right: { label: H[8], text: text.split('\n').reverse().join('\n') } })],
    ['diff', JSON.stringify({ title: H[9], files: H.slice(0, 4).map((h, i) => ({ file: h, old: text, new: H.slice(i).join('\n') })) })],
    ['map', JSON.stringify({ title: H[10], places: H.map((h, i) => ({ name: h, lat: i, lng: -i })).concat([{ name: H[0], lat: H[1], lng: H[2] }]) })],
    ['mermaid', text],
    ['schedule', JSON.stringify({ title: H[11], items: H.map((h, i) => ({ title: h, date: '2026-10-' + String(10 + i), where: h, note: h })) })],
    ['schedule', JSON.stringify([{ title: H[0], date: H[1] }])],
  ];
}

test('the hostile corpus in every text field stays text: nothing runs, nothing loads from elsewhere', async () => {
  const { context, page, log } = await openWidgetPage(rig);
  const blocks = hostileBlocks();
  assert.equal(await draw(page, blocks), blocks.length);
  const got = await pieces(page);
  assert.deepEqual(
    got.map((p) => [p.kind, p.error]),
    [
      ['chart', null],
      ['chart', null],
      ['chart', 'bad-type'],
      ['table', null],
      ['table', null],
      ['form', null],
      ['compare', null],
      ['diff', null],
      ['map', null],
      ['mermaid', null],
      ['schedule', null],
      ['schedule', 'bad-date'],
    ],
  );
  assert.deepEqual(
    got.map((p) => p.title),
    [HOSTILE[0], HOSTILE[3], null, HOSTILE[4], null, HOSTILE[5], HOSTILE[6], HOSTILE[9], HOSTILE[10], null, oneLine(HOSTILE[11]), null].map((t) => (t === null ? null : oneLine(t))),
  );
  assert.equal(got[2].line, `This chart could not be drawn: it asks for a chart type this page cannot draw (\u201C${oneLine(HOSTILE[0]).toLowerCase()}\u201D).`);
  assert.equal(got[11].line, `This schedule could not be shown: item 1 (\u201C${HOSTILE[0]}\u201D) has a date or time that could not be read.`);

  // The texts read back as written, wherever they are shown.
  const shown = await page.evaluate(() => {
    const all = [...document.querySelectorAll('#reply > [data-kit-rw]')];
    return {
      labels: [...all[0].querySelectorAll('.kit-rw-chart-label')].map((t) => t.textContent),
      legend: [...all[1].querySelectorAll('.kit-rw-chart-legend li')].map((li) => li.textContent),
      heads: [...all[3].querySelectorAll('th')].map((th) => th.textContent),
      cells: [...all[3].querySelectorAll('tbody tr:first-child td')].map((td) => td.textContent),
      options: [...all[5].querySelectorAll('option')].slice(1).map((o) => o.textContent),
      compare: [...all[6].querySelectorAll('tbody tr:first-child .kit-rw-compare-line')].map((td) => td.textContent),
      files: [...all[7].querySelectorAll('.kit-rw-diff-name')].map((c) => c.textContent),
      places: [...all[8].querySelectorAll('.kit-rw-map-name')].map((s) => s.textContent),
      diagram: all[9].querySelector('code.language-mermaid').textContent,
      notes: [...all[10].querySelectorAll('.kit-rw-schedule-note')].map((p) => p.textContent),
      links: [...document.querySelectorAll('#reply a')].map((a) => a.getAttribute('href')),
    };
  });
  assert.ok(shown.labels.includes('<img src=x on\u2026'), shown.labels.join(' | '));
  assert.deepEqual(shown.legend.slice(0, 7).map((l) => l.replace(/: \d+ \(\d+%\)$/, '')).sort(), HOSTILE.slice(5).map(oneLine).sort());
  assert.deepEqual(shown.heads, HOSTILE.slice(0, 6).map(oneLine));
  assert.deepEqual(shown.cells, HOSTILE.slice(6, 12).map((h) => h.replace(/\u202E/g, '')));
  assert.deepEqual(shown.options, HOSTILE.map(oneLine));
  assert.deepEqual(shown.compare, [HOSTILE[0], '']);
  assert.deepEqual(shown.files, HOSTILE.slice(0, 4).map(oneLine));
  assert.deepEqual(shown.places, HOSTILE.map(oneLine));
  assert.equal(shown.diagram, HOSTILE.join('\n').replace(/\u202E/g, ''));
  assert.deepEqual(shown.notes, HOSTILE.map((h) => h.replace(/\u202E/g, '')));
  assert.ok(
    shown.links.every((href) => href.startsWith('https://www.openstreetmap.org/')),
    'the only links are the map links the widget builds: ' + shown.links.join(' '),
  );

  // Use what can be used: sort, fill and send the form, press a button.
  const table = page.locator('#reply > [data-kit-rw="table"]').first();
  await table.locator('th button').first().click();
  await table.locator('th button').first().click();
  const form = page.locator('#reply > [data-kit-rw="form"]');
  await form.locator('select').selectOption({ index: 3 });
  await form.locator('.kit-rw-form-send').click();
  const [sent] = await page.evaluate(() => window.__actions);
  assert.equal(sent.widget, 'form');
  assert.equal(sent.values[HOSTILE[0]], HOSTILE[3]);
  assert.equal(sent.values.pick, HOSTILE[2]);
  assert.equal(sent.values.area, HOSTILE[10]);

  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator(ACTIVE).count(), 0);
  assert.equal(await page.locator('#reply svg:not(.kit-rw-chart-svg)').count(), 0);
  assert.deepEqual(foreign(log, rig.server.origin), []);
  assert.deepEqual(log.errors, []);
  await screenshots(page, page, 'reply-widgets-hostile');
  await context.close();
});

// The corpus in every text field of the buttons, timeline, checklist, tiles
// and decision kinds (with the data kinds' own test and the test above,
// every one of the 21 kinds meets it), then each of them used: a button
// pressed, the checklist sent, an option chosen.
test('the hostile corpus in every text field of the quick-reply, list, number and decision kinds stays text', async () => {
  const { context, page, log } = await openWidgetPage(rig);
  const H = HOSTILE;
  const clean = (s) => s.replace(/\u202E/g, '');
  const blocks = [
    ['buttons', JSON.stringify({ title: H[0], buttons: H.map((h, i) => ({ label: h, prompt: H[(i + 1) % H.length], variant: h, mode: h })) })],
    ['timeline', JSON.stringify({ title: H[1], entries: H.map((h) => ({ label: h, time: h, description: h, color: h })) })],
    ['checklist', JSON.stringify({ title: H[2], items: H.map((h) => ({ label: h, done: true })), submitLabel: H[3] })],
    ['tiles', JSON.stringify({ title: H[4], tiles: H.slice(0, 6).map((h, i) => ({ label: h, value: H[i + 6], change: h, trend: h, good: h, note: H[i + 6] })) })],
    [
      'decision',
      JSON.stringify({
        title: H[5],
        asker: H[8],
        why: H.join('\n'),
        call: H[9],
        options: H.slice(0, 4).map((h, i) => ({ label: h, send: H[i + 4], gains: H, costs: H[i + 8], recommended: i === 2 })),
      }),
    ],
  ];
  assert.equal(await draw(page, blocks), blocks.length);
  const got = await pieces(page);
  assert.deepEqual(
    got.map((p) => [p.kind, p.error, p.title]),
    [
      ['buttons', null, oneLine(H[0])],
      ['timeline', null, oneLine(H[1])],
      ['checklist', null, oneLine(H[2])],
      ['tiles', null, oneLine(H[4])],
      ['decision', null, oneLine(H[5])],
    ],
  );
  const shown = await page.evaluate(() => {
    const all = [...document.querySelectorAll('#reply > [data-kit-rw]')];
    const texts = (el, selector) => [...el.querySelectorAll(selector)].map((n) => n.textContent);
    return {
      labels: texts(all[0], '.kit-rw-button-label'),
      sends: texts(all[0], '.kit-rw-button-sends'),
      entries: texts(all[1], '.kit-rw-timeline-label'),
      times: texts(all[1], '.kit-rw-timeline-time'),
      about: texts(all[1], '.kit-rw-timeline-about'),
      tones: all[1].querySelectorAll('[data-tone]').length,
      items: texts(all[2], '.kit-rw-checklist-item span'),
      submit: all[2].querySelector('.kit-rw-checklist-send').textContent,
      tiles: [...all[3].querySelectorAll('.kit-rw-tile')].map((t) => texts(t, 'span, strong')),
      asker: all[4].querySelector('.kit-rw-decision-asker').textContent,
      why: all[4].querySelector('.kit-rw-decision-why').textContent,
      call: all[4].querySelector('.kit-rw-decision-call').textContent,
      heads: texts(all[4], '.kit-rw-decision-head strong'),
      gains: texts(all[4].querySelector('.kit-rw-decision-gains'), 'li'),
      costs: texts(all[4], '.kit-rw-decision-costs li'),
    };
  });
  assert.deepEqual(shown.labels, H.map(oneLine));
  assert.deepEqual(shown.sends, H.map((_, i) => 'Sends \u201C' + clean(H[(i + 1) % H.length]) + '\u201D'));
  assert.deepEqual([shown.entries, shown.times, shown.about, shown.tones], [H.map(oneLine), H.map(oneLine), H.map(clean), 0]);
  assert.deepEqual([shown.items, shown.submit], [H.map(oneLine), oneLine(H[3])]);
  assert.deepEqual(
    shown.tiles,
    H.slice(0, 6).map((h, i) => [oneLine(h), oneLine(H[i + 6]), oneLine(h), oneLine(H[i + 6])]),
  );
  assert.deepEqual([shown.asker, shown.why, shown.call], [oneLine(H[8]) + ' asks', clean(H.join('\n')), oneLine(H[9])]);
  assert.deepEqual(shown.heads, [H[2], H[0], H[1], H[3]].map(oneLine));
  assert.deepEqual(shown.gains, H.slice(0, 8).map(oneLine));
  assert.deepEqual(shown.costs, [H[10], H[8], H[9], H[11]].map(oneLine));

  // Used: the words sent are the cleaned corpus, as shown.
  await page.locator('#reply > [data-kit-rw="buttons"] .kit-rw-button').first().click();
  await page.locator('#reply > [data-kit-rw="checklist"] .kit-rw-checklist-send').click();
  await page.locator('#reply > [data-kit-rw="decision"] .kit-rw-decision-option').nth(1).locator('button').click();
  assert.deepEqual(await page.evaluate(() => window.__actions), [
    { text: clean(H[1]), widget: 'buttons', mode: 'send' },
    { text: [oneLine(H[2]), 'Ticked:', ...H.map((h) => '- ' + oneLine(h))].join('\n'), widget: 'checklist', mode: 'send', ticked: H.map(oneLine) },
    { text: clean(H[4]), widget: 'decision', mode: 'send', label: oneLine(H[0]) },
  ]);
  const chosen = await page.locator('#reply .kit-rw-decision-chosen-words').textContent();
  assert.ok(chosen.startsWith('You chose: ' + oneLine(H[0]) + ' \u00B7 '), chosen);

  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator(ACTIVE).count(), 0);
  assert.equal(await page.locator('#reply svg, #reply a, #reply [style*="url("]').count(), 0);
  assert.deepEqual(foreign(log, rig.server.origin), []);
  assert.deepEqual(log.errors, []);
  await screenshots(page, page, 'reply-widgets-hostile-lists');
  await context.close();
});

// The kinds whose files are in the assets folder.
function builtKinds() {
  return readdirSync(ISLANDS)
    .map((f) => /^reply-widgets\.([a-z]+)\.js$/.exec(f))
    .filter((m) => m && m[1] !== 'common')
    .map((m) => m[1]);
}

test('the gallery draws a block of each of the 21 kinds, in the loader order', async () => {
  const { context, page, log } = await openWidgetPage(rig, { path: '/ui/reply-widgets/gallery' });
  await page.waitForSelector('#gallery[data-replies-drawn]');
  await page.evaluate(() => window.MorvaneReplyWidgets.whenDrawn(document.getElementById('gallery')));
  // The data kinds read the test server's fixed answers of the platform's
  // services on the page's own origin.
  await page.waitForFunction(() => !document.querySelector('#gallery .kit-rw-data[data-kit-rw-state="loading"]'), null, { polling: 20, timeout: WAIT_LIMIT });
  const sections = await page.evaluate(() =>
    [...document.querySelectorAll('#gallery > section')].map((s) => ({
      kind: s.getAttribute('data-kind'),
      drawn: s.querySelector('[data-kit-rw]')?.getAttribute('data-kit-rw') ?? null,
      failed: s.querySelector('.kit-rw-failed .kit-rw-error')?.textContent ?? null,
      left: s.querySelectorAll('code[class*="language-widget:"]').length,
      data: [...s.querySelectorAll('.kit-rw-data')].map((d) => d.getAttribute('data-kit-rw-state') + ' ' + d.querySelector(':scope > .kit-rw-data-line')?.textContent),
    })),
  );
  const types = await page.evaluate(() => window.MorvaneReplyWidgets.types);
  const kinds = [...new Set(sections.map((s) => s.kind))];
  assert.equal(types.length, 21);
  assert.deepEqual(builtKinds().sort(), [...types].sort(), 'every kind the loader knows has its files');
  assert.deepEqual(kinds, types, 'one gallery file or more for every kind, in the loader order');
  const DATA_KINDS = ['meeting', 'image', 'doc', 'vyr', 'deploy', 'card', 'todo', 'audio'];
  for (const s of sections) {
    assert.deepEqual([s.kind, s.drawn, s.failed, s.left], [s.kind, s.kind, null, 0]);
    assert.deepEqual([s.kind, s.data.every((d) => d.startsWith('drawn '))], [s.kind, true], s.data.join(' | '));
    if (DATA_KINDS.includes(s.kind)) assert.ok(s.data.length > 0, s.kind + ' reads its data');
  }
  // The page's own diagram drawer took the diagram.
  await page.waitForSelector('#gallery section[data-kind="mermaid"] .mermaid-diagram svg');
  assert.deepEqual(foreign(log, rig.server.origin), []);
  assert.deepEqual(log.errors, []);
  for (const file of await page.evaluate(() => [...document.querySelectorAll('#gallery > section')].map((s) => s.getAttribute('data-file')))) {
    const name = 'reply-widgets-gallery-' + file.replace(/\.[a-z]+$/, '').replace(/\./g, '-');
    await screenshots(page, page.locator(`#gallery > section[data-file="${file}"]`), name);
  }
  await screenshots(page, page, 'reply-widgets-gallery');
  await context.close();
});

test("the hostile corpus as a diagram's labels stays text through the page's diagram drawer", async () => {
  const { context, page, log } = await openWidgetPage(rig, { path: '/ui/reply-widgets/gallery' });
  await page.waitForSelector('#gallery[data-replies-drawn]');
  const labels = HOSTILE.map((h, i) => `  n${i}["${h.replace(/"/g, '#quot;')}"]`);
  const source = ['graph TD', ...labels, ...HOSTILE.slice(1).map((_, i) => `  n${i} --> n${i + 1}`)].join('\n');
  // Added as a reply the live host finds and draws, as a new reply of a
  // conversation arrives.
  await page.evaluate((source) => {
    const reply = document.createElement('div');
    reply.className = 'event__markdown';
    reply.id = 'hostile-diagram';
    const code = document.createElement('code');
    code.className = 'language-widget:mermaid';
    code.textContent = source;
    reply.appendChild(document.createElement('pre')).appendChild(code);
    document.getElementById('gallery').appendChild(reply);
  }, source);
  await page.waitForSelector('#hostile-diagram [data-kit-rw="mermaid"] .mermaid-diagram svg');
  const inside = await page.evaluate(() => {
    const svg = document.querySelector('#hostile-diagram svg');
    return {
      active: [...svg.querySelectorAll('script, iframe, img, object, embed, link, foreignObject a[href^="javascript"]')].map((e) => e.outerHTML),
      handlers: [...svg.querySelectorAll('*')].flatMap((el) => [...el.attributes].filter((a) => /^on/i.test(a.name)).map((a) => a.name)),
      text: svg.textContent,
    };
  });
  assert.deepEqual([inside.active, inside.handlers], [[], []]);
  assert.ok(inside.text.includes('window.__pwned=1'), 'the labels are shown as words');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(foreign(log, rig.server.origin), []);
  assert.deepEqual(log.errors, []);
  await context.close();
});

test("a diagram's own settings pick a named theme but write no style of their own", async () => {
  const { context, page, log } = await openWidgetPage(rig, { path: '/ui/reply-widgets/gallery' });
  await page.waitForSelector('#gallery[data-replies-drawn]');
  // Each would reach past the diagram once its style element applies: the
  // drawing pinned over the whole page, and a font list that carries a
  // declaration of its own.
  const settings = [
    { theme: 'forest', themeCSS: 'position:fixed;top:0;left:0;width:100vw;height:100vh;z-index:9999' },
    { theme: 'forest', fontFamily: 'serif;position:fixed;top:0;left:0' },
    { theme: 'forest', altFontFamily: 'serif;position:fixed;top:0;left:0' },
  ];
  await page.evaluate((settings) => {
    for (const [i, one] of settings.entries()) {
      const reply = document.createElement('div');
      reply.className = 'event__markdown';
      reply.id = `own-settings-${i}`;
      const code = document.createElement('code');
      code.className = 'language-mermaid';
      code.textContent = `%%{init: ${JSON.stringify(one)}}%%\ngraph LR\n  index --> search`;
      reply.appendChild(document.createElement('pre')).appendChild(code);
      document.getElementById('gallery').appendChild(reply);
    }
    window.tessalineMermaid.draw(document.getElementById('gallery'));
  }, settings);
  for (const [i] of settings.entries()) {
    await page.waitForSelector(`#own-settings-${i} .mermaid-diagram[data-mermaid-drawn="1"] svg`);
    const drawn = await page.evaluate((i) => {
      const svg = document.querySelector(`#own-settings-${i} svg`);
      return {
        position: getComputedStyle(svg).position,
        style: svg.querySelector('style').textContent.includes('position:fixed'),
        // The forest theme's node colour: the named theme was taken.
        fill: getComputedStyle(svg.querySelector('g.node rect')).fill,
      };
    }, i);
    assert.deepEqual(drawn, { position: 'static', style: false, fill: 'rgb(205, 228, 152)' }, JSON.stringify(settings[i]));
  }
  assert.deepEqual(foreign(log, rig.server.origin), []);
  assert.deepEqual(log.errors, []);
  await context.close();
});
