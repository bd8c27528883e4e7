// Runs every *.test.mjs file of this folder (or, with --dir NAME, of its
// subfolder NAME), one after the other, each in a node process of its own
// with the server executables as its arguments; ends with the first failing
// file's exit code.
//
//   node tests/browser/run.mjs [--dir NAME] PAGES_SERVER KIT_SERVER
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
let args = process.argv.slice(2);
let folder = here;
if (args[0] === '--dir' && args.length >= 2) {
  folder = join(here, args[1]);
  args = args.slice(2);
}
const executables = args;
if (executables.length === 0) {
  console.error('usage: node run.mjs [--dir NAME] PAGES_SERVER KIT_SERVER');
  process.exit(2);
}

let status = 0;
for (const file of readdirSync(folder).filter((f) => f.endsWith('.test.mjs')).sort()) {
  console.log(`# ${file}`);
  const run = spawnSync(process.execPath, [join(folder, file), ...executables], { stdio: 'inherit' });
  const code = run.status ?? 1;
  if (code !== 0 && status === 0) status = code;
}
process.exit(status);
