// Puts fenced widget blocks into the page's #reply, as the Markdown renderer
// writes them (a <pre><code class="language-widget:{kind}">), and draws
// them; resolves with the number of blocks found once the kinds have loaded
// and drawn (their data may still be on its way). A source that is not a
// string goes in as its JSON text.
export function draw(page, blocks) {
  return page.evaluate(async (blocks) => {
    const reply = document.getElementById('reply');
    for (const [kind, source] of blocks) {
      const pre = document.createElement('pre');
      const code = document.createElement('code');
      code.className = 'language-widget:' + kind;
      code.textContent = typeof source === 'string' ? source : JSON.stringify(source);
      pre.appendChild(code);
      reply.appendChild(pre);
    }
    const found = window.MorvaneReplyWidgets.upgrade(reply);
    await window.MorvaneReplyWidgets.whenDrawn(reply);
    return found;
  }, blocks);
}
