// Makes the generated part of the embedded front end in the folder given as
// the first argument:
//   - every script under web/bundles/ (one that imports packages, or its
//     own modules from the folder beside it, as app.js does), bundled and
//     minified by esbuild under the same relative name;
//   - vendor/mermaid/VERSION, the one-line note naming the mermaid release;
//   - islands/flow-editor.css, the canvas package's sheet followed by the
//     flow editor's own rules.
// The system's own plain scripts are not touched here: they are files in
// libs/tessaline-ui/assets/.
import { build } from 'esbuild';
import { mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = process.argv[2];
if (!out) {
  console.error('usage: node web/build.mjs OUT_DIR');
  process.exit(2);
}

// Entry scripts: every .js file; a folder next to one holds its modules (.mjs).
async function scripts(dir) {
  const found = [];
  for (const item of await readdir(dir, { withFileTypes: true })) {
    const path = join(dir, item.name);
    if (item.isDirectory()) found.push(...(await scripts(path)));
    else if (item.name.endsWith('.js')) found.push(path);
  }
  return found;
}

const bundles = join(here, 'bundles');
for (const entry of await scripts(bundles)) {
  const outfile = join(out, relative(bundles, entry));
  await build({
    entryPoints: [entry],
    outfile,
    bundle: true,
    minify: true,
    format: 'iife',
    target: 'es2020',
    legalComments: 'none',
    logLevel: 'warning',
    define: { 'process.env.NODE_ENV': '"production"' },
  });
}

const mermaid = JSON.parse(await readFile(join(here, 'node_modules/mermaid/package.json'), 'utf8'));
await mkdir(join(out, 'vendor/mermaid'), { recursive: true });
await writeFile(join(out, 'vendor/mermaid/VERSION'), `mermaid ${mermaid.version}\n`);

const canvasSheet = await readFile(join(here, 'node_modules/@xyflow/react/dist/style.css'), 'utf8');
const { editorSheet } = await import('./bundles/islands/flow-editor/sheet.mjs');
await mkdir(join(out, 'islands'), { recursive: true });
await writeFile(join(out, 'islands/flow-editor.css'), `${canvasSheet}\n${editorSheet()}`);
