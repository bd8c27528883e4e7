// The flow editor's canvas with a flow of 500 nodes and 499 edges, next to
// the canvas library's bare graph of the same nodes and edges, in the same
// Chromium run: the time from the page's start to the editor's
// data-state="ready" with every card drawn (the bare graph: every node
// drawn), and the frames per second while the canvas is panned by the
// pointer for two seconds. Reported as ratios, editor over bare.
//
//   node bench/flow_editor_canvas.mjs [BUILD_DIR]   # default: build
//
// Needs the built editor (BUILD_DIR/web/out/islands/flow-editor.js and
// .css) and web/node_modules (esbuild builds the bare graph). A loopback
// server stands in for the editor's API: it answers the flow and holds the
// canvas stream open. Rounds (ROUNDS, default 3); the table gives the median.
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from '../web/node_modules/esbuild/lib/main.js';
import { launchBrowser } from '../tests/browser/rig.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const out = resolve(process.argv[2] ?? join(root, 'build'), 'web/out');
const rounds = Number(process.env.ROUNDS ?? 3);
const N = 500;
const COLUMNS = 25;

const nodes = Array.from({ length: N }, (_, i) => ({
  id: `n${i}`,
  node_type: ['prompt', 'transform', 'merge', 'gate', 'output'][i % 5],
  label: `Node ${i}`,
  node_key: `node_${i}`,
  config: i % 3 === 0 ? { output_schema: { type: 'number' }, input_schema: { type: 'integer' } } : {},
  position: { x: (i % COLUMNS) * 240, y: Math.floor(i / COLUMNS) * 120 },
}));
const edges = nodes.slice(1).map((n, i) => ({
  id: `e${i}`,
  source: nodes[i].id,
  target: n.id,
  source_handle: null,
  target_handle: null,
  edge_type: 'data',
}));
const flow = { id: 'big', name: 'Five hundred', description: null, tags: [], nodes, edges };

const bare = await build({
  stdin: {
    contents: `
      import { createElement as h } from 'react';
      import { createRoot } from 'react-dom/client';
      import { ReactFlow, Background } from '@xyflow/react';
      const flow = ${JSON.stringify({ nodes, edges })};
      const nodes = flow.nodes.map((n) => ({ id: n.id, position: n.position, data: { label: n.label } }));
      const edges = flow.edges.map((e) => ({ id: e.id, source: e.source, target: e.target }));
      createRoot(document.getElementById('root')).render(
        h('div', { style: { height: '100vh' } },
          h(ReactFlow, { defaultNodes: nodes, defaultEdges: edges, fitView: true, minZoom: 0.1, onlyRenderVisibleElements: false },
            h(Background))));`,
    resolveDir: join(root, 'web'),
    loader: 'js',
  },
  bundle: true,
  minify: true,
  write: false,
  format: 'iife',
  define: { 'process.env.NODE_ENV': '"production"' },
});
const bareJs = bare.outputFiles[0].text;
const canvasCss = readFileSync(join(root, 'web/node_modules/@xyflow/react/dist/style.css'), 'utf8');

const pages = {
  '/editor.html': [
    'text/html',
    '<!doctype html><link rel="stylesheet" href="/flow-editor.css"><body style="margin:0">' +
      '<div id="flow-editor-root" data-flow-id="big" data-api-base="" data-assistant-workspace="/w"></div>' +
      '<script src="/flow-editor.js"></script>',
  ],
  '/bare.html': [
    'text/html',
    '<!doctype html><link rel="stylesheet" href="/canvas.css"><body style="margin:0"><div id="root"></div><script src="/bare.js"></script>',
  ],
  '/flow-editor.js': ['text/javascript', readFileSync(join(out, 'islands/flow-editor.js'))],
  '/flow-editor.css': ['text/css', readFileSync(join(out, 'islands/flow-editor.css'))],
  '/bare.js': ['text/javascript', bareJs],
  '/canvas.css': ['text/css', canvasCss],
  '/api/flows/big': ['application/json', JSON.stringify(flow)],
};
const server = createServer((req, res) => {
  const path = req.url.split('?')[0];
  if (path === '/api/flows/big/events') {
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    res.write('event: hello\ndata: {"flow_id":"big"}\n\n');
    return;
  }
  const page = pages[path];
  if (!page) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'content-type': page[0] }).end(page[1]);
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const origin = `http://127.0.0.1:${server.address().port}`;

async function measure(browser, path, ready) {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(`${origin}${path}`, { waitUntil: 'commit' });
  await page.waitForFunction(ready, N, { timeout: 60000, polling: 'raf' });
  const loadMs = await page.evaluate(() => performance.now());
  const pane = await page.locator('.react-flow__pane').boundingBox();
  await page.evaluate(() => {
    window.__frames = 0;
    const tick = () => {
      window.__frames += 1;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const x = pane.x + pane.width / 2;
  const y = pane.y + pane.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  const started = Date.now();
  let step = 0;
  while (Date.now() - started < 2000) {
    step += 1;
    await page.mouse.move(x + Math.sin(step / 10) * 300, y + Math.cos(step / 10) * 200);
  }
  await page.mouse.up();
  const seconds = (Date.now() - started) / 1000;
  const frames = await page.evaluate(() => window.__frames);
  await page.close();
  return { loadMs, fps: frames / seconds };
}

const editorReady = (n) =>
  document.querySelector('[data-flow-editor][data-state="ready"]') && document.querySelectorAll('[data-flow-node]').length === n;
const bareReady = (n) => document.querySelectorAll('.react-flow__node').length === n;

const browser = await launchBrowser();
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const rows = { editor: [], bare: [] };
try {
  for (let r = 0; r < rounds; r++) {
    rows.bare.push(await measure(browser, '/bare.html', bareReady));
    rows.editor.push(await measure(browser, '/editor.html', editorReady));
  }
} finally {
  await browser.close();
  server.close();
}
const m = (side, key) => median(rows[side].map((x) => x[key]));
console.log(`500 nodes, 499 edges; ${rounds} rounds, medians`);
console.log(`load to ready: editor ${m('editor', 'loadMs').toFixed(0)} ms, bare ${m('bare', 'loadMs').toFixed(0)} ms, ratio ${(m('editor', 'loadMs') / m('bare', 'loadMs')).toFixed(2)}`);
console.log(`panning: editor ${m('editor', 'fps').toFixed(1)} fps, bare ${m('bare', 'fps').toFixed(1)} fps, ratio ${(m('editor', 'fps') / m('bare', 'fps')).toFixed(2)}`);
