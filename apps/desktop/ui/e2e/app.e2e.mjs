// The real program with its real engine, driven through WebKitWebDriver as a person uses it: open a folder by
// typed path, start a session and watch the answer stream in, allow a tool once and see its card, undo the
// turn from the timeline, open settings, rename and delete a session, reload the page. The model provider is
// a scripted loopback server; the program runs on a temporary home. Screenshots go to the output folder, with
// figures.json: timings, frame gaps and the axe-core findings of each main view in both themes.
// Usage: node e2e/app.e2e.mjs <vantro-binary> <out-dir> [--shots DIR]   (under a display: xvfb-run -a)
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { answer, call, tokens } from './chat-server.mjs';
import { axeCheck, paintTimes, startProbes, stopProbes } from './probes.mjs';
import { findStateDb, seedLongSession } from './seed.mjs';
import { BACKSPACE, END, ENTER, finishRun, launch, parseArgs, pause, prepareHome, reportFailure } from './harness.mjs';

const { binary, out, shotsDir } = parseArgs(process.argv.slice(2), 'node e2e/app.e2e.mjs <vantro-binary> <out-dir> [--shots DIR]');
const { home, folder, chat } = await prepareHome();
writeFileSync(join(folder, 'notes.txt'), 'first line\n');
const outside = join(home, 'outside.txt');

const { wd, driver, page } = await launch({ binary, home, out, shotsDir });
const { banners, click, count, el, pageReady, shot, type, waitAnyText, waitText } = page;
const figures = {};

// A command whose records this build cannot read or write yet says so in the page; the step that needs it is
// reported as blocked (and the run as skipped), never as passed.
const UNREADABLE = /this build has no JSON (reader|writer)[^×]*/;
const steps = [];
const blocked = [];
async function step(name, needs, work) {
  const started = Date.now();
  process.stdout.write(`step: ${name} ... `);
  try {
    await work();
  } catch (e) {
    // Only a command this step needs counts; a panel beside it may fail on its own.
    // A reply the build cannot write names no command: it counts for the step that waited on it.
    const reason = (await banners().catch(() => [])).find(
      (b) =>
        UNREADABLE.test(b) &&
        ((needs.includes('reply') && b.includes('for the reply')) ||
          needs.some((command) => b.includes(`command \`${command}\``))),
    );
    if (!reason) throw e;
    blocked.push(name);
    console.log(`BLOCKED: ${reason.replace(/×$/, '')}`);
    await shot(`${name}-blocked`);
    return;
  }
  steps.push(name);
  console.log(`ok (${Date.now() - started} ms)`);
  await shot(name);
}

let failed = null;
try {
  await pageReady();

  await step('open-folder', ['workspace_resolve', 'workspace_list'], async () => {
    await type('.workspaces form input', folder);
    await click('.workspaces form button[type=submit]');
    await waitText('.workspaces .item.selected .name', 'project');
  });

  await step('first-answer-streams', ['session_open', 'session_list', 'session_transcript', 'submit'], async () => {
    chat.push(answer('Hello from the **loop** provider, streamed in pieces.\n\n$$\n\\frac{1}{3} + \\sqrt{2}\n$$'));
    await type('.composer-input', 'hello there');
    // The first math the page shows: what its layout costs the main thread.
    await startProbes(wd);
    await click('.composer button.primary');
    await waitText('.msg.user', 'hello there');
    await el('.msg.assistant');
    await waitText('.msg.assistant', 'streamed in pieces.');
    await el('.turn-end');
    await wd.waitFor("return !!document.querySelector('.msg.assistant .katex-display')", 15000);
    // Its paint comes after it is in the page.
    await pause(500);
    figures.firstAnswer = await stopProbes(wd);
    const bold = await wd.exec("return document.querySelector('.msg.assistant strong')?.textContent ?? null");
    if (bold !== 'loop') throw new Error(`markdown not rendered: ${bold}`);
    // A fraction shows numerator, bar and denominator stacked, each where the page can be seen.
    const frac = await wd.exec(`
      const f = document.querySelector('.msg.assistant .katex-html .mfrac');
      if (!f) return null;
      const rows = [...f.querySelector('.vlist').children];
      // Visible: no ancestor that clips its content cuts the box.
      const seen = (e) => {
        const r = e.getBoundingClientRect();
        let visible = r.height > 0;
        for (let a = e.parentElement; a && visible; a = a.parentElement) {
          if (getComputedStyle(a).overflow === 'visible') continue;
          const c = a.getBoundingClientRect();
          visible = r.top >= c.top - 1 && r.bottom <= c.bottom + 1 && r.left >= c.left - 1 && r.right <= c.right + 1;
        }
        return { top: r.top, bottom: r.bottom, height: r.height, visible };
      };
      return { den: seen(rows[0].querySelector('.mord')), bar: seen(f.querySelector('.frac-line')), num: seen(rows[2].querySelector('.mord')) };`);
    figures.fraction = frac;
    if (!frac) throw new Error('the fraction was not rendered');
    const stacked = frac.num.bottom <= frac.bar.top + 2 && frac.bar.bottom <= frac.den.top + 2 && frac.bar.height > 0;
    if (!stacked || !frac.num.visible || !frac.den.visible) throw new Error(`the fraction is not drawn whole: ${JSON.stringify(frac)}`);
    // The radical sign is drawn as a path, and the TeX source stays with the MathML for assistive tools.
    const math = await wd.exec(`
      const sign = document.querySelector('.msg.assistant .katex-html .sqrt svg path')?.getBoundingClientRect();
      const tex = document.querySelector('.msg.assistant math annotation[encoding="application/x-tex"]')?.textContent ?? null;
      return { sign: sign ? { width: sign.width, height: sign.height } : null, tex };`);
    figures.radical = math;
    if (!math.sign || math.sign.width <= 0 || math.sign.height <= 0) throw new Error(`the radical sign is not drawn: ${JSON.stringify(math)}`);
    if (!math.tex?.includes('\\sqrt{2}')) throw new Error(`the TeX source is not kept with the math: ${JSON.stringify(math)}`);
    await waitText('.sessions .session-row .name', '');
    if ((await count('.sessions .session-row')) !== 1) throw new Error('the new session is not listed');
  });

  await step('tool-allowed-once', ['session_open', 'session_list', 'answer_interaction'], async () => {
    // A write inside the folder goes ahead; one outside it asks first.
    chat.push(call('call_1', 'write_file', { path: join(folder, 'notes.txt'), content: 'second version\n' }));
    chat.push(call('call_2', 'write_file', { path: outside, content: 'written outside\n' }));
    // The engine has the model review the uncertain call first; a blocking review leaves it to the user.
    chat.push(answer(JSON.stringify({ should_block: true, reason: 'it writes outside the project folder' })));
    chat.push(answer('Both files are written.'));
    await type('.composer-input', 'rewrite the notes');
    await click('.composer button.primary');
    await el('.prompt.open', 20000);
    await waitText('.prompt.open', 'it writes outside the project folder');
    await shot('permission-asked');
    await click('.prompt.open .prompt-actions button.primary');
    await waitText('.msg.assistant', 'Both files are written.', 20000);
    await wd.waitFor("return document.querySelectorAll('.turn-end').length >= 2", 20000);
    if ((await count('.prompt.open')) !== 0) throw new Error('the prompt stayed open after the answer');
    if ((await count('.tool-card.status-completed')) !== 2) throw new Error('the two tool cards do not show as completed');
    const diffs = await wd.exec("return [...document.querySelectorAll('.tool-card .card-diff .path')].map((p) => p.textContent)");
    if (!diffs.some((p) => p.endsWith('/project/notes.txt'))) throw new Error(`no diff card for notes.txt: ${diffs}`);
    if (readFileSync(join(folder, 'notes.txt'), 'utf8') !== 'second version\n') throw new Error('notes.txt was not written');
    if (readFileSync(outside, 'utf8') !== 'written outside\n') throw new Error('the allowed write did not happen');
  });

  await step('timeline-undo', ['session_open', 'session_list', 'checkpoint_list', 'undo_state', 'undo'], async () => {
    await click('.tabs button:nth-child(2)');
    await el('.timeline-view');
    await wd.waitFor("return !!document.querySelector('.checkpoints .item')", 15000);
    await wd.waitFor("const b = document.querySelector('.timeline-view .row button'); return !!b && !b.disabled", 15000);
    await click('.timeline-view .row button');
    await wd.waitFor("return !!document.querySelector('.timeline-view .notice.info, .timeline-view .error-banner')", 15000);
    // Each checkpoint's label shows whole, or is cut only at a width that still reads.
    const labels = await wd.exec(
      "return [...document.querySelectorAll('.checkpoints .item .name')].map((n) => ({ text: n.textContent, width: n.clientWidth, whole: n.scrollWidth <= n.clientWidth + 1 }))",
    );
    figures.timelineLabels = labels;
    const cut = labels.filter((l) => !l.whole && l.width < 120);
    if (labels.length === 0 || cut.length > 0) throw new Error(`checkpoint labels cut short: ${JSON.stringify(cut)}`);
    const restored = readFileSync(join(folder, 'notes.txt'), 'utf8');
    if (restored !== 'first line\n') throw new Error(`undo did not restore the file: ${JSON.stringify(restored)}`);
  });

  await step('settings-open', [], async () => {
    await click('.tabs button:nth-child(3)');
    await wd.waitFor("return document.querySelector('.settings-view > p.muted')?.textContent.includes('local')", 15000);
    if ((await count('.settings-view input[name=theme]')) !== 3) throw new Error('the appearance choices are missing');
  });

  await step('settings-providers', ['config_get', 'reply'], async () => {
    await el('.settings-view .providers .provider');
    await waitText('.settings-view .providers', 'loop');
  });

  await step('settings-sections', ['config_update', 'managed_resource_upsert', 'managed_resource_list', 'reply'], async () => {
    await el('#remote-title + .facts dd');
    const mode = await wd.exec("return document.querySelector('#remote-title + .facts dd').textContent");
    if (!mode) throw new Error('where the engine runs is not shown');
    // A configuration section is saved whole and lands in config.yaml.
    await click('.config-details:last-of-type summary');
    await type('#config-limits-max_rounds', `${END}${BACKSPACE.repeat(6)}120`);
    await click('.config-details:last-of-type button[type=submit]');
    await el('.config-details:last-of-type [role=status]');
    const saved = readFileSync(join(home, 'config', 'config.yaml'), 'utf8');
    if (!/max_rounds:\s*120/.test(saved)) throw new Error(`the limits section was not written: ${saved}`);
    // A database connection for this workspace; the engine keeps it and lists it.
    await wd.exec(
      "const s = document.querySelector('.add-resource select'); s.value = 'sqlite'; s.dispatchEvent(new Event('change', { bubbles: true }));",
    );
    await type('.add-resource .field input', 'notes db');
    await type('.add-resource .row .field input', join(folder, 'notes.sqlite'));
    await click('.add-resource button.primary');
    await waitAnyText('.resource .name', 'notes db');
  });

  await step('rename-session', ['session_open', 'session_rename', 'session_list'], async () => {
    await click('.tabs button:nth-child(1)');
    // The row's actions show while it has the focus.
    await click('.sessions .session-row .item');
    await click('.sessions .session-row .actions button:nth-child(1)');
    // WebDriver's clear would leave the field, which ends the edit: erase the old title key by key.
    const old = await wd.exec("return document.querySelector('.sessions .session-row form input').value");
    await type('.sessions .session-row form input', `${END}${BACKSPACE.repeat(old.length)}Renamed by the suite${ENTER}`);
    await waitText('.sessions .session-row .name', 'Renamed by the suite');
    await waitText('.session-head h1', 'Renamed by the suite');
  });

  await step('reload-survives', ['workspace_list', 'session_list', 'session_open', 'session_transcript', 'submit'], async () => {
    await wd.refresh();
    await pageReady();
    await waitText('.workspaces .item.selected .name', 'project');
    await wd.waitFor("return performance.getEntriesByName('vantro:session-view').length > 0", 15000);
    figures.firstPaint = await paintTimes(wd);
    await click('.sessions .session-row .item');
    await waitAnyText('.msg.user', 'hello there');
    if ((await count('.msg.user')) !== 2) throw new Error('the stored transcript does not show the two messages once each');
    chat.push(answer('Still here after the reload.'));
    await type('.composer-input', 'are you still there?');
    await click('.composer button.primary');
    await waitText('.msg.assistant', 'Still here after the reload.');
    await wd.waitFor("return !document.querySelector('.msg.assistant.streaming')", 15000);
  });

  await step('widget-card', ['session_open', 'submit', 'object_read'], async () => {
    // The widget tool is deferred: a model loads it by name first, and calls it in a later round.
    const firstRequest = chat.bodies.length;
    chat.push(call('call_w1', 'load_tool', { names: ['widget'] }));
    chat.push(
      call('call_w2', 'widget', {
        title: 'Counter',
        html: '<p id="count">not run</p><button id="more" type="button">+1</button>',
        css: '#count { font-size: 28px; margin: 0 0 8px; }',
        javascript: "document.getElementById('count').textContent = 'count ' + (40 + 2);",
        height: 200,
      }),
    );
    chat.push(answer('The counter is shown above.'));
    await type('.composer-input', 'show me a counter');
    await click('.composer button.primary');
    await waitText('.msg.assistant', 'The counter is shown above.', 20000);
    const offered = chat.bodies.slice(firstRequest).map((b) => (JSON.parse(b).tools ?? []).map((t) => t.function?.name));
    if (offered.length !== 3 || offered[0].includes('widget') || !offered[0].includes('load_tool') || !offered[1].includes('widget')) {
      throw new Error(`the widget tool was not offered only once loaded: ${JSON.stringify(offered.map((o) => o.filter((n) => /widget|load_tool/.test(n))))}`);
    }
    if ((await count('.tool-card.status-completed .card-widget')) !== 1) throw new Error('the widget card does not show as completed');
    // Inside the sandboxed frame: the markup rendered, the script ran, and nothing of the app's page is reachable.
    await wd.frame(await el('.card-widget iframe'));
    let inside;
    try {
      await wd.waitFor("return document.getElementById('count')?.textContent === 'count 42'", 15000);
      inside = await wd.exec(`
        let parentPage = 'reachable';
        try { void window.parent.document.body; } catch { parentPage = 'blocked'; }
        return { origin: window.origin, parentPage, bridge: typeof window.vantro, height: document.documentElement.clientHeight };`);
    } finally {
      await wd.parentFrame();
    }
    figures.widget = inside;
    if (inside.parentPage !== 'blocked' || inside.bridge !== 'undefined' || inside.origin !== 'null') {
      throw new Error(`the widget frame is not kept apart: ${JSON.stringify(inside)}`);
    }
  });

  await step('delete-session', ['session_open', 'session_delete', 'session_list'], async () => {
    await click('.sessions .session-row .item');
    await click('.sessions .session-row .actions button:nth-child(3)');
    // The page's own question, not the web view's dialog.
    await el('.dialog');
    if (!(await wd.exec("return document.querySelector('.dialog').textContent")).length) throw new Error('no confirmation was asked');
    await shot('delete-session-question');
    await click('.dialog button.danger');
    await wd.waitFor("return document.querySelectorAll('.sessions .session-row').length === 0", 15000);
  });

  await step('long-session', ['session_open', 'session_transcript', 'submit'], async () => {
    chat.push(answer('A short answer to copy.'));
    await type('.composer-input', 'long session seed');
    await click('.composer button.primary');
    await waitText('.msg.assistant', 'A short answer to copy.');
    await wd.waitFor("return !document.querySelector('.msg.assistant.streaming') && !!document.querySelector('.turn-end')", 15000);
    const seeded = seedLongSession(findStateDb(home), 'long session seed', 10000);
    figures.longSession = { entries: seeded.entries, entriesPerTurn: seeded.perTurn };
    // Open it afresh: the page reads its newest turns only and renders the rows near the viewport.
    await click('.sessions .row button.small');
    await el('.session-view .empty');
    const openMs = await wd.execAsync(`
      const done = arguments[arguments.length - 1];
      const t0 = performance.now();
      document.querySelector('.sessions .session-row .item').click();
      const poll = () => document.querySelector('.load-older') && document.querySelectorAll('.vrow').length > 0
        ? requestAnimationFrame(() => done(performance.now() - t0)) : setTimeout(poll, 5);
      poll();`);
    const shown = await wd.exec("return { rows: document.querySelectorAll('.vrow').length, turnEnds: document.querySelectorAll('.turn-end').length }");
    figures.longSession.openMs = openMs;
    figures.longSession.rowsRenderedAtOpen = shown.rows;
    if (shown.rows === 0 || shown.rows >= 200) throw new Error(`the list renders ${shown.rows} rows of ${seeded.entries} entries`);
    // Earlier turns page in as the user asks, and scrolling keeps only a window of rows in the page.
    await startProbes(wd);
    for (let i = 0; i < 10; i++) {
      await wd.exec(`
        const list = document.querySelector('.virtual-list');
        list.scrollTop = 0;
        list.dispatchEvent(new Event('scroll'));
        document.querySelector('.load-older')?.click();`);
      await pause(150);
    }
    for (let i = 0; i <= 20; i++) {
      await wd.exec("const l = document.querySelector('.virtual-list'); l.scrollTop = l.scrollHeight * arguments[0]; l.dispatchEvent(new Event('scroll'));", [i / 20]);
      await pause(50);
    }
    const scroll = await stopProbes(wd);
    const after = await wd.exec(
      "return { rows: document.querySelectorAll('.vrow').length, height: document.querySelector('.virtual-list').scrollHeight, older: !!document.querySelector('.load-older') }",
    );
    figures.longSession.scroll = { ...scroll, rowsRendered: after.rows, listHeightPx: after.height, olderLeft: after.older };
    if (after.rows >= 200) throw new Error(`scrolling rendered ${after.rows} rows at once`);
    if (!after.older) throw new Error('every entry was loaded');
  });

  await step('stream-200-tokens-per-second', ['submit'], async () => {
    // The same probes on the idle page first: the frame rate this machine gives at all.
    await startProbes(wd);
    await pause(2000);
    figures.idle = await stopProbes(wd);
    const count = 2000;
    chat.push(tokens(count), { gapMs: 1000 / 200 });
    await type('.composer-input', 'stream a long answer');
    await click('.composer button.primary');
    await el('.msg.assistant.streaming', 20000);
    await wd.exec("const c = document.querySelector('.composer-input'); c.value = ''; c.dispatchEvent(new Event('input', { bubbles: true }));");
    await startProbes(wd);
    const started = Date.now();
    let typed = 0;
    let seen = 0;
    while (await wd.exec("return !!document.querySelector('.msg.assistant.streaming')")) {
      seen = await wd.exec("return document.querySelector('.msg.assistant.streaming')?.textContent.length ?? 0");
      await type('.composer-input', 'x');
      typed++;
      await pause(250);
      if (Date.now() - started > 180000) throw new Error('the answer never finished streaming');
    }
    const seconds = (Date.now() - started) / 1000;
    console.log(`streamed for ${seconds} s, ${seen} characters shown at the last look`);
    figures.streaming = { tokens: count, seconds, tokensPerSecond: count / seconds, keysTyped: typed, ...(await stopProbes(wd)) };
    await waitText('.msg.assistant', `word${count - 1}`);
    const kept = await wd.exec("return document.querySelector('.composer-input').value");
    if (kept.length !== typed) throw new Error(`the composer kept ${kept.length} of ${typed} keys typed while streaming`);
    await wd.exec("const c = document.querySelector('.composer-input'); c.value = ''; c.dispatchEvent(new Event('input', { bubbles: true }));");
  });

  // The main views in both themes, the theme chosen in settings as a person would, each checked by axe-core.
  figures.axe = {};
  for (const [index, theme] of [[0, 'light'], [1, 'dark']]) {
    await click('.tabs button:nth-child(3)');
    const radios = await wd.findAll('.settings-view input[name=theme]');
    await wd.click(radios[index]);
    await wd.waitFor('return document.documentElement.dataset.theme === arguments[0]', 5000, [theme]);
    await shot(`settings-${theme}`);
    figures.axe[`settings-${theme}`] = await axeCheck(wd);
    for (const [tab, view] of [[1, 'session'], [2, 'timeline']]) {
      await click(`.tabs button:nth-child(${tab})`);
      await pause(300);
      await shot(`${view}-${theme}`);
      figures.axe[`${view}-${theme}`] = await axeCheck(wd);
    }
  }

  const serious = Object.entries(figures.axe).flatMap(([view, found]) =>
    found.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => `${view}: ${v.id} (${v.nodes.map((n) => n.target).join(', ')})`),
  );
  if (serious.length > 0) throw new Error(`serious accessibility violations: ${serious.join(' | ')}`);
  const left = (await banners()).filter((b) => !UNREADABLE.test(b));
  if (left.length > 0) throw new Error(`error banners left on screen: ${left.join(' | ')}`);
  if (chat.pending() !== 0) throw new Error(`${chat.pending()} scripted replies were never asked for`);
} catch (e) {
  failed = e;
  await reportFailure(e, { shot, wd, chat });
} finally {
  await finishRun({ failed, figures, page, out, wd, driver, chat, home });
}
if (blocked.length > 0) {
  console.log(`${steps.length} steps passed, ${blocked.length} blocked (${blocked.join(', ')}); screenshots in ${shotsDir}`);
  process.exit(77);
}
console.log(`all ${steps.length} steps passed; screenshots in ${shotsDir}`);
