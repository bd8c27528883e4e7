/* Draws the diagrams of a page: every `pre > code.language-mermaid` block
   (a fenced "mermaid" block of a reply or a prompt) becomes the diagram it
   describes. The diagram library (several megabytes) is loaded from the
   address on this script's own tag (data-lib) only when a page holds such a
   block; without that address the script does nothing. The library runs at
   its strict security level: labels are text, no script or link of the
   diagram's source runs. A block that cannot be drawn keeps its source.

   Runs at load, after every htmx settle and after an in-place pane swap.
   Exposes tessalineMermaid.draw(root), which the reply widgets call for
   their diagram kind. A second run of the script does nothing more. */
(function () {
  'use strict';
  if (window.tessalineMermaid) return;
  var tag = document.currentScript;
  var lib = tag ? tag.getAttribute('data-lib') : null;
  if (!lib) return;

  var loading = null;
  var count = 0;

  function library() {
    if (!loading) {
      loading = import(lib).then(function (module) {
        var mermaid = module.default || module;
        var dark = document.documentElement.getAttribute('data-theme') === 'dark';
        // Labels as SVG text, never as HTML: at its strict level the library
        // still lets a label's `<img>` through as markup, and a diagram's
        // text comes from replies.
        mermaid.initialize({
          startOnLoad: false,
          securityLevel: 'strict',
          htmlLabels: false,
          flowchart: { htmlLabels: false },
          theme: dark ? 'dark' : 'default',
        });
        return mermaid;
      });
    }
    return loading;
  }

  function blocks(root) {
    var scope = root && root.querySelectorAll ? root : document;
    return Array.prototype.filter.call(scope.querySelectorAll('pre > code.language-mermaid'), function (code) {
      return !code.closest('[data-mermaid-drawn]');
    });
  }

  function draw(root) {
    var found = blocks(root);
    if (found.length === 0) return Promise.resolve(0);
    found.forEach(function (code) {
      code.parentElement.setAttribute('data-mermaid-drawn', 'pending');
    });
    return library().then(function (mermaid) {
      return found.reduce(function (done, code) {
        return done.then(function (drawn) {
          var pre = code.parentElement;
          var id = 'tessaline-mermaid-' + ++count;
          return mermaid.render(id, code.textContent).then(function (out) {
            var figure = document.createElement('div');
            figure.className = 'mermaid-diagram';
            figure.setAttribute('data-mermaid-drawn', '1');
            figure.setAttribute('role', 'img');
            figure.setAttribute('aria-label', 'Diagram');
            // The library's own output at its strict level (sanitised SVG).
            figure.innerHTML = out.svg;
            pre.replaceWith(figure);
            return drawn + 1;
          }, function () {
            pre.setAttribute('data-mermaid-drawn', 'failed');
            var stray = document.getElementById('d' + id);
            if (stray) stray.remove();
            return drawn;
          });
        });
      }, Promise.resolve(0));
    }, function (error) {
      found.forEach(function (code) {
        code.parentElement.setAttribute('data-mermaid-drawn', 'failed');
      });
      console.warn('The diagram library could not be loaded; diagrams show as their source.', error);
      return 0;
    });
  }

  window.tessalineMermaid = { version: 1, draw: draw };

  function all() {
    draw(document);
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', all);
  else all();
  document.addEventListener('htmx:afterSettle', function (event) {
    draw(event.target instanceof Element ? event.target : document);
  });
  document.addEventListener('tessaline:pane-enter', all);
})();
