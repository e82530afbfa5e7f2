// Remote mode as a user meets it: the real `vantro-daemon` on one home, the real `vantro` on another, two
// processes. The desktop pairs with the secret and fingerprint the daemon printed, runs a turn with a shell
// call whose permission question is answered in the window, shows the daemon's snapshot of the folder in
// the Timeline, uploads an attachment whose second chunk is cut off on the way (a relay between the two
// drops that connection), lets go of a turn the daemon's restart cut off, goes on after the daemon restarts
// (the next turn neither lost nor repeated), says in the window's English that the daemon is away and stops
// saying it once the daemon is back,
// starts again on its stored token without a second pairing, says why once its device is revoked, and says in
// English what to check when desktop.yaml names the wrong certificate. The model provider is a scripted loopback
// server. Screenshots and figures.json go to the output folder.
// Usage: node e2e/remote.e2e.mjs <vantro-binary> <vantro-daemon-binary> <out-dir>   (under a display: xvfb-run -a)
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { WebDriver } from './webdriver.mjs';
import { ChatServer, answer, call } from './chat-server.mjs';
import { grabArea } from './x-grab.mjs';
import { freePort, stepRunner, waitForDriver } from './harness.mjs';

const [binary, daemonBinary, out = 'e2e-remote-out'] = process.argv.slice(2);
if (!binary || !daemonBinary) {
  console.error('usage: node e2e/remote.e2e.mjs <vantro-binary> <vantro-daemon-binary> <out-dir>');
  process.exit(2);
}
const driverProgram = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });
const root = mkdtempSync(join(tmpdir(), 'vantro-remote-e2e-'));
const daemonHome = join(root, 'daemon-home');
const desktopHome = join(root, 'desktop-home');
const folder = join(daemonHome, 'project');
const outside = join(daemonHome, 'outside.txt');
mkdirSync(folder, { recursive: true });
mkdirSync(join(daemonHome, 'config'), { recursive: true });
mkdirSync(join(desktopHome, 'config'), { recursive: true });
writeFileSync(join(folder, 'notes.txt'), 'first line\n');

const chat = new ChatServer();
const baseUrl = await chat.start();
writeFileSync(
  join(daemonHome, 'config', 'models.yaml'),
  `providers:\n  loop:\n    sdk: openai_chat\n    base_url: ${baseUrl}\n    models:\n      m1: {tier: main}\n`,
);
writeFileSync(join(daemonHome, 'config', 'config.yaml'), 'session:\n  auto_title: {enabled: false}\n');

// The sanitizer build's leak report at exit says nothing about remote mode.
// No leak report at exit, and no session bus: without one GLib forks dbus-launch from the running program,
// and in a sanitized build such a child can stop on an allocator lock another thread held at the fork.
const quiet = { ASAN_OPTIONS: 'detect_leaks=0', DBUS_SESSION_BUS_ADDRESS: 'disabled:' };
const daemonEnv = { ...process.env, ...quiet, VANTRO_HOME: daemonHome, VANTRO_LOOP_API_KEY: 'loop-key' };
const daemonPort = await freePort();
const figures = {};
const cjk = /[\u4e00-\u9fff]/;

// The daemon's start as its user sees it: the address, the fingerprint and, on a first start, the secret.
async function startDaemon() {
  const proc = spawn(daemonBinary, ['serve', '--listen', `127.0.0.1:${daemonPort}`], {
    env: daemonEnv,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let printed = '';
  let errors = '';
  proc.stdout.on('data', (d) => (printed += d));
  proc.stderr.on('data', (d) => (errors += d));
  const end = Date.now() + 60000;
  // The lines come in one write: the second fingerprint line ends the start's output.
  while (!/certificate_sha256: [0-9a-f]{64}\n\s+[0-9A-F:]+\n/.test(printed)) {
    if (proc.exitCode !== null || Date.now() > end) throw new Error(`the daemon did not start:\n${printed}\n${errors}`);
    await pause(50);
  }
  await pause(100);
  const fingerprint = /certificate_sha256: ([0-9a-f]{64})/.exec(printed)[1];
  const secret = /pairing secret \(one use\): ([0-9a-f]+)/.exec(printed)?.[1] ?? null;
  return { proc, fingerprint, secret, printed, errors: () => errors };
}
// A crash: no shutdown, the engine's lock and its unfinished turn left as they were.
async function killDaemon(daemon) {
  if (daemon.proc.exitCode !== null) return;
  const ended = new Promise((r) => daemon.proc.once('exit', r));
  daemon.proc.kill('SIGKILL');
  await ended;
}
async function stopDaemon(daemon) {
  if (daemon.proc.exitCode !== null) return;
  const ended = new Promise((r) => daemon.proc.once('exit', r));
  daemon.proc.kill('SIGTERM');
  await ended;
}
const deviceLines = () =>
  execFileSync(daemonBinary, ['devices'], { env: daemonEnv, encoding: 'utf8' })
    .split('\n')
    .filter((l) => l.trim() !== '');

// The desktop reaches the daemon through this relay, which can cut one connection once it has carried
// more than `cutAfter` bytes towards the daemon (an upload chunk: nothing else sends as much).
const relayState = { cutAfter: null, cuts: 0 };
const relay = createServer((client) => {
  const upstream = connect(daemonPort, '127.0.0.1');
  let sent = 0;
  const end = () => {
    client.destroy();
    upstream.destroy();
  };
  client.on('data', (d) => {
    sent += d.length;
    if (relayState.cutAfter !== null && sent > relayState.cutAfter) {
      relayState.cutAfter = null;
      relayState.cuts++;
      return end();
    }
    upstream.write(d);
  });
  upstream.on('data', (d) => client.write(d));
  for (const socket of [client, upstream]) {
    socket.on('error', end);
    socket.on('close', end);
  }
});
await new Promise((r) => relay.listen(0, '127.0.0.1', r));
const relayPort = relay.address().port;

// A daemon's first start on a new home, in an English session: what it prints and the starter files it
// writes are in English.
{
  const home = join(root, 'fresh-daemon-home');
  const english = { ...daemonEnv, VANTRO_HOME: home, LC_ALL: 'en_US.UTF-8', LANG: 'en_US.UTF-8' };
  const proc = spawn(daemonBinary, ['serve', '--listen', `127.0.0.1:${await freePort()}`], { env: english, stdio: ['ignore', 'pipe', 'pipe'] });
  let printed = '';
  proc.stdout.on('data', (d) => (printed += d));
  proc.stderr.on('data', (d) => (printed += d));
  const end = Date.now() + 60000;
  while (!/certificate_sha256: [0-9a-f]{64}\n\s+[0-9A-F:]+\n/.test(printed)) {
    if (proc.exitCode !== null || Date.now() > end) throw new Error(`the fresh daemon did not start:\n${printed}`);
    await pause(50);
  }
  const ended = new Promise((r) => proc.once('exit', r));
  proc.kill('SIGTERM');
  await ended;
  figures.freshDaemonConsole = printed;
  if (cjk.test(printed) || !/wrote the starter configuration/.test(printed)) throw new Error(`the daemon's console is not in English:\n${printed}`);
  for (const name of ['config.yaml', 'models.yaml']) {
    if (cjk.test(readFileSync(join(home, 'config', name), 'utf8'))) throw new Error(`the daemon's starter ${name} is not in English`);
  }
  console.log("a fresh daemon's console and starter files: ok in English");
}

const driverPort = await freePort();
const inherited = { ...process.env };
delete inherited.WEBKIT_DISABLE_DMABUF_RENDERER;
const driver = spawn(driverProgram, [`--port=${driverPort}`, '--host=127.0.0.1'], {
  // The window on an English system: every text it shows, the daemon's failures among them, is English.
  env: { ...inherited, ...quiet, LC_ALL: 'en_US.UTF-8', LANG: 'en_US.UTF-8', VANTRO_HOME: desktopHome, XDG_CONFIG_HOME: join(desktopHome, 'xdg'), XDG_DATA_HOME: join(desktopHome, 'xdg') },
  stdio: ['ignore', 'ignore', 'pipe'],
});
let driverLog = '';
driver.stderr.on('data', (d) => (driverLog += d));
const wd = new WebDriver(`http://127.0.0.1:${driverPort}`);

let shots = 0;
const shot = async (name) => {
  let png;
  try {
    png = Buffer.from(await wd.screenshot(5000), 'base64');
  } catch {
    png = await grabArea(await wd.windowRect());
  }
  writeFileSync(join(out, `${String(++shots).padStart(2, '0')}-${name}.png`), png);
};
async function el(css, timeoutMs = 20000) {
  await wd.waitFor('return document.querySelector(arguments[0]) !== null', timeoutMs, [css]);
  return wd.find(css);
}
async function onElement(css, act) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await act(await el(css));
    } catch (e) {
      if (attempt >= 3 || !/stale element reference/.test(e.message)) throw e;
      await pause(100);
    }
  }
}
const click = (css) => onElement(css, (id) => wd.click(id));
const type = (css, text) => onElement(css, (id) => wd.type(id, text));
const waitText = (css, text, timeoutMs = 20000) =>
  wd.waitFor(
    'const all = document.querySelectorAll(arguments[0]); const last = all[all.length - 1]; return !!last && last.textContent.includes(arguments[1]);',
    timeoutMs,
    [css, text],
  );
const count = (css) => wd.exec('return document.querySelectorAll(arguments[0]).length', [css]);
const backend = () =>
  wd.execAsync('const done = arguments[arguments.length - 1]; window.vantro.invoke("desktop_backend_info", {}).then(done, (e) => done({ failed: String(e) }));');

// One start of the desktop program, through a new WebDriver session.
async function startDesktop() {
  await wd.start({ 'webkitgtk:browserOptions': { binary, args: ['--automation'] }, unhandledPromptBehavior: 'ignore' });
  await wd.waitFor("return document.readyState === 'complete' && typeof window.vantro === 'object' && !!document.querySelector('.app')", 30000);
}

const { steps, step } = stepRunner(shot);

let failed = null;
let daemon = null;
try {
  daemon = await startDaemon();
  if (!daemon.secret) throw new Error(`a first start printed no pairing secret:\n${daemon.printed}`);
  // What the user writes into desktop.yaml from the daemon's two lines.
  writeFileSync(
    join(desktopHome, 'config', 'desktop.yaml'),
    `daemon:\n  url: https://127.0.0.1:${relayPort}\n  certificate_sha256: [${daemon.fingerprint}]\n  pairing_secret: ${daemon.secret}\n`,
  );
  await waitForDriver(driverPort, () => driverLog);

  await step('paired', async () => {
    await startDesktop();
    const info = await backend();
    if (info.mode !== 'remote') throw new Error(`the desktop is not remote: ${JSON.stringify(info)}`);
    const devices = deviceLines();
    if (devices.length !== 1) throw new Error(`the daemon lists ${devices.length} devices: ${devices}`);
    if (!existsSync(join(desktopHome, 'state', 'security', '.key.enc'))) throw new Error("the token is not in the desktop's vault");
  });

  await step('shell-call-asked-and-allowed', async () => {
    await type('.workspaces form input', folder);
    await click('.workspaces form button[type=submit]');
    await waitText('.workspaces .item.selected .name', 'project');
    chat.push(call('call_1', 'shell', { command: `printf 'from the shell' > ${outside}` }));
    chat.push(answer(JSON.stringify({ should_block: true, reason: 'it writes outside the project folder' })));
    chat.push(answer('The shell wrote the file.'));
    await type('.composer-input', 'write the file outside');
    await click('.composer button.primary');
    await el('.prompt.open', 30000);
    await shot('permission-asked');
    await click('.prompt.open .prompt-actions button.primary');
    await waitText('.msg.assistant', 'The shell wrote the file.', 30000);
    await wd.waitFor("return document.querySelectorAll('.turn-end').length >= 1", 20000);
    if (readFileSync(outside, 'utf8') !== 'from the shell') throw new Error('the allowed shell call did not run');
  });

  await step('daemon-snapshot-on-the-timeline', async () => {
    // The snapshot the daemon's engine took when the folder was opened, from the daemon's board.
    await click('.tabs button:nth-child(2)');
    await wd
      .waitFor(
        "return [...document.querySelectorAll('.snapshot-board li.state-ready .folder')].some((f) => f.textContent === arguments[0])",
        20000,
        [folder],
      )
      .catch(async () => {
        const shown = await wd.exec("return document.querySelector('.snapshot-board')?.textContent ?? '(no board)'");
        throw new Error(`the daemon's snapshot of the folder is not shown as done: ${shown}`);
      });
    figures.snapshotBoard = await wd.exec("return document.querySelector('.snapshot-board li.state-ready .status').textContent");
    await shot('timeline-daemon-snapshot');
    await click('.tabs button:nth-child(1)');
    await el('.composer-input');
  });

  await step('upload-cut-off-and-resumed', async () => {
    // Two chunks (8 MiB and 1 MiB), made in the page; the second is cut halfway, so the upload resumes from
    // the first chunk the daemon holds.
    const size = 9 * 1024 * 1024;
    const content = Buffer.alloc(size);
    for (let i = 0; i < size; i++) content[i] = i % 251;
    relayState.cutAfter = 8 * 1024 * 1024 + 512 * 1024;
    const reply = await wd.execAsync(
      `const done = arguments[arguments.length - 1];
       const bytes = new Uint8Array(arguments[0]);
       for (let i = 0; i < bytes.length; i++) bytes[i] = i % 251;
       let text = '';
       for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
       window.vantro.invoke('save_pasted_attachment', { name: 'big.bin', dataBase64: btoa(text) }).then(done, (e) => done({ failed: String(e) }));`,
      [size],
    );
    if (relayState.cuts !== 1) throw new Error(`the relay cut ${relayState.cuts} connections`);
    const digest = createHash('sha256').update(content).digest('hex');
    if (reply?.uploaded?.objectId !== `sha256:${digest}` || reply.uploaded.bytes !== size)
      throw new Error(`the upload did not resume to the whole content: ${JSON.stringify(reply).slice(0, 300)}`);
  });

  await step('daemon-restarted', async () => {
    await stopDaemon(daemon);
    daemon = await startDaemon();
    if (daemon.secret) throw new Error('a restart with a paired device printed a new pairing secret');
    chat.push(answer('Answered after the restart.'));
    // The composer's send fails while the desktop has not reconnected: it is tried again until it goes.
    await type('.composer-input', 'are you back');
    const end = Date.now() + 30000;
    for (;;) {
      await click('.composer button.primary');
      const sent = await wd
        .waitFor("return [...document.querySelectorAll('.msg.user')].some((m) => m.textContent.includes('are you back'))", 3000)
        .then(() => true, () => false);
      if (sent) break;
      if (Date.now() > end) throw new Error('the desktop never reached the restarted daemon');
    }
    await waitText('.msg.assistant', 'Answered after the restart.', 30000);
    await wd.waitFor("return ![...document.querySelectorAll('.composer button.primary')].some((b) => b.disabled)", 20000);
    // Neither turn shows twice, nor is any of it lost: each message once, the first turn's tool card too.
    const texts = await wd.exec("return [...document.querySelectorAll('.msg')].map((m) => m.textContent)");
    const times = (part) => texts.filter((t) => t.includes(part)).length;
    for (const part of ['write the file outside', 'The shell wrote the file.', 'are you back', 'Answered after the restart.'])
      if (times(part) !== 1) throw new Error(`"${part}" shows ${times(part)} times: ${JSON.stringify(texts)}`);
    if ((await count('.tool-card')) !== 1) throw new Error(`${await count('.tool-card')} tool cards for one call`);
  });

  await step('daemon-away-while-switching-workspace', async () => {
    const other = join(daemonHome, 'other');
    mkdirSync(other, { recursive: true });
    const pick = (name) =>
      wd.exec("[...document.querySelectorAll('.workspaces .item')].find((i) => i.querySelector('.name')?.textContent === arguments[0]).click(); return true;", [name]);
    await type('.workspaces form input', other);
    await click('.workspaces form button[type=submit]');
    await waitText('.workspaces .item.selected .name', 'other');
    await pick('project');
    await waitText('.workspaces .item.selected .name', 'project');
    await el('.sessions .session-row');
    // The daemon is away when the user turns to the other folder: its sessions cannot be read.
    await stopDaemon(daemon);
    await pick('other');
    await el('.main .error-banner', 20000);
    figures.outageBanner = await wd.exec("return document.querySelector('.main .error-banner').textContent");
    if (cjk.test(figures.outageBanner)) throw new Error(`the English window says it in Chinese: ${figures.outageBanner}`);
    // The other folder's sessions could not be read: the sidebar lists none, not the first folder's under it.
    const rows = await wd.exec("return [...document.querySelectorAll('.sessions .session-row')].map((r) => r.textContent)");
    if (rows.length !== 0) throw new Error(`the sidebar lists sessions under the folder whose read failed: ${JSON.stringify(rows)}`);
    await shot('daemon-away');
    // A file pasted into the composer cannot be uploaded now, and the window says so in English.
    await wd.exec(
      `const data = new DataTransfer();
       data.items.add(new File(['pasted while away'], 'away.txt', { type: 'text/plain' }));
       document.querySelector('.composer-input').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
       return true;`,
    );
    await el('.composer .error-banner', 30000);
    figures.uploadAwayBanner = await wd.exec("return document.querySelector('.composer .error-banner').textContent");
    if (cjk.test(figures.uploadAwayBanner) || !/upload/.test(figures.uploadAwayBanner))
      throw new Error(`the failed upload is not said in English: ${figures.uploadAwayBanner}`);
    await onElement('.composer .error-banner button', (id) => wd.click(id));
    // Back, the daemon answers again, and the banner about it goes without being closed.
    daemon = await startDaemon();
    await wd.waitFor("return !document.querySelector('.error-banner')", 20000).catch(async () => {
      throw new Error(`the banner stays after the daemon is back: ${await wd.exec("return document.querySelector('.error-banner')?.textContent")}`);
    });
    await pick('project');
    await waitText('.workspaces .item.selected .name', 'project');
    await click('.sessions .session-row .item');
    await waitText('.msg.assistant', 'Answered after the restart.', 20000);
  });

  // A turn whose answer stops after its first words until released, sent and seen streaming.
  const streamHeld = async (words, prompt) => {
    const held = chat.push(answer(`${words} slowly: one two three four five six seven eight nine ten.`), { holdAt: 3 });
    const endsBefore = await count('.turn-end');
    await type('.composer-input', prompt);
    await click('.composer button.primary');
    await held.requested;
    await waitText('.msg.assistant', words, 30000);
    return { held, endsBefore };
  };
  // Once the restarted daemon is reached the window lets go of the turn: it shows the turn's end, the running
  // turn's Stop is gone and the composer sends again. Gives the end's text.
  const letGo = async (endsBefore, which) => {
    await wd
      .waitFor(
        "return document.querySelectorAll('.turn-end').length > arguments[0] && !document.querySelector('.composer button.danger') && !document.querySelector('.stall')",
        60000,
        [endsBefore],
      )
      .catch(async () => {
        const composer = await wd.exec("return document.querySelector('.composer-bar')?.textContent ?? ''");
        throw new Error(`the window is still stuck on the ${which} turn; composer: ${composer}`);
      });
    return wd.exec("const all = document.querySelectorAll('.turn-end'); return all[all.length - 1].textContent");
  };

  await step('daemon-restarted-mid-turn', async () => {
    // The daemon goes down while the turn runs.
    const { held, endsBefore } = await streamHeld('Counting', 'count slowly');
    await stopDaemon(daemon);
    held.release();
    daemon = await startDaemon();
    figures.midTurnEnd = await letGo(endsBefore, 'cut-off');
    // The window speaks the system's language here: the status word is the engine's own.
    if (!/interrupted|被中断|cancelled|已取消/.test(figures.midTurnEnd)) throw new Error(`the cut-off turn ends as "${figures.midTurnEnd}"`);
    // Send (the primary button) is there only when no turn is shown running.
    if ((await count('.composer button.primary')) !== 1) throw new Error('the composer does not offer Send again');
    // The session's row lets go of the turn with the transcript.
    await wd.waitFor("return !document.querySelector('.sessions .session-row .item.selected .badge.live')", 5000).catch(async () => {
      throw new Error(`the session row still says running after the cut-off turn ended: ${await wd.exec("return document.querySelector('.sessions .session-row .item.selected')?.textContent")}`);
    });
    await shot('daemon-restarted-mid-turn');
  });

  await step('daemon-killed-mid-turn-twice', async () => {
    // Killed while the turn streams, started, and killed again before the window has caught up.
    const { held, endsBefore } = await streamHeld('Crashing', 'crash twice');
    await killDaemon(daemon);
    held.release();
    daemon = await startDaemon();
    await killDaemon(daemon);
    daemon = await startDaemon();
    figures.crashedTurnEnd = await letGo(endsBefore, 'crashed');
    if (!/interrupted|被中断/.test(figures.crashedTurnEnd)) throw new Error(`the crashed turn ends as "${figures.crashedTurnEnd}"`);
    // The next message goes once and is answered; the crashed turn's answer is neither lost nor repeated.
    chat.push(answer('Answered after the crashes.'));
    await type('.composer-input', 'still there');
    await click('.composer button.primary');
    await waitText('.msg.assistant', 'Answered after the crashes.', 30000);
    const texts = await wd.exec("return [...document.querySelectorAll('.msg')].map((m) => m.textContent)");
    for (const part of ['crash twice', 'still there', 'Answered after the crashes.'])
      if (texts.filter((t) => t.includes(part)).length !== 1) throw new Error(`"${part}" does not show once: ${JSON.stringify(texts.slice(-6))}`);
    await shot('daemon-killed-mid-turn-twice');
  });

  await step('daemon-killed-mid-undo', async () => {
    // The daemon stops answering once the undo is asked for, and is then killed and started again: the window
    // says in English that the undo failed, never that anything was undone, and the same undo asked again
    // goes through.
    const file = join(folder, 'undo-me.txt');
    chat.push(call('call_u1', 'write_file', { path: file, content: 'made remotely\n' }));
    chat.push(answer('Wrote undo-me.'));
    await type('.composer-input', 'write undo-me');
    await click('.composer button.primary');
    await waitText('.msg.assistant', 'Wrote undo-me.', 30000);
    await wd.waitFor("return !document.querySelector('.composer button.danger') && document.querySelector('.composer button.primary')", 20000);
    await click('.tabs button:nth-child(2)');
    const offered = () => wd.waitFor("return !!document.querySelector('.turns .turn:not(.undone) button.back')", 20000);
    const goBack = async () => {
      await click('.turns .turn:not(.undone) button.back');
      await el('.dialog');
      await wd.exec("[...document.querySelectorAll('.dialog .dialog-actions button')].find((b) => b.textContent === 'Undo and delete those files').click(); return true;");
    };
    await offered();
    daemon.proc.kill('SIGSTOP');
    await goBack();
    await pause(2000);
    await killDaemon(daemon);
    await el('.timeline-view .error-banner', 30000);
    const said = await wd.exec("return { banner: document.querySelector('.timeline-view .error-banner').textContent, notice: document.querySelector('.timeline-view .notice.info')?.textContent ?? null }");
    figures.undoCutOff = said;
    if (cjk.test(said.banner)) throw new Error(`the English window says the undo failed in Chinese: ${said.banner}`);
    if (said.notice !== null) throw new Error(`an undo that failed says what it did: ${said.notice}`);
    if (!existsSync(file)) throw new Error('the undo the daemon never answered deleted the file');
    await shot('undo-cut-off');
    // Back, the undo asked again goes through (the first may still meet the old connection), and the banner
    // about the failed one goes with it.
    daemon = await startDaemon();
    const end = Date.now() + 30000;
    for (;;) {
      await offered();
      await goBack();
      const undone = await waitText('.timeline-view .notice.info', 'undo-me.txt', 5000).then(() => true, () => false);
      if (undone) break;
      if (Date.now() > end) throw new Error(`the undo asked again never went through: ${await wd.exec("return document.querySelector('.timeline-view .error-banner')?.textContent")}`);
    }
    if ((await count('.timeline-view .error-banner')) !== 0) throw new Error(`the failed undo's banner stays after the undo went through: ${await wd.exec("return document.querySelector('.timeline-view .error-banner').textContent")}`);
    if (existsSync(file)) throw new Error('the undo tried again left the file');
    await click('.tabs button:nth-child(1)');
    await el('.composer-input');
  });

  await step('desktop-restarted', async () => {
    await wd.quit();
    await startDesktop();
    const info = await backend();
    if (info.mode !== 'remote') throw new Error(`the second start is not remote: ${JSON.stringify(info)}`);
    if (deviceLines().length !== 1) throw new Error('the second start paired again');
  });

  await step('revoked', async () => {
    const [deviceId] = deviceLines()[0].split(/\s+/);
    const before = Date.now();
    execFileSync(daemonBinary, ['revoke', deviceId], { env: daemonEnv });
    await wd.waitFor("return document.querySelector('.remote-status')?.textContent.includes('To pair again')", 20000);
    figures.revokedShownMs = Date.now() - before;
    const info = await backend();
    if (!info.error) throw new Error(`the backend information names no reason: ${JSON.stringify(info)}`);
    // A file attached now is refused by the daemon itself: the window says so in English, with how to pair.
    await wd.exec(
      `const data = new DataTransfer();
       data.items.add(new File(['pasted once revoked'], 'revoked.txt', { type: 'text/plain' }));
       document.querySelector('.composer-input').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
       return true;`,
    );
    await el('.composer .error-banner', 30000);
    figures.uploadRevokedBanner = await wd.exec("return document.querySelector('.composer .error-banner').textContent");
    if (cjk.test(figures.uploadRevokedBanner) || !/pair/.test(figures.uploadRevokedBanner))
      throw new Error(`the refused upload is not said in English with how to pair: ${figures.uploadRevokedBanner}`);
  });

  await step('wrong-fingerprint', async () => {
    // desktop.yaml names a certificate the daemon does not have: the window says so in English, and where to look.
    writeFileSync(
      join(desktopHome, 'config', 'desktop.yaml'),
      `daemon:\n  url: https://127.0.0.1:${relayPort}\n  certificate_sha256: [${'ab'.repeat(32)}]\n`,
    );
    await wd.quit();
    await startDesktop();
    const info = await backend();
    if (info.mode !== 'unavailable') throw new Error(`a wrong fingerprint still connects: ${JSON.stringify(info)}`);
    const notice = await onElement('.main .notice.warn', () => wd.exec("return document.querySelector('.main .notice.warn').textContent"));
    figures.wrongFingerprint = notice;
    if (cjk.test(notice) || !notice.includes('certificate_sha256')) throw new Error(`the wrong fingerprint is not said in English with what to check: ${notice}`);
    await click('.sidebar .tabs .tab:nth-child(3)');
    await el('#remote-title + .facts .danger-text');
    const section = await wd.exec("return document.querySelector('#remote-title').parentElement.textContent");
    if (cjk.test(section)) throw new Error(`the settings' remote section says it in Chinese: ${section}`);
    // One notice says it for the whole window, with what to do; no section repeats it in a banner of its own.
    const said = await wd.exec("return [...document.querySelectorAll('.main .notice.warn, .main .error-banner')].map((n) => n.textContent)");
    figures.wrongFingerprintSettings = said;
    if (said.length !== 1 || !/restart this program/.test(said[0])) throw new Error(`the settings say the engine is away ${said.length} times: ${JSON.stringify(said)}`);
    await shot('wrong-fingerprint');
  });

  if (chat.pending() !== 0) throw new Error(`${chat.pending()} scripted replies were never asked for`);
} catch (e) {
  failed = e;
  await shot('failure').catch(() => undefined);
  const page = await wd.exec('return document.body.innerText.slice(0, 3000)').catch(() => '(no page)');
  console.log(`\nFAILED: ${e.message}\n--- page text ---\n${page}\n--- daemon ---\n${daemon?.printed ?? ''}${daemon?.errors() ?? ''}`);
} finally {
  writeFileSync(join(out, 'figures.json'), `${JSON.stringify(figures, null, 2)}\n`);
  await wd.quit().catch(() => undefined);
  driver.kill();
  relay.close();
  if (daemon) await stopDaemon(daemon).catch(() => undefined);
  await chat.stop();
  if (!failed) rmSync(root, { recursive: true, force: true });
}
if (failed) {
  console.log(`homes kept at ${root}`);
  process.exit(1);
}
console.log(`all ${steps.length} steps passed; screenshots in ${out}`);
