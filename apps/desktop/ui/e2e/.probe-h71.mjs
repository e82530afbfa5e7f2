import { launch, prepareHome } from './harness.mjs';
const { home } = await prepareHome({});
const t0 = Date.now();
const { wd, driver } = await launch({ binary: process.argv[2], home, out: '/tmp/h71p/out', shotsDir: '/tmp/h71p/out' });
for (;;) { if (await wd.exec("return document.readyState === 'complete' && !!document.querySelector('.app:not(.starting)')")) break; }
const t1 = Date.now();
console.log('ready after', t1 - t0);
console.log(JSON.stringify(await wd.exec(`
  const nav = performance.getEntriesByType('navigation')[0];
  const res = performance.getEntriesByType('resource').map(r => [r.name.split('/').pop(), Math.round(r.startTime), Math.round(r.responseEnd), r.transferSize]);
  const marks = performance.getEntriesByType('mark').map(m => [m.name, Math.round(m.startTime)]);
  const paint = performance.getEntriesByType('paint').map(m => [m.name, Math.round(m.startTime)]);
  return { timeOrigin: performance.timeOrigin, now: Math.round(performance.now()), nav: nav && { fetchStart: nav.fetchStart, responseEnd: Math.round(nav.responseEnd), domInteractive: Math.round(nav.domInteractive), dcl: Math.round(nav.domContentLoadedEventEnd), load: Math.round(nav.loadEventEnd) }, res, marks, paint };
`)), 'timeOrigin-vs-launch', );
console.log(await wd.execAsync(`const done = arguments[arguments.length-1]; const out = {}; const t = performance.now();
  Promise.all(['desktop_backend_info','desktop_prefs'].map((c) => window.vantro.invoke(c, {}).then(() => out[c] = Math.round(performance.now() - t)))).then(() => window.vantro.invoke('workspace_list', {include_archived: false}).catch(e=>e)).then(() => { out.ws = Math.round(performance.now() - t); done(JSON.stringify(out)); });`));
const origin = await wd.exec('return performance.timeOrigin');
console.log('page timeOrigin after launch start', Math.round(origin - t0));
await wd.quit().catch(() => {}); driver.kill(); process.exit(0);
