// Drives the dev build (mock engine) in a real WebKitGTK page: open a session, send a message,
// watch it stream, and write screenshots of the session view in both themes.
// Usage: node e2e/dev-smoke.mjs <dev-server-url> <webdriver-url> <out-dir>
import { mkdirSync, writeFileSync } from 'node:fs';
import { WebDriver } from './webdriver.mjs';

const [url = 'http://127.0.0.1:1430/', driverUrl = 'http://127.0.0.1:4444', out = 'e2e-out'] = process.argv.slice(2);
mkdirSync(out, { recursive: true });
const wd = new WebDriver(driverUrl);
const shot = async (name) => writeFileSync(`${out}/${name}.png`, Buffer.from(await wd.screenshot(), 'base64'));

try {
  await wd.start({
    'webkitgtk:browserOptions': {
      binary: process.env.MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
      args: ['--automation'],
    },
  });
  await wd.go(url);
  await wd.waitFor("return document.querySelector('.composer textarea') !== null");
  const box = await wd.find('.composer textarea');
  await wd.type(box, 'hello from webdriver');
  await wd.click(await wd.find('.composer button.primary'));
  await wd.waitFor("return !!document.querySelector('.msg.assistant')");
  await wd.waitFor("return !!document.querySelector('.turn-end')", 20000);
  const text = await wd.exec("return document.querySelector('.msg.assistant').textContent");
  if (!text.includes('hello from webdriver')) throw new Error(`unexpected answer: ${text}`);
  const math = await wd.exec("return !!document.querySelector('.msg.assistant .katex')");
  if (!math) throw new Error('math did not render');
  // Each main view in both themes.
  for (const [view, tab] of [['session', 0], ['timeline', 1], ['settings', 2]]) {
    await wd.click(await wd.find(`.tabs button:nth-child(${tab + 1})`));
    await new Promise((r) => setTimeout(r, 500));
    for (const theme of ['light', 'dark']) {
      await wd.exec(`document.documentElement.dataset.theme = '${theme}'`);
      await new Promise((r) => setTimeout(r, 200));
      await shot(`${view}-${theme}`);
    }
  }
  await wd.click(await wd.find('.tabs button:nth-child(1)'));
  await wd.exec("document.documentElement.dataset.theme = 'light'");

  // Stress: about 200 tokens a second for ten seconds. WebKit has no long-task entries, so the gaps
  // between animation frames stand in for them; the streaming row's offset shows whether anything
  // above it moved.
  await wd.exec(`
    window.__gaps = []; window.__moves = 0; let last = performance.now(); let top = null; let row = null;
    const tick = (now) => {
      window.__gaps.push(now - last); last = now;
      const r = document.querySelector('.msg.assistant.streaming');
      if (r && r === row) { if (r.parentElement.offsetTop !== top) window.__moves++; }
      row = r; top = r ? r.parentElement.offsetTop : null;
      if (!window.__stop) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);`);
  await wd.waitFor("return document.querySelector('.composer textarea') !== null");
  await wd.type(await wd.find('.composer textarea'), 'stress');
  await wd.click(await wd.find('.composer button.primary'));
  await wd.waitFor("return !!document.querySelector('.msg.assistant.streaming')", 10000);
  await wd.waitFor("return !document.querySelector('.msg.assistant.streaming')", 60000);
  await wd.exec('window.__stop = true');
  const perf = await wd.exec(
    'const g = window.__gaps.slice(5); return { frames: g.length, maxGap: Math.max(...g), over50: g.filter((x) => x > 50).length, moves: window.__moves }',
  );
  await shot('stress-end');
  console.log(JSON.stringify({ ok: true, ...perf }));
} catch (e) {
  await shot('failure').catch(() => undefined);
  const state = await wd.exec('return document.body.innerText.slice(0, 2000)').catch(() => '');
  console.error(state);
  throw e;
} finally {
  await wd.quit().catch(() => undefined);
}
