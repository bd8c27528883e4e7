/* Draws the diagrams of a page: every `pre > code.language-mermaid` block
   (a fenced "mermaid" block of a reply or a prompt) becomes the diagram it
   describes. The diagram library (several megabytes) is loaded from the
   address on this script's own tag (data-lib) only when a page holds such a
   block; without that address the script does nothing. The library runs at
   its strict security level: labels are text, no script or link of the
   diagram's source runs. A diagram's own settings may pick one of the
   library's named themes, but never write style text of their own (the page
   allows inline styles, so a reply's CSS would reach past its diagram). A
   diagram drawn in a theme of the other scheme than the page's sits on a
   panel of its theme's ground, so its lines stay readable. A block that
   cannot be drawn keeps its source.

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
  var pageDark = false;

  // The ground of a named theme drawn on a page of the other scheme, or
  // null when the diagram keeps the page's theme.
  function panelFor(theme) {
    if (typeof theme !== 'string' || theme === '') return null;
    var dark = theme === 'dark';
    if (dark === pageDark) return null;
    return dark ? '#1f2020' : '#ffffff';
  }

  // The theme the diagram's own settings name, if any.
  function ownTheme(mermaid, text) {
    if (typeof mermaid.parse !== 'function') return Promise.resolve(null);
    return Promise.resolve(mermaid.parse(text, { suppressErrors: true })).then(
      function (parsed) {
        return parsed && parsed.config && typeof parsed.config.theme === 'string' ? parsed.config.theme : null;
      },
      function () {
        return null;
      }
    );
  }

  function library() {
    if (!loading) {
      loading = import(lib).then(function (module) {
        var mermaid = module.default || module;
        var dark = document.documentElement.getAttribute('data-theme') === 'dark';
        pageDark = dark;
        // Labels as SVG text, never as HTML: at its strict level the library
        // still lets a label's `<img>` through as markup, and a diagram's
        // text comes from replies.
        mermaid.initialize({
          startOnLoad: false,
          securityLevel: 'strict',
          // The library's own locked keys, and the ones whose values it
          // writes into the diagram's style element as they are.
          secure: [
            'secure',
            'securityLevel',
            'startOnLoad',
            'maxTextSize',
            'suppressErrorRendering',
            'maxEdges',
            'themeCSS',
            'fontFamily',
            'altFontFamily',
          ],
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
          // A block whose pane was swapped out meanwhile is not drawn.
          if (!code.isConnected || !code.parentElement) return drawn;
          var pre = code.parentElement;
          var id = 'tessaline-mermaid-' + ++count;
          var text = code.textContent;
          var panel = null;
          // The library lays the drawing out in the document to measure its
          // labels. It does so in a hidden holder of ours, out of sight and
          // out of the accessibility tree, rather than at the end of the
          // page, where a slow drawing would show below the content.
          var holder = document.createElement('div');
          holder.className = 'mermaid-diagram';
          holder.setAttribute('aria-hidden', 'true');
          holder.style.cssText = 'position:absolute;left:-10000px;top:0;width:1200px;visibility:hidden;';
          document.body.appendChild(holder);
          return ownTheme(mermaid, text).then(function (theme) {
            panel = panelFor(theme);
            return mermaid.render(id, text, holder);
          }).then(function (out) {
            holder.remove();
            var figure = document.createElement('div');
            figure.className = 'mermaid-diagram';
            figure.setAttribute('data-mermaid-drawn', '1');
            figure.setAttribute('role', 'img');
            figure.setAttribute('aria-label', 'Diagram');
            if (panel) {
              figure.setAttribute('data-mermaid-panel', '1');
              figure.style.background = panel;
              figure.style.borderRadius = '6px';
              figure.style.padding = '4px';
            }
            // The library's own output at its strict level (sanitised SVG).
            figure.innerHTML = out.svg;
            // The panel is as wide as the drawing, not the reply.
            var svg = figure.querySelector('svg');
            if (panel && svg && svg.style.maxWidth) {
              figure.style.boxSizing = 'content-box';
              figure.style.maxWidth = svg.style.maxWidth;
            }
            pre.replaceWith(figure);
            return drawn + 1;
          }).then(null, function () {
            holder.remove();
            pre.setAttribute('data-mermaid-drawn', 'failed');
            return drawn;
          });
        });
      }, Promise.resolve(0));
    }, function (error) {
      found.forEach(function (code) {
        if (code.parentElement) code.parentElement.setAttribute('data-mermaid-drawn', 'failed');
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
