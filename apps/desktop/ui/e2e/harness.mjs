// What every end-to-end script shares: a temporary home with a scripted loopback provider, WebKitWebDriver
// driving the real program on it, the helpers that wait for and act on the page, and the pictures of each
// step (`--shots DIR`, else the output folder).
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { WebDriver } from './webdriver.mjs';
import { ChatServer } from './chat-server.mjs';
import { grabArea } from './x-grab.mjs';

export const ENTER = '\uE007';
export const END = '\uE010';
export const BACKSPACE = '\uE003';
export const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// `<vantro-binary> <out-dir> [--shots DIR]`: the pictures go to DIR when given, else to the output folder.
export function parseArgs(argv, usage) {
  const args = [...argv];
  let shotsDir = null;
  const at = args.indexOf('--shots');
  if (at >= 0) {
    shotsDir = args[at + 1];
    args.splice(at, 2);
  }
  const [binary, out = 'e2e-out'] = args;
  if (!binary || (at >= 0 && !shotsDir)) {
    console.error(`usage: ${usage}`);
    process.exit(2);
  }
  return { binary, out, shotsDir: shotsDir ?? out };
}

export const freePort = () =>
  new Promise((resolve, reject) => {
    const probe = createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });

// A fresh home whose configuration names the loopback provider (unless `provider` is false); `files` are
// written beneath it (relative path -> text) before the program starts.
export async function prepareHome({ provider = true, files = {} } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'vantro-e2e-'));
  const folder = join(home, 'project');
  mkdirSync(folder);
  mkdirSync(join(home, 'config'), { recursive: true });
  const chat = new ChatServer();
  const baseUrl = await chat.start();
  if (provider) {
    writeFileSync(
      join(home, 'config', 'models.yaml'),
      `providers:\n  loop:\n    sdk: openai_chat\n    base_url: ${baseUrl}\n    models:\n      m1: {tier: main}\n`,
    );
  }
  // Titles are the user's here: no extra model request names the session.
  writeFileSync(join(home, 'config', 'config.yaml'), 'session:\n  auto_title: {enabled: false}\n');
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(join(home, path, '..'), { recursive: true });
    writeFileSync(join(home, path), text);
  }
  return { home, folder, chat, baseUrl };
}

// Waits until the WebKitWebDriver on `port` answers; `log` gives what it printed, for the failure.
export async function waitForDriver(port, log) {
  const end = Date.now() + 15000;
  for (;;) {
    try {
      await fetch(`http://127.0.0.1:${port}/status`);
      return;
    } catch {
      if (Date.now() > end) throw new Error(`WebKitWebDriver did not start: ${log()}`);
      await pause(100);
    }
  }
}

// Starts WebKitWebDriver and the program on `home`; `env` is added to the program's environment.
export async function launch({ binary, home, out, shotsDir, env = {} }) {
  const driverProgram = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
  rmSync(out, { recursive: true, force: true });
  mkdirSync(out, { recursive: true });
  mkdirSync(shotsDir, { recursive: true });
  const port = await freePort();
  // WebDriver's screenshots wait for a frame that WebKit's older renderer under Xvfb never presents.
  const inherited = { ...process.env };
  delete inherited.WEBKIT_DISABLE_DMABUF_RENDERER;
  const driver = spawn(driverProgram, [`--port=${port}`, '--host=127.0.0.1'], {
    env: {
      ...inherited,
      VANTRO_HOME: home,
      XDG_CONFIG_HOME: join(home, 'xdg'),
      XDG_DATA_HOME: join(home, 'xdg'),
      VANTRO_LOOP_API_KEY: 'loop-key',
      // GTK and WebKit keep process-lifetime allocations the leak checker would report at exit.
      ASAN_OPTIONS: 'detect_leaks=0',
      // Without a session bus GLib forks dbus-launch from the running program; in a sanitized build such a
      // child can stop on an allocator lock another thread held at the fork, and the window never comes.
      DBUS_SESSION_BUS_ADDRESS: 'disabled:',
      ...env,
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverLog = '';
  driver.stderr.on('data', (d) => (driverLog += d));
  const wd = new WebDriver(`http://127.0.0.1:${port}`);
  await waitForDriver(port, () => driverLog);
  await startProgram(wd, binary);
  return { wd, driver, page: pageHelpers(wd, shotsDir) };
}

export async function startProgram(wd, binary) {
  await wd.start({
    'webkitgtk:browserOptions': { binary, args: ['--automation'] },
    // Confirmation dialogs are answered by the steps themselves.
    unhandledPromptBehavior: 'ignore',
  });
  // axe-core takes a while over a long transcript on a loaded machine.
  await wd.cmd('POST', wd.s('/timeouts'), { script: 180000 });
}

// Ends the program and starts it again on the same home, as a person closing and reopening the window.
export async function restartProgram(wd, binary) {
  await wd.quit();
  await startProgram(wd, binary);
}

function pageHelpers(wd, shotsDir) {
  let shots = 0;
  // Without GL WebKit paints only when the page changes, and its screenshot waits for a paint: one that does
  // not answer in time leaves the pictures to the X server for the rest of the run. Only the screenshot
  // waits; every other command still answers meanwhile.
  const SHOT_TIMEOUT_MS = 5000;
  const h = { shotsFromX: false };
  h.picture = async () => {
    if (!h.shotsFromX) {
      try {
        return Buffer.from(await wd.screenshot(SHOT_TIMEOUT_MS), 'base64');
      } catch (e) {
        if (e.name !== 'TimeoutError') throw e;
        h.shotsFromX = true;
        console.log(`(the WebDriver screenshot did not answer in ${SHOT_TIMEOUT_MS} ms: screenshots come from the X server)`);
      }
    }
    // The page's latest change on screen first: two frames later it has been painted.
    await wd.execAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
    return grabArea(await wd.windowRect());
  };
  h.shot = async (name) => writeFileSync(join(shotsDir, `${String(++shots).padStart(2, '0')}-${name}.png`), await h.picture());
  // Waits for `css` and returns the element.
  h.el = async (css, timeoutMs = 15000) => {
    await wd.waitFor('return document.querySelector(arguments[0]) !== null', timeoutMs, [css]);
    return wd.find(css);
  };
  // Preact may put a new node in place between finding and acting: a stale element is found again.
  h.onElement = async (css, act) => {
    for (let attempt = 1; ; attempt++) {
      try {
        return await act(await h.el(css));
      } catch (e) {
        if (attempt >= 3 || !/stale element reference/.test(e.message)) throw e;
        await pause(100);
      }
    }
  };
  h.click = (css) => h.onElement(css, (id) => wd.click(id));
  h.type = (css, text) => h.onElement(css, (id) => wd.type(id, text));
  // Waits until the text of the last element matching `css` contains `text`.
  h.waitText = (css, text, timeoutMs = 15000) =>
    wd.waitFor(
      'const all = document.querySelectorAll(arguments[0]); const last = all[all.length - 1]; return !!last && last.textContent.includes(arguments[1]);',
      timeoutMs,
      [css, text],
    );
  // Waits until some element matching `css` contains `text`.
  h.waitAnyText = (css, text, timeoutMs = 15000) =>
    wd.waitFor(
      'return [...document.querySelectorAll(arguments[0])].some((e) => e.textContent.includes(arguments[1]));',
      timeoutMs,
      [css, text],
    );
  h.count = (css) => wd.exec('return document.querySelectorAll(arguments[0]).length', [css]);
  h.textOf = (css) => wd.exec('return document.querySelector(arguments[0])?.textContent ?? null', [css]);
  h.banners = () => wd.exec("return [...document.querySelectorAll('.error-banner')].map((b) => b.textContent)");
  // The page's ready state and the bridge, after the first load and after a reload.
  h.pageReady = () =>
    wd.waitFor("return document.readyState === 'complete' && typeof window.vantro === 'object' && !!document.querySelector('.app')", 20000);
  // Sets a text field's whole value as typing would leave it.
  h.setValue = (css, value) =>
    wd.exec(
      "const c = document.querySelector(arguments[0]); c.value = arguments[1]; c.dispatchEvent(new Event('input', { bubbles: true }));",
      [css, value],
    );
  return h;
}

// The steps run so far, and a runner that times each one and takes its picture.
export function stepRunner(shot) {
  const steps = [];
  async function step(name, work) {
    const started = Date.now();
    process.stdout.write(`step: ${name} ... `);
    await work();
    steps.push(name);
    console.log(`ok (${Date.now() - started} ms)`);
    await shot(name);
  }
  return { steps, step };
}

// What a failed run shows: its picture, the start of the page's text and how many requests the model saw.
export async function reportFailure(e, { shot, wd, chat }) {
  await shot('failure').catch(() => undefined);
  const state = await wd.exec('return document.body.innerText.slice(0, 3000)').catch(() => '(no page)');
  console.log(`\nFAILED: ${e.message}\n--- page text ---\n${state}\n--- model requests: ${chat.bodies.length}`);
}

// The end of a run: the figures written, the program and the provider stopped, the home removed unless the
// run failed, when the process ends with its status.
export async function finishRun({ failed, figures, page, out, wd, driver, chat, home }) {
  figures.screenshotsFrom = page.shotsFromX ? 'x-server' : 'webdriver';
  writeFileSync(join(out, 'figures.json'), `${JSON.stringify(figures, null, 2)}\n`);
  await wd.quit().catch(() => undefined);
  driver.kill();
  await chat.stop();
  if (!failed) rmSync(home, { recursive: true, force: true });
  if (failed) {
    console.log(`home kept at ${home}`);
    process.exit(1);
  }
}
