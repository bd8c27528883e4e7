// Texts that would run or load something if they ever reached a page as
// HTML: the browser tests feed them to everything that draws outside text
// and then check that nothing ran (`window.__pwned` stays unset) and that
// nothing was asked of any origin but the page's own.
export const HOSTILE = [
  '<img src=x onerror="window.__pwned=1">',
  '<script>window.__pwned=1</script>',
  '"><svg onload="window.__pwned=1">',
  "'><iframe src=\"javascript:window.__pwned=1\">",
  '</code></pre><img src="http://evil.example/x.png">',
  'javascript:window.__pwned=1',
  '<a href="http://evil.example">x</a>',
  '<style>@import url(http://evil.example/a.css)</style>',
  '{{constructor.constructor("window.__pwned=1")()}}',
  '\u202Egnp.exe',
  '&lt;b&gt;entity&lt;/b&gt;',
  '<link rel=stylesheet href=http://evil.example/b.css>',
];
