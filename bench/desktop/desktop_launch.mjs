// The whole desktop program under a virtual display, driven through WebKitWebDriver. Each run starts on an
// empty home and takes, from the moment the driver is asked for a session:
//   - launch -> window shown: the program's main window mapped, seen from outside by xev;
//   - launch -> front end ready: the page loaded, its bridge up and the app mounted;
//   - submit -> first model request: an automated submit to the first request reaching a loopback
//     chat-completions server;
//   - peak resident memory of the program, and of the program with its web processes;
//   - the proportional set (PSS: shared pages split among the processes that map them) of the program and its
//     web processes once the window is idle, from /proc/PID/smaps_rollup; since it falls whenever another
//     program on the machine maps the same libraries (another WebKit program), also the same set with each
//     shared file counted once among the program and its web processes, which does not.
// Then, in runs of their own, a 1000-token answer streamed at 200 tokens a second into the session view: the
// longest stretch the page's main thread was busy (how late a 10 ms timer fired) and the stretches over 50 ms.
// Then "Show all" of one line of 8 MiB (or --line=N characters) that a shell command printed, and that line opened whole: the same two
// figures, from the click until the line's rows are shown.
// From the program's own log it also notes when the log started and when the local engine was assembled,
// which splits the launch into process start, engine bootstrap and window. Figures are medians of the runs.
// With --floor=BIN (the webkit_floor program built beside the benchmarks: one web view on a tiny inline page,
// drawn as the program draws here), each run is followed by one of it under the same driver, and its window
// shown, launch -> page loaded and idle PSS are printed beside the program's: the part of each figure that is
// WebKit's own on this machine.
// Usage: xvfb-run -a node bench/desktop/desktop_launch.mjs <vantro-binary> [runs] [--cpus=LIST] [--floor=BIN]
//   [--launch-only] [--only=show-all] [--line=N]
// --launch-only leaves the streaming runs out. --only=show-all measures only the long line, [runs] times, of N
// characters (8 MiB unless told). --cpus pins the driver and everything it starts (the program and its web
// processes) with taskset.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer as netServer } from 'node:net';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { ChatServer, answer, call, tokens } from '../../apps/desktop/ui/e2e/chat-server.mjs';
import { launch, prepareHome } from '../../apps/desktop/ui/e2e/harness.mjs';
import { startProbes, stopProbes } from '../../apps/desktop/ui/e2e/probes.mjs';
import { WebDriver } from '../../apps/desktop/ui/e2e/webdriver.mjs';

const options = process.argv.slice(2).filter((a) => a.startsWith('--'));
const [binary, runsText = '5'] = process.argv.slice(2).filter((a) => !a.startsWith('--'));
if (!binary) {
  console.error('usage: node bench/desktop/desktop_launch.mjs <vantro-binary> [runs] [--cpus=LIST] [--floor=BIN] [--launch-only]');
  process.exit(2);
}
const cpus = options.find((o) => o.startsWith('--cpus='))?.slice('--cpus='.length);
// The long line's length in characters (--line=N); past 16 MiB the store keeps its start and its end.
const lineChars = Number(options.find((o) => o.startsWith('--line='))?.slice('--line='.length) ?? 8388608);
const floor = options.find((o) => o.startsWith('--floor='))?.slice('--floor='.length);
const driverProgram = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

const freePort = () =>
  new Promise((resolve, reject) => {
    const probe = netServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });

// Proportional set size (KiB) of one process now; 0 when it is gone.
function pss(pid) {
  try {
    return Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
}

// The resident set (KiB) of a group of processes with each shared file's pages counted once: every process's
// private pages, and for each file (or shared memory object) the most of it any one of them holds. Unlike the
// PSS it does not fall when processes outside the group (another program on WebKit) map the same libraries.
function groupSet(pids) {
  let total = 0;
  const files = new Map();
  for (const pid of pids) {
    const mine = new Map();
    let key = null;
    try {
      for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
        const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ (\S+) (\d+)/.exec(line);
        if (head) key = head[2] === '0' ? null : `${head[1]}:${head[2]}`;
        const field = /^(Private|Shared)_(?:Clean|Dirty):\s+(\d+)/.exec(line);
        if (!field) continue;
        if (field[1] === 'Private' || key === null) total += Number(field[2]);
        else mine.set(key, (mine.get(key) ?? 0) + Number(field[2]));
      }
    } catch {
      continue;  // gone
    }
    for (const [file, kib] of mine) files.set(file, Math.max(files.get(file) ?? 0, kib));
  }
  for (const kib of files.values()) total += kib;
  return total;
}

// The mappings of a process that hold most of its PSS, for the trace.
function topMappings(pid, count = 12) {
  const sums = new Map();
  let name = '';
  try {
    for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
      const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
      if (head) name = head[1] || '[anon]';
      const kib = /^Pss:\s+(\d+)/.exec(line);
      if (kib) sums.set(name, (sums.get(name) ?? 0) + Number(kib[1]));
    }
  } catch {
    return '(gone)';
  }
  return [...sums].sort((a, b) => b[1] - a[1]).slice(0, count).map(([n, k]) => `${basename(n)} ${(k / 1024).toFixed(1)}`).join(', ');
}

// When each process started, in ms since `launched` (the kernel counts in clock ticks, 10 ms here), for the trace.
function starts(processes, launched) {
  const boot = Date.now() - Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;
  return processes
    .map((p) => {
      try {
        const stat = readFileSync(`/proc/${p.pid}/stat`, 'utf8');
        const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
        return `${p.name} ${Math.round(boot + ticks * 10 - launched)}`;
      } catch {
        return `${p.name} ?`;
      }
    })
    .join(', ');
}

// Peak resident set (VmHWM, KiB) and PSS of each process below `root`, by name.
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
        out.push({ pid: child, name, hwm, pss: pss(child) });
      } catch {
        // gone meanwhile
      }
      walk(child);
    }
  };
  walk(root);
  return out;
}

// When the program's main window (created at its default size, 1180 x 760) is first mapped, as the X server
// reports it on the root window; other windows (GL probes, pop-ups) are not it.
function watchMaps() {
  const xev = spawn('xev', ['-root', '-event', 'substructure'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const watch = { at: null, stop: () => xev.kill() };
  const main = new Set();
  let pending = '';
  xev.stdout.setEncoding('utf8');
  xev.stdout.on('data', (text) => {
    const now = Date.now();
    pending += text;
    const events = pending.split('\n\n');
    pending = events.pop();
    for (const event of events) {
      const created = /CreateNotify[\s\S]*?window (0x[0-9a-f]+), \(-?\d+,-?\d+\), width 1180, height 760/.exec(event);
      if (created) main.add(created[1]);
      const mapped = /MapNotify[\s\S]*?event 0x[0-9a-f]+, window (0x[0-9a-f]+)/.exec(event);
      if (mapped && main.has(mapped[1]) && watch.at === null) watch.at = now;
    }
  });
  return watch;
}

// Wall-clock times (ms) of the program's first log line and of its "engine assembled" line.
function logMarks(home) {
  const marks = { first: null, engine: null, lines: [] };
  const root = join(home, 'state', 'logs');
  const stamp = (line) => Date.parse(line.slice(0, 23) + 'Z');
  let days = [];
  try {
    days = readdirSync(root);
  } catch {
    return marks;
  }
  for (const day of days) {
    for (const file of readdirSync(join(root, day))) {
      for (const line of readFileSync(join(root, day, file), 'utf8').split('\n')) {
        if (!/^\d{4}-/.test(line)) continue;
        const at = stamp(line);
        if (marks.first === null || at < marks.first) marks.first = at;
        if (marks.engine === null && line.includes('engine 装配完成')) marks.engine = at;
        marks.lines.push([at, line.slice(33, 120)]);
      }
    }
  }
  return marks;
}

function writeHome(home, providerUrl) {
  mkdirSync(join(home, 'config'), { recursive: true });
  writeFileSync(
    join(home, 'config', 'models.yaml'),
    `providers:\n  loop:\n    sdk: openai_chat\n    base_url: ${providerUrl}\n    models:\n      m1: {tier: main}\n`,
  );
  writeFileSync(join(home, 'config', 'config.yaml'), 'session:\n  auto_title: {enabled: false}\n');
}

async function startDriver(home) {
  const port = await freePort();
  const command = cpus ? ['taskset', ['-c', cpus, driverProgram]] : [driverProgram, []];
  const driver = spawn(command[0], [...command[1], `--port=${port}`, '--host=127.0.0.1'], {
    env: {
      ...process.env,
      VANTRO_HOME: home,
      XDG_CONFIG_HOME: join(home, 'xdg'),
      XDG_DATA_HOME: join(home, 'xdg'),
      VANTRO_LOOP_API_KEY: 'loop-key',
      ASAN_OPTIONS: 'detect_leaks=0',
      // As in the end-to-end harness: no dbus-launch forked from the program.
      DBUS_SESSION_BUS_ADDRESS: 'disabled:',
    },
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  for (let tries = 0; ; tries++) {
    try {
      await fetch(`http://127.0.0.1:${port}/status`);
      break;
    } catch {
      if (tries > 300) throw new Error('WebKitWebDriver did not start');
      await pause(20);
    }
  }
  return { driver, wd: new WebDriver(`http://127.0.0.1:${port}`) };
}

const appReady =
  "return document.readyState === 'complete' && typeof window.vantro === 'object' && !!document.querySelector('.app:not(.starting)')";
// The floor program's page holds only this paragraph.
const floorReady = "return document.readyState === 'complete' && document.body?.textContent === 'ready'";

async function waitReady(wd, launched, check = appReady) {
  for (;;) {
    const ready = await wd.exec(check);
    if (ready) return Date.now();
    if (Date.now() - launched > 30000) throw new Error('the window never showed the front end');
  }
}

// The page's own navigation marks (its document requested, received, parsed, loaded; its first paint) and the
// marks it set itself, in ms since `launched`, for the trace.
async function pageMarks(wd, launched) {
  const marks = await wd.exec(
    `const n = performance.getEntriesByType('navigation')[0] ?? {};
     const paint = performance.getEntriesByType('paint').map((p) => [p.name, p.startTime]);
     return [['origin', 0], ['response', n.responseEnd], ['interactive', n.domInteractive],
       ['content loaded', n.domContentLoadedEventEnd], ['load', n.loadEventEnd], ...paint,
       ...performance.getEntriesByType('mark').map((m) => [m.name, m.startTime]),
       ['now', performance.now()]].map(([k, v]) => [k, v, performance.timeOrigin]);`,
  );
  return marks.map(([name, at, origin]) => `${name} ${Math.round(origin + (at ?? NaN) - launched)}`).join(', ');
}

// Opens a session on `folder` and submits one message; the page's own clock stamps the submit.
async function submit(wd, folder) {
  const session = await wd.execAsync(
    `const done = arguments[arguments.length - 1];
     window.vantro.invoke('session_open', {req: {workspace: {by: 'path', root: arguments[0]}}})
       .then((o) => done(o.session.session_id), (e) => done('error: ' + JSON.stringify(e)));`,
    [folder],
  );
  if (session.startsWith('error')) throw new Error(session);
  return wd.exec(
    `const at = Date.now();
     window.vantro.invoke('submit', {submission: {submission_id: '', session_id: arguments[0],
       client_request_id: 'bench', parts: [{type: 'text', text: 'hi'}], delivery: 'queue'}});
     return at;`,
    [session],
  );
}

async function run() {
  const home = mkdtempSync(join(tmpdir(), 'vantro-bench-'));
  const folder = join(home, 'project');
  mkdirSync(folder);
  const chat = new ChatServer({ gapMs: 0 });
  chat.push(answer('ok'));
  const arrivals = [];
  chat.server.on('request', () => arrivals.push(Date.now()));
  writeHome(home, await chat.start());
  const maps = watchMaps();
  const { driver, wd } = await startDriver(home);
  try {
    const launched = Date.now();
    await wd.start({ 'webkitgtk:browserOptions': { binary, args: ['--automation'] } });
    const ready = (await waitReady(wd, launched)) - launched;
    if (process.env.BENCH_TRACE) console.error(`page: ${await pageMarks(wd, launched)}`);
    if (maps.at === null) throw new Error('no window was mapped');
    const shown = maps.at - launched;
    const submitted = await submit(wd, folder);
    while (arrivals.length === 0) {
      if (Date.now() - submitted > 30000) throw new Error('no model request arrived');
      await pause(1);
    }
    const request = arrivals[0] - submitted;
    await pause(500);
    const processes = peaks(driver.pid);
    const program = processes.find((p) => p.name === basename(binary).slice(0, 15))?.hwm ?? 0;
    if (process.env.BENCH_TRACE) {
      const llvm = (pid) => {
        try {
          return readFileSync(`/proc/${pid}/maps`, 'utf8').includes('libLLVM');
        } catch {
          return '?';
        }
      };
      console.error(processes.map((p) => `${p.name} ${(p.hwm / 1024).toFixed(0)} MiB llvm=${llvm(p.pid)}`).join('; '));
    }
    const measured = processes.filter((p) => p.name !== 'WebKitWebDriver' && p.name !== 'taskset');
    const all = measured.reduce((sum, p) => sum + p.hwm, 0);
    // Idle: the first turn has ended and the page has had a moment.
    await pause(1000);
    const idlePss = measured.reduce((sum, p) => sum + pss(p.pid), 0);
    const idleSet = groupSet(measured.map((p) => p.pid));
    if (process.env.BENCH_TRACE) {
      console.error(`started: ${starts(measured, launched)}`);
      for (const p of measured) console.error(`${p.name}: ${topMappings(p.pid)}`);
    }
    const programPss = pss(measured.find((p) => p.name === basename(binary).slice(0, 15))?.pid ?? 0);
    const marks = logMarks(home);
    if (process.env.BENCH_TRACE) console.error(marks.lines.map(([at, text]) => `${at - launched} ${text}`).join('\n'));
    const since = (at) => (at === null ? NaN : at - launched);
    return { shown, ready, request, program, all, programPss, idlePss, idleSet, logged: since(marks.first), engine: since(marks.engine) };
  } finally {
    await wd.quit().catch(() => {});
    driver.kill();
    maps.stop();
    await chat.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

// One run of the floor program: launch -> window shown, launch -> its page loaded, and its idle PSS, taken as
// the program's are.
async function floorRun() {
  const home = mkdtempSync(join(tmpdir(), 'vantro-floor-'));
  const maps = watchMaps();
  const { driver, wd } = await startDriver(home);
  try {
    const launched = Date.now();
    await wd.start({ 'webkitgtk:browserOptions': { binary: floor, args: ['--automation'] } });
    const ready = (await waitReady(wd, launched, floorReady)) - launched;
    if (process.env.BENCH_TRACE) console.error(`floor page: ${await pageMarks(wd, launched)}`);
    const shown = maps.at === null ? NaN : maps.at - launched;
    await pause(1500);
    const measured = peaks(driver.pid).filter((p) => p.name !== 'WebKitWebDriver' && p.name !== 'taskset');
    if (process.env.BENCH_TRACE) {
      console.error(`floor started: ${starts(measured, launched)}`);
      for (const p of measured) console.error(`floor ${p.name}: ${topMappings(p.pid)}`);
    }
    const idlePss = measured.reduce((sum, p) => sum + pss(p.pid), 0);
    const idleSet = groupSet(measured.map((p) => p.pid));
    const programPss = pss(measured.find((p) => p.name === basename(floor).slice(0, 15))?.pid ?? 0);
    return { shown, ready, programPss, idlePss, idleSet };
  } finally {
    await wd.quit().catch(() => {});
    driver.kill();
    maps.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

async function streamRun() {
  const { home, folder, chat } = await prepareHome({ files: { 'config/desktop.yaml': '{"locale": "en-US", "theme": "light"}\n' } });
  const out = join(home, 'out');
  const { wd, driver, page } = await launch({ binary, home, out, shotsDir: out });
  try {
    await page.pageReady();
    await page.type('.workspaces form input', folder);
    await page.click('.workspaces form button[type=submit]');
    await page.waitText('.workspaces .item.selected .name', 'project');
    chat.push(tokens(1000), { gapMs: 5 });
    await page.type('.composer-input', 'stream a long answer');
    await startProbes(wd);
    await page.click('.composer button.primary');
    await page.el('.msg.assistant.streaming', 20000);
    await wd.waitFor("return !document.querySelector('.msg.assistant.streaming')", 60000);
    const probe = await stopProbes(wd);
    return { blocked: Math.round(probe.mainThreadBlockedMaxMs), over50: probe.mainThreadBlocksOver50ms, task: Math.round(probe.longestPageTaskMs) };
  } finally {
    await wd.quit().catch(() => {});
    driver.kill();
    await chat.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

async function showAllRun() {
  const { home, folder, chat } = await prepareHome({ files: { 'config/desktop.yaml': '{"locale": "en-US", "theme": "light"}\n' } });
  const out = join(home, 'out');
  const { wd, driver, page } = await launch({ binary, home, out, shotsDir: out });
  const last = "[...document.querySelectorAll('.tool-card')].pop()";
  try {
    await page.pageReady();
    await page.type('.workspaces form input', folder);
    await page.click('.workspaces form button[type=submit]');
    await page.waitText('.workspaces .item.selected .name', 'project');
    chat.push(call('call_line', 'shell', { command: `printf '%0${lineChars}d\\n' 0` }));
    chat.push(answer('One long line.'));
    await page.type('.composer-input', 'print one long line');
    await page.click('.composer button.primary');
    await page.waitText('.msg.assistant', 'One long line.', 60000);
    await wd.exec(`${last}.querySelector('details.tool-output summary').click()`);
    await page.el('.tool-card details.tool-output[open] button.show-all');
    await pause(500);
    await startProbes(wd);
    const started = Date.now();
    await wd.exec(`${last}.querySelector('details.tool-output[open] button.show-all').click()`);
    await page.el('.output-view .output-line button.whole-line', 60000);
    await wd.exec("document.querySelector('.output-view .output-line button.whole-line').click()");
    await page.el('.long-line .segment', 60000);
    const shown = Date.now() - started;
    await pause(300);
    const probe = await stopProbes(wd);
    const trace = process.env.BENCH_TRACE ? { stalls: probe.mainThreadBlocks } : {};
    return { blocked: Math.round(probe.mainThreadBlockedMaxMs), over50: probe.mainThreadBlocksOver50ms, task: Math.round(probe.longestPageTaskMs), shown, ...trace };
  } finally {
    await wd.quit().catch(() => {});
    driver.kill();
    await chat.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const showAll = async (runs) => {
  const shows = [];
  for (let i = 0; i < runs; i++) shows.push(await showAllRun());
  const at = (key) => median(shows.map((r) => r[key]));
  console.log(`"Show all" of a line of ${lineChars} characters, then the line opened whole (${shows.length} runs, medians):`);
  console.log(`  longest main-thread stretch:        ${at('blocked')} ms`);
  console.log(`  stretches over 50 ms:               ${at('over50')}`);
  console.log(`  click -> the line's rows shown:     ${at('shown')} ms`);
  if (process.env.BENCH_TRACE) console.error(JSON.stringify(shows));
};
if (options.includes('--only=show-all')) {
  await showAll(Number(runsText));
  process.exit(0);
}
const results = [];
const floors = [];
// Interleaved, so that what else the machine runs meanwhile weighs on both alike.
for (let i = 0; i < Number(runsText); i++) {
  results.push(await run());
  await pause(300);
  if (!floor) continue;
  floors.push(await floorRun());
  await pause(300);
}
const ms = (key) => `${median(results.map((r) => r[key]))} ms`;
const mib = (key) => `${(median(results.map((r) => r[key])) / 1024).toFixed(1)} MiB`;
console.log(`runs: ${results.length}${cpus ? `, pinned to cores ${cpus}` : ''} (medians)`);
console.log(`launch -> window shown:               ${ms('shown')}`);
console.log(`launch -> front end ready:            ${ms('ready')} (each: ${results.map((r) => r.ready).join(', ')})`);
console.log(`submit -> first model request:        ${ms('request')}`);
console.log(`peak RSS, program:                    ${mib('program')}`);
console.log(`peak RSS, program + web processes:    ${mib('all')}`);
console.log(`idle PSS, program:                    ${mib('programPss')}`);
console.log(`idle PSS, program + web processes:    ${mib('idlePss')}`);
console.log(`idle, shared files counted once:      ${mib('idleSet')}`);
console.log(`  (launch -> first log line:          ${ms('logged')})`);
console.log(`  (launch -> engine assembled:        ${ms('engine')})`);
if (floors.length > 0) {
  const fms = (key) => `${median(floors.map((r) => r[key]))} ms`;
  const fmib = (key) => `${(median(floors.map((r) => r[key])) / 1024).toFixed(1)} MiB`;
  console.log(`floor program (${floors.length} runs, medians):`);
  console.log(`  launch -> window shown:             ${fms('shown')}`);
  console.log(`  launch -> page loaded:              ${fms('ready')} (each: ${floors.map((r) => r.ready).join(', ')})`);
  console.log(`  idle PSS, program:                  ${fmib('programPss')}`);
  console.log(`  idle PSS, program + web processes:  ${fmib('idlePss')}`);
  console.log(`  idle, shared files once:            ${fmib('idleSet')}`);
}
if (options.includes('--launch-only')) process.exit(0);
const streams = [];
for (let i = 0; i < 3; i++) streams.push(await streamRun());
const mid = (key) => median(streams.map((r) => r[key]));
console.log(`200 tokens/s stream (${streams.length} runs, medians):`);
console.log(`  longest main-thread stretch:        ${mid('blocked')} ms`);
console.log(`  stretches over 50 ms:               ${mid('over50')}`);
console.log(`  longest timed page task:            ${mid('task')} ms`);
await showAll(3);
