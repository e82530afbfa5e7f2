// The whole desktop program under a virtual display, driven through WebKitWebDriver: launch to the window
// showing the front end, an automated submit to the first model request reaching a loopback provider, and
// the peak resident memory of the program (and of the program with its web processes). Each figure is the
// median of the runs; every run starts on an empty home.
// Usage: xvfb-run -a node bench/desktop/desktop_launch.mjs <vantro-binary> [runs]
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createServer as netServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { WebDriver } from '../../apps/desktop/ui/e2e/webdriver.mjs';

const [binary, runsText = '5'] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node bench/desktop/desktop_launch.mjs <vantro-binary> [runs]');
  process.exit(2);
}
const driverProgram = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// A provider that notes when each request arrives and answers with a short stream.
function provider() {
  const arrivals = [];
  const server = createServer((req, res) => {
    arrivals.push(Date.now());
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'content-type': 'text/event-stream' });
      res.write(`data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: 'ok' } }] })}\n\n`);
      res.write(`data: ${JSON.stringify({ choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] })}\n\n`);
      res.end('data: [DONE]\n\n');
    });
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ server, arrivals, url: `http://127.0.0.1:${server.address().port}/v1` })),
  );
}

const freePort = () =>
  new Promise((resolve, reject) => {
    const probe = netServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });

// Peak resident set (VmHWM, KiB) of each process below `root`, by name.
function peaks(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const walk = (pid) => {
    for (const child of children.get(pid) ?? []) {
      try {
        const status = readFileSync(`/proc/${child}/status`, 'utf8');
        const name = /^Name:\s+(.*)$/m.exec(status)?.[1] ?? '?';
        const hwm = Number(/^VmHWM:\s+(\d+)/m.exec(status)?.[1] ?? 0);
        out.push({ pid: child, name, hwm });
      } catch {
        // gone meanwhile
      }
      walk(child);
    }
  };
  walk(root);
  return out;
}

async function run() {
  const home = mkdtempSync(join(tmpdir(), 'vantro-bench-'));
  const folder = join(home, 'project');
  mkdirSync(folder);
  const model = await provider();
  mkdirSync(join(home, 'config'), { recursive: true });
  writeFileSync(
    join(home, 'config', 'models.yaml'),
    `providers:\n  loop:\n    sdk: openai_chat\n    base_url: ${model.url}\n    models:\n      m1: {tier: main}\n`,
  );
  writeFileSync(join(home, 'config', 'config.yaml'), 'session:\n  auto_title: {enabled: false}\n');
  const port = await freePort();
  const driver = spawn(driverProgram, [`--port=${port}`, '--host=127.0.0.1'], {
    env: {
      ...process.env,
      VANTRO_HOME: home,
      XDG_CONFIG_HOME: join(home, 'xdg'),
      XDG_DATA_HOME: join(home, 'xdg'),
      VANTRO_LOOP_API_KEY: 'loop-key',
      ASAN_OPTIONS: 'detect_leaks=0',
    },
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  const wd = new WebDriver(`http://127.0.0.1:${port}`);
  for (let tries = 0; ; tries++) {
    try {
      await fetch(`http://127.0.0.1:${port}/status`);
      break;
    } catch (e) {
      if (tries > 300) throw new Error('WebKitWebDriver did not start');
      await pause(20);
    }
  }
  try {
    const launched = Date.now();
    await wd.start({ 'webkitgtk:browserOptions': { binary, args: ['--automation'] } });
    for (;;) {
      const ready = await wd.exec(
        "return document.readyState === 'complete' && typeof window.vantro === 'object' && !!document.querySelector('.app')",
      );
      if (ready) break;
      if (Date.now() - launched > 30000) throw new Error('the window never showed the front end');
    }
    const shown = Date.now() - launched;

    const session = await wd.execAsync(
      `const done = arguments[arguments.length - 1];
       window.vantro.invoke('session_open', {req: {workspace: {by: 'path', root: arguments[0]}}})
         .then((o) => done(o.session.session_id), (e) => done('error: ' + JSON.stringify(e)));`,
      [folder],
    );
    if (session.startsWith('error')) throw new Error(session);
    const submitted = await wd.exec(
      `const at = Date.now();
       window.vantro.invoke('submit', {submission: {submission_id: '', session_id: arguments[0],
         client_request_id: 'bench', parts: [{type: 'text', text: 'hi'}], delivery: 'queue'}});
       return at;`,
      [session],
    );
    while (model.arrivals.length === 0) {
      if (Date.now() - submitted > 30000) throw new Error('no model request arrived');
      await pause(1);
    }
    const request = model.arrivals[0] - submitted;
    await pause(500);
    const processes = peaks(driver.pid);
    const program = processes.find((p) => p.name === 'vantro')?.hwm ?? 0;
    const all = processes.filter((p) => p.name !== 'WebKitWebDriver').reduce((sum, p) => sum + p.hwm, 0);
    return { shown, request, program, all };
  } finally {
    await wd.quit().catch(() => {});
    driver.kill();
    model.server.close();
    rmSync(home, { recursive: true, force: true });
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const results = [];
for (let i = 0; i < Number(runsText); i++) {
  results.push(await run());
  await pause(300);
}
const mib = (kib) => (kib / 1024).toFixed(1);
console.log(`runs: ${results.length}`);
console.log(`launch -> window shows the front end: ${median(results.map((r) => r.shown))} ms (median)`);
console.log(`submit -> first model request:        ${median(results.map((r) => r.request))} ms (median)`);
console.log(`peak RSS, program:                    ${mib(median(results.map((r) => r.program)))} MiB (median)`);
console.log(`peak RSS, program + web processes:    ${mib(median(results.map((r) => r.all)))} MiB (median)`);
