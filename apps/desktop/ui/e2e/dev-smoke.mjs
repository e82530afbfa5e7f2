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
  await wd.exec(
    "const obs = new PerformanceObserver((l) => { window.__long = (window.__long || []).concat(l.getEntries().map((e) => e.duration)); }); try { obs.observe({ type: 'longtask', buffered: true }); } catch (e) {} window.__shifts = 0; try { new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__shifts += e.value; }).observe({ type: 'layout-shift', buffered: true }); } catch (e) {}",
  );
  const box = await wd.find('.composer textarea');
  await wd.type(box, 'hello from webdriver');
  await wd.click(await wd.find('.composer button.primary'));
  await wd.waitFor("return !!document.querySelector('.msg.assistant')");
  await wd.waitFor("return !!document.querySelector('.turn-end')", 20000);
  const text = await wd.exec("return document.querySelector('.msg.assistant').textContent");
  if (!text.includes('hello from webdriver')) throw new Error(`unexpected answer: ${text}`);
  const math = await wd.exec("return !!document.querySelector('.msg.assistant .katex')");
  if (!math) throw new Error('math did not render');
  await shot('session-light');
  await wd.exec("document.documentElement.dataset.theme = 'dark'");
  await shot('session-dark');
  const perf = await wd.exec('return { long: window.__long || [], shifts: window.__shifts }');
  console.log(JSON.stringify({ ok: true, longTasks: perf.long, layoutShift: perf.shifts }));
} catch (e) {
  await shot('failure').catch(() => undefined);
  const state = await wd.exec('return document.body.innerText.slice(0, 2000)').catch(() => '');
  console.error(state);
  throw e;
} finally {
  await wd.quit().catch(() => undefined);
}
