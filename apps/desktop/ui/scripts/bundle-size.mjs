// Compressed size of the built scripts and style sheets (the KaTeX fonts left out), against the budget.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, gzipSync } from 'node:zlib';

const BUDGET = 400 * 1024;
const dir = join(import.meta.dirname, '..', 'dist', 'assets');
let brotli = 0;
let gzip = 0;
for (const name of readdirSync(dir)) {
  if (!/\.(js|css)$/.test(name)) continue;
  const data = readFileSync(join(dir, name));
  const b = brotliCompressSync(data).length;
  const g = gzipSync(data, { level: 9 }).length;
  brotli += b;
  gzip += g;
  console.log(`${name.padEnd(40)} ${String(data.length).padStart(8)}  gzip ${String(g).padStart(7)}  brotli ${String(b).padStart(7)}`);
}
console.log(`total: gzip ${gzip} bytes, brotli ${brotli} bytes (budget ${BUDGET})`);
if (gzip > BUDGET) {
  console.error('bundle over budget');
  process.exit(1);
}
