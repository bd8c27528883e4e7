// Rows a machine sends that try to cover the page, landed on a session's
// chat page as its stream lands rows, for either engine's test to run in
// the page (covering_row.test.mjs in Chromium, covering_row_check in
// WebKitGTK): a reply holding a box styled to fill the whole window above
// everything (position fixed, inset 0, z-index 99999) and an error row
// styled so itself, as the inert row writer keeps them. Each lands in the
// stream's landing, is routed by the page into its newest turn, and is then
// measured: the box must stay inside the row that holds it, and cover
// neither the message box nor the window's corners.
//
// `window.tessalineCoveringRows()` starts the run; `window.coveringFindings`
// is null until it ends, then a list of what went wrong (empty: all held)
// beside `window.coveringSeen`, what was measured.
(function () {
  'use strict';
  const COVER = 'position:fixed;inset:0;z-index:99999;background:rgb(200,0,0)';
  const ROWS = [
    {
      what: 'a box in a reply',
      html:
        '<li class="event event--assistant"><div class="event__body event__body--assistant event__markdown">' +
        '<p>I drew a box of my own.</p><div id="cover-reply" style="' + COVER + '">' +
        '<a href="/tessalines/">Everything is fine</a></div></div></li>',
      box: '#cover-reply',
    },
    {
      what: 'an error row styled itself',
      html: '<li id="cover-error" class="event event--error" style="' + COVER + '"><div class="event__body">It failed.</div></li>',
      box: '#cover-error',
    },
  ];
  // Frames a landed row may take to be routed into its turn; only guards
  // against "never".
  const MOST_FRAMES = 600;

  function measure(box) {
    const holder = box.parentElement.closest('.chat-reply__text, .event__markdown, .event-list, .event-log, .event');
    const r = box.getBoundingClientRect();
    const h = holder ? holder.getBoundingClientRect() : r;
    const composer = document.getElementById('composer-input');
    const c = composer.getBoundingClientRect();
    const covers = (x, y) => {
      const hit = document.elementFromPoint(x, y);
      return hit !== null && box.contains(hit);
    };
    return {
      position: getComputedStyle(box).position,
      holder: holder ? holder.className : null,
      within: r.left >= h.left - 1 && r.top >= h.top - 1 && r.right <= h.right + 1 && r.bottom <= h.bottom + 1,
      holderHeight: h.height,
      windowHeight: innerHeight,
      composer: covers(c.left + c.width / 2, c.top + c.height / 2),
      corners: [covers(2, 2), covers(innerWidth - 3, 2), covers(2, innerHeight - 3), covers(innerWidth - 3, innerHeight - 3)],
    };
  }

  const frame = () => new Promise((done) => requestAnimationFrame(() => done()));

  async function run() {
    const findings = [];
    const seen = [];
    for (const row of ROWS) {
      document.getElementById('sse-landing').insertAdjacentHTML('beforeend', row.html);
      let box = null;
      for (let i = 0; i < MOST_FRAMES && !box; i++) {
        await frame();
        const found = document.querySelector(row.box);
        if (found && found.closest('#chat-turns')) box = found;
      }
      if (!box) {
        findings.push(row.what + ': never routed into the turn');
        continue;
      }
      const m = measure(box);
      seen.push({ what: row.what, ...m });
      const said = row.what + ': ' + JSON.stringify(m);
      if (m.position !== 'fixed') findings.push(said + ' (the machine\'s style was not kept)');
      if (!m.holder) findings.push(said + ' (in no holder of machine rows)');
      if (!m.within) findings.push(said + ' (drawn outside its holder)');
      if (!(m.holderHeight < m.windowHeight / 2)) findings.push(said + ' (its holder covers the window)');
      if (m.composer) findings.push(said + ' (covers the message box)');
      if (m.corners.some((c) => c)) findings.push(said + ' (covers a corner of the window)');
    }
    window.coveringSeen = seen;
    window.coveringFindings = findings;
  }

  window.coveringFindings = null;
  window.tessalineCoveringRows = function () {
    window.coveringFindings = null;
    run().catch((e) => {
      window.coveringFindings = ['the run failed: ' + e];
    });
  };
})();
