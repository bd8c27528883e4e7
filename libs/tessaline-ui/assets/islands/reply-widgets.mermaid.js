// The "mermaid" reply widget: the block's text is a diagram, handed to the
// page's own diagram drawer (islands/mermaid.js) as a `pre` holding
// `code.language-mermaid`. The drawer keeps the source when it cannot draw
// it; a page without the drawer shows the source with a note.
(function () {
  'use strict';
  var host = window.MorvaneReplyWidgets;
  if (!host) return;
  var NO_DRAWER = 'This diagram is shown as its source: this page cannot draw diagrams.';

  host.define('mermaid', function (kit) {
    // Asks the drawer once the piece is on the page (the loader places the
    // body right after drawing); gives up quietly after a few frames.
    function handOver(wrap, tries) {
      var drawer = window.tessalineMermaid;
      if (!drawer || typeof drawer.draw !== 'function') return;
      if (wrap.isConnected) {
        drawer.draw(wrap);
        return;
      }
      if (tries > 0) {
        requestAnimationFrame(function () {
          handOver(wrap, tries - 1);
        });
      }
    }

    return function (doc, source) {
      var text = typeof source === 'string' ? kit.clean(source) : '';
      if (!text.trim()) kit.fail('it is empty.', 'empty');
      var wrap = kit.el(doc, 'div', 'kit-rw-mermaid');
      var pre = kit.el(doc, 'pre', 'kit-rw-mermaid-source');
      pre.appendChild(kit.el(doc, 'code', 'language-mermaid', text));
      var drawer = window.tessalineMermaid;
      if (!drawer || typeof drawer.draw !== 'function') {
        wrap.appendChild(kit.el(doc, 'p', 'kit-rw-mermaid-note', NO_DRAWER));
        wrap.appendChild(pre);
        return { body: wrap, title: '' };
      }
      wrap.appendChild(pre);
      Promise.resolve().then(function () {
        handOver(wrap, 10);
      });
      return { body: wrap, title: '' };
    };
  });
})();
