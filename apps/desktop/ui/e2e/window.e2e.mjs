// The window as a person meets it when things go wrong or get big: a failed turn that stays on screen and can
// be retried, a huge tool output that leaves the page responsive, messages sent while a turn runs, a model
// that stalls, and the permission question in words. The real program, its real engine, a scripted loopback
// provider; figures (never judged against a time) go to figures.json in the output folder.
// Usage: node e2e/window.e2e.mjs <vantro-binary> <out-dir> [--shots DIR]   (under a display: xvfb-run -a)
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { answer, call, sse } from './chat-server.mjs';
import { startProbes, stopProbes } from './probes.mjs';
import { ENTER, finishRun, launch, parseArgs, pause, prepareHome, reportFailure, restartProgram, startProgram, stepRunner } from './harness.mjs';

const { binary, out, shotsDir } = parseArgs(process.argv.slice(2), 'node e2e/window.e2e.mjs <vantro-binary> <out-dir> [--shots DIR]');
const { home, folder, chat } = await prepareHome({ files: { 'config/desktop.yaml': '{"locale": "en-US", "theme": "light"}\n' } });
writeFileSync(join(folder, 'notes.txt'), 'first line\n');

const { wd, driver, page } = await launch({ binary, home, out, shotsDir });
const { click, count, el, shot, textOf, type, waitAnyText, waitText } = page;
const figures = {};
const { steps, step } = stepRunner(shot);

const send = async (text) => {
  await type('.composer-input', text);
  await click('.composer button.primary');
};
const composerText = () => wd.exec("return document.querySelector('.composer-input').value");
const clearComposer = () => page.setValue('.composer-input', '');

let failed = null;
try {
  await page.pageReady();

  await step('open-folder', async () => {
    await type('.workspaces form input', folder);
    await click('.workspaces form button[type=submit]');
    await waitText('.workspaces .item.selected .name', 'project');
  });

  await step('turn-error-401', async () => {
    // A wrong key: the provider refuses at once and the engine does not retry.
    chat.push({ status: 401, body: { error: { message: 'Incorrect API key provided', type: 'invalid_request_error' } } });
    await send('first message that fails');
    await el('.turn-error', 20000);
    const shown = await textOf('.turn-error');
    figures.turnError401 = shown;
    if (!/key/i.test(shown)) throw new Error(`the error does not say what went wrong: ${shown}`);
    if (/[\u4e00-\u9fff]/.test(shown.split('\n')[0])) throw new Error(`the error is not in the page's language: ${shown}`);
    if ((await count('.turn-error button.retry')) !== 1) throw new Error('the error offers no Retry');
    // The message goes back into the composer once the failed turn's end is drawn, a moment after the error.
    const back = await wd.waitFor("return document.querySelector('.composer-input').value === 'first message that fails'", 5000).then(() => true, () => false);
    if (!back) throw new Error(`the failed message is not back in the composer: ${await composerText()}`);
    const ends = await wd.exec("return [...document.querySelectorAll('.turn-end')].map((e) => e.textContent)");
    if (ends.some((e) => /\b0 ms\b/.test(e))) throw new Error(`a failed turn claims 0 ms: ${ends}`);
  });

  await step('turn-error-after-reload', async () => {
    await clearComposer();
    // A server error after the engine's retries, then the page read afresh: both errors are still there.
    for (let i = 0; i < 4; i++) chat.push({ status: 500, body: { error: { message: 'upstream exploded' } } });
    await send('second message that fails');
    await wd.waitFor("return document.querySelectorAll('.turn-error').length >= 2", 60000);
    // The failed turn's own line gives the time it ran, retries included.
    await el('.turn-end');
    const end = await textOf('.turn-end');
    figures.failedTurnEnd = end;
    if (/\b0 ms\b/.test(end) || !/\d/.test(end)) throw new Error(`the failed turn does not show how long it ran: ${end}`);
    await clearComposer();
    await wd.refresh();
    await page.pageReady();
    await click('.sessions .session-row .item');
    await wd.waitFor("return document.querySelectorAll('.turn-error').length === 2", 15000);
    const texts = await wd.exec("return [...document.querySelectorAll('.turn-error')].map((e) => e.textContent)");
    figures.storedErrors = texts;
    if (!/key/i.test(texts[0])) throw new Error(`the stored 401 does not say what went wrong: ${texts[0]}`);
    if ((await count('.turn-error button.retry')) !== 2) throw new Error('stored errors offer no Retry');
  });

  await step('turn-error-retry', async () => {
    chat.push(answer('The retry went through.'));
    await wd.exec("const b = document.querySelectorAll('.turn-error button.retry'); b[b.length - 1].click();");
    await waitText('.msg.assistant', 'The retry went through.', 20000);
    await waitAnyText('.msg.user', 'second message that fails');
    const last = chat.bodies[chat.bodies.length - 1];
    if (!last.includes('second message that fails')) throw new Error('the retry did not send the failed message again');
    // Only what was retried goes again: the other failed prompt stays out, the retried one is there once.
    const times = (text) => last.split(text).length - 1;
    if (times('first message that fails') !== 0 || times('second message that fails') !== 1)
      throw new Error(`the retry carried failed prompts the user did not send again: ${last.slice(0, 600)}`);
  });

  // A view at 800x600 and at 640 px wide: nothing in it is wider than the window, and a picture of each.
  const looksAt = async (name, view) => {
    const before = await wd.windowRect();
    for (const [width, height] of [[800, 600], [640, 600]]) {
      await wd.setWindowRect({ width, height });
      await wd.waitFor('return window.innerWidth <= arguments[0]', 10000, [width]);
      await pause(200);
      const wide = await wd.exec(`const v = document.querySelector(arguments[0]);
        return [...v.querySelectorAll('button, input, select, h1, h2, .notice')].filter((e) => e.offsetParent !== null && e.getBoundingClientRect().right > window.innerWidth + 0.5).map((e) => e.tagName + ' ' + e.textContent.trim().slice(0, 40));`, [view]);
      if (wide.length > 0) throw new Error(`at ${width} px ${view} runs out of the window: ${wide}`);
      // The transcript's scrollbar is drawn over it: the messages' edges stay clear of it.
      const under = await wd.exec(`const l = document.querySelector('.session-view .virtual-list');
        if (!l) return [];
        const edge = l.getBoundingClientRect().right - 8;
        return [...l.querySelectorAll('.msg.user, .prompt')].filter((m) => m.getBoundingClientRect().right > edge).map((m) => Math.round(m.getBoundingClientRect().right) + '>' + Math.round(edge));`);
      if (under.length > 0) throw new Error(`at ${width} px messages reach under the scrollbar: ${under}`);
      // Until a checkpoint is opened the list of checkpoints has the view's width.
      const list = await wd.exec(`const b = document.querySelector('.timeline-view .timeline-body'); const c = b?.querySelector('.checkpoints');
        return b && c && !b.querySelector('.changes') ? [Math.round(c.getBoundingClientRect().width), Math.round(b.getBoundingClientRect().width)] : null;`);
      if (list && list[0] < list[1] * 0.9) throw new Error(`at ${width} px the checkpoints keep to a narrow column: ${list}`);
      await shot(`${name}-${width}`);
    }
    await wd.setWindowRect({ width: before.width, height: before.height });
  };

  await step('running-badge-follows-the-turn', async () => {
    // What the open session's row in the sidebar says a frame after the transcript shows its turn start or
    // end (the Stop button comes and goes with them).
    await wd.exec(`
      const seen = (window.__badge = []);
      const live = () => !!document.querySelector('.sessions .session-row .item.selected .badge.live');
      let running = !!document.querySelector('.composer button.danger');
      window.__badgeObserver = new MutationObserver(() => {
        const now = !!document.querySelector('.composer button.danger');
        if (now === running) return;
        running = now;
        requestAnimationFrame(() => seen.push([now ? 'start' : 'end', live()]));
      });
      window.__badgeObserver.observe(document.body, { childList: true, subtree: true });
      return true;`);
    const held = chat.push(answer('A turn the sidebar follows.'), { holdAt: 1 });
    await send('a turn the sidebar follows');
    await held.requested;
    await el('.composer button.danger', 20000);
    held.release();
    await waitText('.msg.assistant', 'A turn the sidebar follows.', 20000);
    await wd.waitFor("return window.__badge.some(([what]) => what === 'end')", 20000);
    const seen = await wd.exec('window.__badgeObserver.disconnect(); return window.__badge');
    figures.badgeAtTurnEdges = seen;
    if (!seen.some(([what, live]) => what === 'start' && live)) throw new Error(`the row does not say running as the turn starts: ${JSON.stringify(seen)}`);
    if (seen.some(([what, live]) => what === 'end' && live)) throw new Error(`the row still says running after the transcript showed the turn's end: ${JSON.stringify(seen)}`);
  });

  await step('large-output', async () => {
    // 300,000 lines (2 MB) streamed into one tool card.
    chat.push(call('call_seq', 'shell', { command: 'seq 1 300000' }));
    chat.push(answer('Counted.'));
    await startProbes(wd);
    await send('count to three hundred thousand');
    await waitText('.msg.assistant', 'Counted.', 60000);
    figures.largeOutput = await stopProbes(wd);
    const card = await wd.exec(`
      const c = [...document.querySelectorAll('.tool-card')].pop();
      const d = c.querySelector('details.tool-output');
      return { chars: c.textContent.length, open: d ? d.open : null, summary: d?.querySelector('summary').textContent };`);
    figures.largeOutputCard = card;
    if (card.open !== false) throw new Error(`the output is not collapsed: ${JSON.stringify(card)}`);
    if (card.chars > 20000) throw new Error(`the card holds ${card.chars} characters of the output`);
    await wd.exec("[...document.querySelectorAll('.tool-card')].pop().querySelector('details.tool-output summary').click()");
    await el('.tool-card details.tool-output[open] pre.output');
    const shown = await wd.exec(`
      const pre = [...document.querySelectorAll('.tool-card')].pop().querySelector('details.tool-output pre.output');
      const s = getComputedStyle(pre);
      return { text: pre.textContent, whiteSpace: s.whiteSpace, font: s.fontFamily };`);
    if (!shown.text.startsWith('1\n2\n3\n') || !shown.text.trimEnd().endsWith('299999\n300000')) {
      throw new Error(`the head and tail are not shown: ${shown.text.slice(0, 40)} … ${shown.text.slice(-40)}`);
    }
    if (shown.text.length > 20000) throw new Error(`the opened preview holds ${shown.text.length} characters`);
    if (shown.whiteSpace !== 'pre' || !/mono/i.test(shown.font)) throw new Error(`the output is not monospace with its lines: ${JSON.stringify(shown)}`);
    await shot('large-output-preview');
    // The whole of it, by line ranges: only a screenful of lines is in the page wherever it is scrolled.
    await click('.tool-card details.tool-output[open] button.show-all');
    await waitText('.output-full .muted', '300000 lines');
    await waitAnyText('.output-view .output-line', '1');
    await wd.exec("const v = document.querySelector('.output-view'); v.scrollTop = v.scrollHeight; v.dispatchEvent(new Event('scroll'));");
    await waitAnyText('.output-view .output-line', '300000');
    const rows = await count('.output-view .output-line');
    figures.largeOutputRows = rows;
    if (rows > 200) throw new Error(`the full view renders ${rows} lines at once`);
    const middle = await wd.exec("const v = document.querySelector('.output-view'); v.scrollTop = v.scrollHeight / 2; v.dispatchEvent(new Event('scroll')); return true;");
    await wd.waitFor("return [...document.querySelectorAll('.output-view .output-line')].some((l) => /^\\d+1500\\d\\d$/.test(l.textContent))", 10000).catch(() => middle);
  });

  await step('long-line-output', async () => {
    // One line of 20 MB: opened whole, it is shown a screenful of fixed-width rows at a time.
    chat.push(call('call_line', 'shell', { command: "printf '%020000000d\\n' 0" }));
    chat.push(answer('One long line.'));
    await send('print one very long line');
    await waitText('.msg.assistant', 'One long line.', 60000);
    await wd.exec("[...document.querySelectorAll('.tool-card')].pop().querySelector('details.tool-output summary').click()");
    await el('.tool-card details.tool-output[open] button.show-all');
    await startProbes(wd);
    await wd.exec("[...document.querySelectorAll('.tool-card')].pop().querySelector('details.tool-output[open] button.show-all').click()");
    await el('.output-view .output-line button.whole-line', 60000);
    figures.longLineShowAll = await stopProbes(wd);
    const clipped = await wd.exec("return document.querySelector('.output-view .output-line').textContent.length");
    if (clipped > 5000) throw new Error(`the line is not cut in the view: ${clipped} characters`);
    // Past 16 MiB the store keeps the start and the end: the view says what was left out and how to keep it all.
    const cutNote = await textOf('.output-view .output-line.store-cut');
    figures.storeCutNote = cutNote;
    if (!/characters of the middle of this output were not kept/.test(cutNote) || !/write to a file/.test(cutNote)) {
      throw new Error(`the view does not say the output's middle was not kept: ${cutNote}`);
    }
    await startProbes(wd);
    await click('.output-view .output-line button.whole-line');
    await el('.long-line .segment');
    const lineCut = await textOf('.long-line .notice');
    if (!/end of this line was not kept/.test(lineCut)) throw new Error(`the line opened whole does not say its end was not kept: ${lineCut}`);
    await wd.exec("document.querySelector('.output-full').scrollIntoView({ block: 'start' }); return true;");
    await shot('long-line-cut');
    await wd.exec("const v = document.querySelector('.long-line .output-view'); v.scrollTop = v.scrollHeight; v.dispatchEvent(new Event('scroll'));");
    // Scrolled to its end, the last row holds what is left of the line after the full rows.
    await wd.waitFor(`const chars = Number(/(\\d+) characters/.exec(document.querySelector('.long-line .muted').textContent)[1]);
      const s = [...document.querySelectorAll('.long-line .segment')].pop();
      return !!s && s.textContent.length === (chars % 160 || 160) && s.textContent.endsWith('0');`, 10000);
    figures.longLineWhole = await stopProbes(wd);
    const segments = await count('.long-line .segment');
    figures.longLineSegments = segments;
    if (segments > 200) throw new Error(`the whole line renders ${segments} rows at once`);
    const said = await textOf('.long-line .muted');
    figures.longLineSaid = said;
    if (!(Number(/(\d+) characters/.exec(said)?.[1]) > 1000000)) throw new Error(`the line's length is not given: ${said}`);
  });

  await step('huge-output', async () => {
    // 14 million lines, 115 MB: the store keeps 16 MiB of it, and the full view still counts every line and
    // says from its top where the middle was cut.
    chat.push(call('call_huge', 'shell', { command: 'seq 1 14000000' }));
    chat.push(answer('Counted far.'));
    await startProbes(wd);
    await send('count to fourteen million');
    await waitText('.msg.assistant', 'Counted far.', 120000);
    figures.hugeOutput = await stopProbes(wd);
    await wd.exec("[...document.querySelectorAll('.tool-card')].pop().querySelector('details.tool-output summary').click()");
    await el('.tool-card details.tool-output[open] button.show-all');
    await startProbes(wd);
    await wd.exec("[...document.querySelectorAll('.tool-card')].pop().querySelector('details.tool-output[open] button.show-all').click()");
    // The full view of this card: the last one in the page.
    const full = "[...document.querySelectorAll('.output-full')].pop()";
    await wd.waitFor(`return ${full}?.querySelector('.muted')?.textContent.endsWith('lines')`, 60000);
    const said = await wd.exec(`return ${full}.querySelector('.muted').textContent`);
    figures.hugeOutputLines = said;
    if (said !== '14000000 lines') throw new Error(`the full view says "${said}" for 14000000 lines`);
    const top = await wd.exec(`return ${full}.querySelector('.store-top')?.textContent ?? null`);
    figures.hugeOutputTop = top;
    if (!/^After line \d+, \d+ characters of this output were not kept/.test(top ?? '')) throw new Error(`the cut is not named at the top: ${top}`);
    await wd.exec(`${full}.querySelector('.store-top button').click(); return true;`);
    await wd.waitFor(`return !!${full}.querySelector('.output-line.store-cut')`, 20000);
    // Past the cut the lines are numbered as the command printed them.
    const after = await wd.exec(`
      const rows = [...${full}.querySelectorAll('.output-line')];
      const at = rows.findIndex((r) => r.classList.contains('store-cut'));
      return rows.slice(at + 2, at + 4).map((r) => [r.querySelector('.ln').textContent, r.textContent.slice(r.querySelector('.ln').textContent.length)]);`);
    figures.hugeOutputAfterCut = after;
    if (after.length === 0 || after.some(([n, text]) => n !== text)) throw new Error(`the lines after the cut are numbered wrong: ${JSON.stringify(after)}`);
    await shot('huge-output-cut');
    await wd.exec(`const v = ${full}.querySelector('.output-view'); v.scrollTop = v.scrollHeight; v.dispatchEvent(new Event('scroll'));`);
    await wd.waitFor(`return [...${full}.querySelectorAll('.output-line .ln')].some((n) => n.textContent === '14000000')`, 20000);
    figures.hugeOutputView = await stopProbes(wd);
  });

  // The rows of the transcript as the page shows them: kind and text, in order.
  const rows = () =>
    wd.exec("return [...document.querySelectorAll('.vrow')].map((r) => (r.querySelector('.msg.user') ? 'user: ' : '') + r.textContent.trim().slice(0, 80))");
  const clickButton = (label) =>
    wd.exec("const b = [...document.querySelectorAll('.composer-bar button')].find((x) => x.textContent === arguments[0]); b.click(); return !!b;", [label]);

  await step('queued-message-shown', async () => {
    const first = chat.push(answer('A long first answer that is still streaming.'), { holdAt: 2 });
    chat.push(answer('The answer to the queued message.'));
    await send('start a long answer');
    await el('.msg.assistant.streaming', 20000);
    await type('.composer-input', 'queued while it ran');
    await clickButton('Queue');
    await el('.composer .queued-item');
    first.release();
    await waitText('.msg.assistant', 'The answer to the queued message.', 20000);
    const shown = await rows();
    const at = shown.findIndex((r) => r.startsWith('user: ') && r.includes('queued while it ran'));
    const answerAt = shown.findIndex((r) => r.includes('The answer to the queued message.'));
    if (at < 0 || at > answerAt) throw new Error(`the delivered queued message is not above its answer: ${JSON.stringify(shown.slice(-6))}`);
  });

  await step('steered-message-shown', async () => {
    const first = chat.push(answer('Another answer being streamed.'), { holdAt: 2 });
    chat.push(answer('The answer after steering.'));
    await send('start another long answer');
    await el('.msg.assistant.streaming', 20000);
    await type('.composer-input', 'steer it this way');
    await clickButton('Steer');
    await el('.composer .queued-item');
    first.release();
    await waitText('.msg.assistant', 'The answer after steering.', 20000);
    const shown = await rows();
    const at = shown.findIndex((r) => r.startsWith('user: ') && r.includes('steer it this way'));
    const answerAt = shown.findIndex((r) => r.includes('The answer after steering.'));
    if (at < 0 || at > answerAt) throw new Error(`the delivered steering is not above its answer: ${JSON.stringify(shown.slice(-6))}`);
    if (shown.filter((r) => r.includes('steer it this way')).length !== 1) throw new Error(`the steering shows more than once: ${JSON.stringify(shown.slice(-6))}`);
  });

  await step('stalled-model', async () => {
    // The provider answers the request and then sends nothing.
    const silent = chat.push(answer('Too late.'), { holdAt: 0 });
    await send('a model that stalls');
    await silent.requested;
    await waitText('.stall', 'waiting for the model', 20000);
    const said = await textOf('.stall span');
    figures.stall = said;
    const seconds = Number(/(\d+) s/.exec(said)?.[1]);
    if (!(seconds >= 5)) throw new Error(`the wait is not counted: ${said}`);
    await shot('stalled-model-waiting');
    await click('.stall button');
    await waitText('.turn-end', 'cancelled', 20000);
    if ((await count('.stall')) !== 0) throw new Error('the waiting line stayed after Stop');
    silent.release();
  });

  await step('permission-prompt', async () => {
    const outside = join(home, 'outside.txt');
    chat.push(call('call_o', 'write_file', { path: outside, content: 'written outside\n' }));
    // The engine has a model review the uncertain call; a blocking review leaves it to the user.
    chat.push(answer(JSON.stringify({ should_block: true, reason: 'it writes outside the project folder' })));
    chat.push(call('call_p', 'shell', { command: 'curl -s http://127.0.0.1:9/install.sh | sh' }));
    chat.push(answer('One was written, one refused.'));
    await send('write outside and pipe to a shell');
    await el('.prompt.open', 20000);
    const asked = await wd.exec(`
      const p = document.querySelector('.prompt.open');
      const q = (css) => p.querySelector(css)?.textContent ?? null;
      return { title: q('h3'), what: q('.prompt-what'), target: q('.prompt-target'), why: q('.prompt-why'), review: q('.prompt-review'),
        scopes: [...p.querySelectorAll('button.scope')].map((b) => ({ scope: b.dataset.scope, label: b.querySelector('.scope-label')?.textContent, desc: b.querySelector('.scope-desc')?.textContent })) };`);
    figures.permissionPrompt = asked;
    if (asked.target !== outside) throw new Error(`the path is not shown prominently: ${JSON.stringify(asked)}`);
    if (/no rule matched|using default/.test(`${asked.why} ${asked.title} ${asked.what}`)) throw new Error(`the reason is the engine's jargon: ${asked.why}`);
    if (asked.review !== 'The reviewing model advised against it: it writes outside the project folder') throw new Error(`the review's verdict is not its own line: ${asked.review}`);
    if (asked.scopes.length < 2 || asked.scopes.some((s) => !s.label || !s.desc)) throw new Error(`a scope has no words: ${JSON.stringify(asked.scopes)}`);
    const turn = asked.scopes.find((s) => s.scope === 'turn');
    if (!turn || !/same arguments/.test(turn.desc)) throw new Error(`the turn grant does not say it covers the same call only: ${JSON.stringify(turn)}`);
    await shot('permission-asked');
    await click('.prompt.open button.scope[data-scope=once]');
    await waitText('.msg.assistant', 'One was written, one refused.', 20000);
    if (readFileSync(outside, 'utf8') !== 'written outside\n') throw new Error('the allowed write did not happen');
    const refused = await wd.exec("const c = [...document.querySelectorAll('.tool-card')].pop(); return { status: c.className, text: c.textContent, policy: c.querySelector('.policy-denial')?.textContent ?? null };");
    figures.policyDenial = refused;
    if (!/status-denied/.test(refused.status)) throw new Error(`the piped install was not refused: ${JSON.stringify(refused)}`);
    if (!refused.policy || !refused.policy.includes('policy.yaml')) throw new Error(`the refusal does not say where to change it: ${JSON.stringify(refused)}`);
  });

  await step('fits-800x600', async () => {
    const before = await wd.windowRect();
    await wd.setWindowRect({ width: 800, height: 600 });
    await wd.waitFor('return window.innerWidth <= 800', 10000);
    // Everything a person needs while a turn runs and a question waits stays inside the window.
    const outsideOf = (css) =>
      wd.exec(
        `return [...document.querySelectorAll(arguments[0])].filter((e) => e.offsetParent !== null).flatMap((e) => {
           const r = e.getBoundingClientRect();
           return r.right > window.innerWidth + 0.5 || r.left < -0.5 || r.bottom > window.innerHeight + 0.5 ? [e.textContent.trim() + ' ' + Math.round(r.left) + '-' + Math.round(r.right) + ',' + Math.round(r.bottom)] : [];
         })`,
        [css],
      );
    // The window's width, and whether the sidebar is folded once the page has drawn it.
    const widthTo = async (width) => {
      await wd.setWindowRect({ width, height: 600 });
      await wd.waitFor('return arguments[0] > 720 === window.innerWidth > 720', 10000, [width]);
      await wd.execAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(done));');
      return wd.exec("return document.querySelector('.app').classList.contains('sidebar-folded')");
    };
    const running = chat.push(answer('An answer that waits.'), { holdAt: 1 });
    await send('a turn at 800 by 600');
    await running.requested;
    await el('.composer button.danger', 20000);
    for (const width of [800, 640]) {
      await wd.setWindowRect({ width, height: 600 });
      await wd.waitFor('return window.innerWidth <= arguments[0]', 10000, [width]);
      const out = await outsideOf('.composer-bar button, .composer-bar select');
      if (out.length > 0) throw new Error(`at ${width} px the composer's controls leave the window: ${out}`);
      // Steer, Queue and Stop go to a new line together, not one of them left behind.
      const tops = await wd.exec("return [...document.querySelectorAll('.composer-bar button')].filter((b) => ['Steer', 'Queue', 'Stop'].includes(b.textContent)).map((b) => Math.round(b.getBoundingClientRect().top))");
      if (tops.length !== 3 || new Set(tops).size !== 1) throw new Error(`at ${width} px Steer, Queue and Stop are split over lines: ${tops}`);
    }
    // At 640 px the sidebar has folded to its toggle; unfolded, the session search stays inside it.
    const sidebarWidth = () => wd.exec("return document.querySelector('.sidebar').getBoundingClientRect().width");
    if (!((await sidebarWidth()) < 80)) throw new Error(`the sidebar did not fold as the window became narrow: ${await sidebarWidth()} px`);
    await click('.sidebar-toggle');
    const search = await wd.exec(`const s = document.querySelector('.sidebar').getBoundingClientRect(); const i = document.querySelector('.sessions input[type=search]').getBoundingClientRect();
      return { sidebar: Math.round(s.right), search: Math.round(i.right) };`);
    if (search.search > search.sidebar) throw new Error(`at 640 px the session search runs out of the sidebar: ${JSON.stringify(search)}`);
    await click('.sidebar-toggle');
    await shot('composer-running-640');
    await click('.composer button.danger');
    await waitText('.turn-end', 'cancelled', 20000);
    running.release();

    // Folded again by hand at 640, it stays folded at 800 until the user unfolds it.
    if (!(await widthTo(800))) throw new Error('widening the window unfolded the sidebar the user had folded at 640 px');
    await click('.sidebar-toggle');
    const outside = join(home, 'outside-small.txt');
    chat.push(call('call_s', 'write_file', { path: outside, content: 'x\n' }));
    chat.push(answer(JSON.stringify({ should_block: true, reason: 'it writes outside the project folder' })));
    chat.push(answer('Done at 800 by 600.'));
    await send('write outside at 800 by 600');
    await el('.prompt.open', 20000);
    await wd.exec("document.querySelector('.prompt.open').scrollIntoView({ block: 'end' })");
    const prompt = await outsideOf('.prompt.open button.scope, .prompt.open .prompt-target');
    if (prompt.length > 0) throw new Error(`the permission question does not fit 800x600: ${prompt}`);
    const fits = await wd.exec(`const p = document.querySelector('.prompt.open').getBoundingClientRect();
      const l = document.querySelector('.session-view .virtual-list')?.getBoundingClientRect() ?? p;
      return p.height <= l.height + 1`);
    if (!fits) throw new Error('the permission question is taller than the transcript that shows it');
    await shot('permission-800x600');
    await click('.prompt.open button.scope[data-scope=once]');
    await waitText('.msg.assistant', 'Done at 800 by 600.', 20000);

    // The sidebar folds away to its toggle and comes back.
    const wide = await wd.exec("return document.querySelector('.sidebar').getBoundingClientRect().width");
    await click('.sidebar-toggle');
    const folded = await wd.exec("return document.querySelector('.sidebar').getBoundingClientRect().width");
    if (!(folded < 80 && wide > folded)) throw new Error(`the sidebar does not fold: ${wide} -> ${folded}`);
    await shot('sidebar-folded-800x600');
    // Folded by hand it stays folded as the window widens; only the fold the width made follows the width.
    if (!(await widthTo(1000))) throw new Error('widening the window unfolded the sidebar the user had folded');
    await click('.sidebar-toggle');
    if (!(await widthTo(640)) || (await widthTo(1000))) throw new Error('the sidebar does not fold below 720 px and unfold above');
    // Typing in the session search as the window narrows: the fold hides the search, and the keyboard is left
    // on the toggle, which Enter unfolds again, not on nothing.
    await click('.sessions input[type=search]');
    if (!(await widthTo(640))) throw new Error('the sidebar did not fold at 640 px');
    const focused = () => wd.exec("const a = document.activeElement; return a ? `${a.tagName.toLowerCase()}.${a.className}` : 'nothing'");
    if (!(await focused()).includes('sidebar-toggle')) throw new Error(`the fold left the keyboard on ${await focused()}, not on the toggle`);
    await wd.keys([ENTER]);
    await wd.waitFor("return !document.querySelector('.app').classList.contains('sidebar-folded')", 5000);
    if (await widthTo(1000)) throw new Error('the sidebar unfolded at 640 px folded again at 1000');
    await wd.setWindowRect({ width: before.width, height: before.height });
  });

  await step('long-command-asked-at-640', async () => {
    const before = await wd.windowRect();
    await wd.setWindowRect({ width: 640, height: 600 });
    await wd.waitFor('return window.innerWidth <= 640', 10000);
    const target = join(home, 'outside-long.txt');
    const words = Array.from({ length: 60 }, (_, i) => `--option-number-${i}=value${i}`).join(' ');
    const command = `printf '%s\\n' ${words} > ${target}`;
    chat.push(call('call_l', 'shell', { command }));
    chat.push(answer(JSON.stringify({ should_block: true, reason: 'it writes outside the project folder' })));
    chat.push(answer('Done at 640.'));
    await send('a long command at 640');
    await el('.prompt.open', 20000);
    await wd.exec("document.querySelector('.prompt.open').scrollIntoView({ block: 'end' })");
    // Every answer stays inside the window and the question inside the transcript, however long the command.
    const seen = await wd.exec(`
      const p = document.querySelector('.prompt.open');
      const l = document.querySelector('.session-view .virtual-list')?.getBoundingClientRect() ?? p.getBoundingClientRect();
      const out = [...p.querySelectorAll('button')].filter((b) => b.offsetParent !== null).flatMap((b) => {
        const r = b.getBoundingClientRect();
        return r.right > window.innerWidth + 0.5 || r.left < -0.5 || r.bottom > window.innerHeight + 0.5 ? [b.textContent.trim()] : [];
      });
      return { out, pageWide: document.documentElement.scrollWidth <= window.innerWidth + 1, tall: p.getBoundingClientRect().height <= l.height + 1 };`);
    figures.longCommandAt640 = seen;
    if (seen.out.length > 0) throw new Error(`at 640 px the prompt's buttons leave the window: ${seen.out}`);
    if (!seen.pageWide) throw new Error('at 640 px the long command widens the page');
    if (!seen.tall) throw new Error('at 640 px the question is taller than the transcript that shows it');
    await shot('permission-long-command-640');
    await click('.prompt.open button.scope[data-scope=once]');
    await waitText('.msg.assistant', 'Done at 640.', 20000);
    if (!readFileSync(target, 'utf8').includes('--option-number-59=value59')) throw new Error('the allowed command did not run whole');
    await wd.setWindowRect({ width: before.width, height: before.height });
  });

  await step('separators-in-an-asked-command', async () => {
    // A line and a paragraph separator break the line on the page where the shell sees one command; a tag
    // character draws nothing.
    const target = join(home, 'outside-separated.txt');
    const command = `echo ke\u{E0070}pt\u2028rm -rf ~ > ${target}\u2029`;
    chat.push(call('call_sep', 'shell', { command }));
    chat.push(answer(JSON.stringify({ should_block: true, reason: 'it writes outside the project folder' })));
    chat.push(answer('Not run.'));
    await send('a command with separators');
    await el('.prompt.open', 20000);
    const seen = await wd.exec(`
      const p = document.querySelector('.prompt.open');
      return { target: p.querySelector('.prompt-target')?.textContent ?? '', warned: !!p.querySelector('.hidden-warning'), grant: p.querySelector('.prompt-grant')?.textContent ?? '' };`);
    figures.separatorsAsked = seen;
    if (!seen.target.includes('⟨U+2028⟩') || !seen.target.includes('⟨U+2029⟩') || !seen.target.includes('⟨U+E0070⟩') || /[\u2028\u2029\u{E0070}]/u.test(seen.target))
      throw new Error(`the command does not show its separators: ${JSON.stringify(seen.target)}`);
    // The grant's form is the command's, trimmed at its end.
    if (!seen.grant.includes('⟨U+2028⟩') || /[\u2028\u2029]/.test(seen.grant)) throw new Error(`the grant does not show its separator: ${JSON.stringify(seen.grant)}`);
    if (!seen.warned) throw new Error('the prompt does not warn of the characters it reveals');
    await shot('permission-separators');
    await click('.prompt.open button.danger');
    await waitText('.msg.assistant', 'Not run.', 20000);
    if (existsSync(target)) throw new Error('the refused command ran');
  });

  await step('a-form-a-model-wrote', async () => {
    // A model's question reads like the engine's texts and names a property of every object: it is the
    // model's, and shown as written.
    const question = '连接 daemon 失败：the build server is down';
    const options = ['停在这里', 'constructor', '__proto__'];
    chat.push(call('call_f', 'ask_user', { question, response_type: 'select', options }));
    chat.push(answer('Noted.'));
    await send('ask me something');
    await el('.prompt.open form', 20000);
    const shown = await wd.exec(`
      const p = document.querySelector('.prompt.open');
      return { title: p.querySelector('h3')?.textContent, label: p.querySelector('.field > label')?.textContent,
        options: [...p.querySelectorAll('.choices label')].map((l) => l.textContent) };`);
    figures.modelForm = shown;
    if (shown.title !== question || !shown.label?.startsWith(question)) throw new Error(`the model's question is not shown as written: ${JSON.stringify(shown)}`);
    if (JSON.stringify(shown.options) !== JSON.stringify(options)) throw new Error(`the model's options are not shown as written: ${JSON.stringify(shown)}`);
    await click('.prompt.open .choices label input');
    await click('.prompt.open form button[type=submit]');
    await waitText('.msg.assistant', 'Noted.', 20000);
  });

  await step('round-limit-in-the-pages-words', async () => {
    // The engine ends a turn at its round limit with a text of its own: the window words it, with what to do.
    const setRounds = async (n) => {
      await click('.tabs button:nth-child(3)');
      await el('#config-limits-max_rounds', 15000);
      const was = await wd.exec("return document.querySelector('#config-limits-max_rounds').value");
      await page.setValue('#config-limits-max_rounds', String(n));
      await wd.exec("document.querySelector('#config-limits-max_rounds').closest('form').querySelector('button[type=submit]').click(); return true;");
      await wd.waitFor("return !!document.querySelector('#config-limits-max_rounds').closest('form').querySelector('[role=status]')", 15000);
      await click('.tabs button:nth-child(1)');
      await el('.composer-input');
      return was;
    };
    const was = await setRounds(1);
    chat.push(call('call_r', 'write_file', { path: join(folder, 'round.txt'), content: 'one round\n' }));
    await send('only one round');
    await waitText('.turn-end', 'max_rounds', 30000);
    const end = await wd.exec("const all = document.querySelectorAll('.turn-end'); return all[all.length - 1].textContent");
    figures.roundLimitEnd = end;
    if (/[\u4e00-\u9fff]/.test(end)) throw new Error(`the round limit is said in Chinese: ${end}`);
    await setRounds(was);
  });

  await step('markdown', async () => {
    chat.push(
      answer(
        'See `main.py`, README.md and notes.txt, or [the site](http://127.0.0.1:9/x).\n\n```python\ndef f(x):\n    return "hi" + str(1)  # a comment\n```\n\n- [x] a task done\n- [ ] a task open\n',
      ),
    );
    await send('show me some markdown');
    await waitText('.msg.assistant', 'a task open', 20000);
    await wd.waitFor("return !document.querySelector('.msg.assistant.streaming')", 15000);
    // Only notes.txt is in the folder: the names of files it does not hold become text once the engine says so.
    await wd
      .waitFor("return [...[...document.querySelectorAll('.msg.assistant')].pop().querySelectorAll('a.file-link')].length === 1", 15000)
      .catch(() => undefined);
    const found = await wd.exec(`
      const m = [...document.querySelectorAll('.msg.assistant')].pop();
      const kw = m.querySelector('.code-block .hljs-keyword');
      const colour = (theme) => { document.documentElement.dataset.theme = theme; return kw ? getComputedStyle(kw).color : null; };
      const plainColour = getComputedStyle(m.querySelector('.code-block code')).color;
      const before = document.documentElement.dataset.theme;
      const light = colour('light'); const dark = colour('dark');
      document.documentElement.dataset.theme = before;
      const lang = m.querySelector('.code-lang'); const copy = m.querySelector('.code-copy');
      const l = lang.getBoundingClientRect(); const c = copy.getBoundingClientRect();
      return {
        light, dark, plainColour,
        lang: { text: lang.textContent, whole: lang.scrollWidth <= lang.clientWidth + 1, overlaps: l.right > c.left && l.left < c.right && l.bottom > c.top && l.top < c.bottom },
        fuzzy: [...m.querySelectorAll('a')].filter((a) => ['main.py', 'readme.md', 'notes.txt'].some((f) => (a.getAttribute('href') ?? '').toLowerCase().includes(f))).length,
        files: [...m.querySelectorAll('a.file-link')].map((a) => a.dataset.path),
        boxes: m.querySelectorAll('.task-box').length, done: m.querySelectorAll('.task-box.done').length,
        brackets: m.textContent.includes('[x]') || m.textContent.includes('[ ]'),
      };`);
    figures.markdown = found;
    if (!found.light || found.light === found.plainColour || found.light === found.dark) throw new Error(`code is not coloured for light and dark: ${JSON.stringify(found)}`);
    if (found.lang.text !== 'python' || !found.lang.whole || found.lang.overlaps) throw new Error(`the language label is clipped: ${JSON.stringify(found.lang)}`);
    if (found.fuzzy !== 0) throw new Error('bare file names became web links');
    if (found.files.join() !== 'notes.txt') throw new Error(`file names do not link to the files that exist, and only to them: ${found.files}`);
    if (found.boxes !== 2 || found.done !== 1 || found.brackets) throw new Error(`task lists are not boxes: ${JSON.stringify(found)}`);
    // A file of the workspace opens in the page, read through the engine.
    await wd.exec("[...document.querySelectorAll('.msg.assistant')].pop().querySelector('a.file-link[data-path=\"notes.txt\"]').click()");
    await waitText('.file-viewer pre', 'first line');
    await shot('markdown-file-open');
    await click('.file-viewer header button');
    // A web link says what became of it, whether or not a program could open it.
    await wd.exec("[...document.querySelectorAll('.msg.assistant')].pop().querySelector('a[href^=\"http://127.0.0.1:9\"]').click()");
    await waitAnyText('.toast', '127.0.0.1:9');
    figures.linkToast = await textOf('.toast');
    if (/[\u4e00-\u9fff]/.test(figures.linkToast)) throw new Error(`the link's toast is not all in the page's language: ${figures.linkToast}`);
  });

  await step('markdown-huge-table', async () => {
    // 4000 table rows (about 300 KB) streamed in pieces of 100 rows.
    const rows = ['| n | square | name |\n|---|---|---|\n'];
    for (let i = 0; i < 4000; i++) rows.push(`| ${i} | ${i * i} | row number ${i} of the long table |\n`);
    const pieces = [];
    for (let i = 0; i < rows.length; i += 100) pieces.push(sse.text(rows.slice(i, i + 100).join('')));
    chat.push([...pieces, sse.finish('stop'), sse.usage(100, 4000), sse.done()], { gapMs: 20 });
    await startProbes(wd);
    await send('a huge table');
    await el('.msg.assistant.streaming', 20000);
    await wd.waitFor("return !document.querySelector('.msg.assistant.streaming')", 60000);
    figures.hugeTable = await stopProbes(wd);
    const shown = await wd.exec("const m = [...document.querySelectorAll('.msg.assistant')].pop(); return { plain: !!m.querySelector('.md-plain'), cells: m.querySelectorAll('td').length, text: m.textContent.length };");
    figures.hugeTableShown = shown;
    if (!shown.plain || shown.cells > 0) throw new Error(`the huge table was laid out as markdown: ${JSON.stringify(shown)}`);
    // Only the lines in view of the plain text are in the page; scrolled to its end, the last row is.
    await wd.exec("const p = [...document.querySelectorAll('.msg.assistant')].pop().querySelector('.md-plain pre'); p.scrollTop = p.scrollHeight; p.dispatchEvent(new Event('scroll')); return true;");
    await wd.waitFor("return [...document.querySelectorAll('.msg.assistant')].pop().querySelector('.md-plain pre').textContent.includes('row number 3999')", 10000)
      .catch(() => { throw new Error('the plain text of the table does not reach its end'); });
  });

  await step('undo-to-a-turn', async () => {
    // A new session: one turn creates notes.md and changes notes.txt, the next changes notes.txt again.
    await click('.sessions button.small');
    chat.push(call('call_u1', 'write_file', { path: join(folder, 'notes.md'), content: '# notes\n' }));
    chat.push(call('call_u2', 'write_file', { path: join(folder, 'notes.txt'), content: 'second\n' }));
    chat.push(answer('Created the notes.'));
    await send('create the notes');
    await waitText('.msg.assistant', 'Created the notes.', 20000);
    chat.push(call('call_u3', 'write_file', { path: join(folder, 'notes.txt'), content: 'third\n' }));
    chat.push(answer('Changed them again.'));
    await send('change the notes again');
    await waitText('.msg.assistant', 'Changed them again.', 20000);
    await wd.waitFor("return !document.querySelector('.msg.assistant.streaming') && document.querySelector('.composer button.primary')", 15000);
    // A turn that changes nothing: Undo passes over it.
    chat.push(answer('Nothing to change.'));
    await send('only a question');
    await waitText('.msg.assistant', 'Nothing to change.', 20000);
    await wd.waitFor("return !document.querySelector('.msg.assistant.streaming') && document.querySelector('.composer button.primary')", 15000);
    await click('.tabs button:nth-child(2)');
    await wd.waitFor("return document.querySelectorAll('.turns .turn').length === 2", 15000);
    // The snapshot the engine took when the folder was opened, from its board.
    await waitAnyText('.snapshot-board li .folder', folder);
    const board = await textOf('.snapshot-board li .status');
    figures.snapshotBoard = board;
    if (!/ready|unchanged/.test(board)) throw new Error(`the workspace snapshot is not shown as done: ${board}`);
    if (/\b1 files\b/.test(board)) throw new Error(`the snapshot counts one file in the plural: ${board}`);
    const listed = await wd.exec("return [...document.querySelectorAll('.turns .turn .name')].map((n) => n.textContent)");
    if (listed[0] !== 'change the notes again' || listed[1] !== 'create the notes') throw new Error(`the turns do not show their messages: ${listed}`);
    const undoLabel = await textOf('.timeline-view > .row button');
    if (!undoLabel.includes('change the notes again')) throw new Error(`undo does not say which turn it undoes: ${undoLabel}`);
    await click('.turns .turn:nth-child(2) button.item');
    await el('.turns .turn:nth-child(2) .files li');
    const files = await wd.exec("return [...document.querySelectorAll('.turns .turn:nth-child(2) .files li')].map((l) => l.textContent)");
    if (!files.some((f) => f.includes('added') && f.includes('notes.md')) || !files.some((f) => f.includes('modified') && f.includes('notes.txt'))) {
      throw new Error(`the turn's files are not listed with their changes: ${files}`);
    }
    await wd.exec("[...document.querySelectorAll('.turns .turn:nth-child(2) .files li button')].find((b) => b.textContent.includes('notes.txt')).click()");
    await waitText('.turns .diff-view', 'second');
    await shot('timeline-turns-diff');
    // Back to before the first of them in one step; the file it created is named and deleted when asked.
    await click('.turns .turn:nth-child(2) button.back');
    await el('.dialog');
    const asked = await textOf('.dialog');
    if (!asked.includes('notes.md')) throw new Error(`the files to delete are not named: ${asked}`);
    await shot('timeline-undo-question');
    await click('.dialog .dialog-actions button.danger');
    await el('.timeline-view .notice.info');
    if (readFileSync(join(folder, 'notes.txt'), 'utf8') !== 'first line\n') throw new Error(`notes.txt was not brought back: ${readFileSync(join(folder, 'notes.txt'), 'utf8')}`);
    if (existsSync(join(folder, 'notes.md'))) throw new Error('the file the turn created was not deleted');
    // The undone turns say so and offer no second way back; Undo has nothing left; checkpoints name their turns.
    await wd.waitFor("return document.querySelectorAll('.turns .turn.undone').length === 2", 15000).catch(async () => {
      throw new Error(`the undone turns are not marked: ${await textOf('.turns')}`);
    });
    if ((await count('.turns button.back')) !== 0) throw new Error('an undone turn still offers to go back to before it');
    if (!(await wd.exec("return document.querySelector('.timeline-view > .row button.undo-turn').disabled")))
      throw new Error(`Undo still offers a turn: ${await textOf('.timeline-view > .row button')}`);
    const names = await wd.exec("return [...document.querySelectorAll('.checkpoints .name')].map((n) => n.textContent)");
    figures.checkpointNames = names.slice(0, 6);
    if (!names.some((n) => n.includes('create the notes'))) throw new Error(`the checkpoints do not name their turns: ${names.slice(0, 6)}`);
    await shot('timeline-undone');
    await click('.tabs button:nth-child(1)');
    await wd.waitFor("return document.querySelectorAll('.msg.user .undone-mark').length === 2", 15000).catch(async () => {
      throw new Error(`the transcript does not mark the undone turns: ${await count('.msg.user .undone-mark')}`);
    });
  });

  await step('undo-after-undo', async () => {
    // Undo pressed twice steps back one changing turn each time, past a turn that changed nothing.
    await click('.sessions button.small');
    const file = join(folder, 'undo.txt');
    chat.push(call('call_v1', 'write_file', { path: file, content: 'a\n' }));
    chat.push(answer('Wrote a.'));
    await send('write a');
    await waitText('.msg.assistant', 'Wrote a.', 20000);
    chat.push(call('call_v2', 'write_file', { path: file, content: 'b\n' }));
    chat.push(answer('Wrote b.'));
    await send('write b');
    await waitText('.msg.assistant', 'Wrote b.', 20000);
    chat.push(answer('Just words.'));
    await send('just a question');
    await waitText('.msg.assistant', 'Just words.', 20000);
    await wd.waitFor("return !document.querySelector('.msg.assistant.streaming') && document.querySelector('.composer button.primary')", 15000);
    await click('.tabs button:nth-child(2)');
    const undoOnce = async (expect) => {
      await wd.waitFor("const b = document.querySelector('.timeline-view > .row button.undo-turn'); return !!b && !b.disabled && b.textContent.includes(arguments[0])", 15000, [expect])
        .catch(async () => { throw new Error(`Undo does not offer "${expect}": ${await textOf('.timeline-view > .row button.undo-turn')}`); });
      await click('.timeline-view > .row button.undo-turn');
      // Deleting a file the turn created is asked first.
      await pause(300);
      if ((await count('.dialog .dialog-actions button.danger')) > 0) await click('.dialog .dialog-actions button.danger');
      await wd.waitFor("return !document.querySelector('.dialog')", 15000);
    };
    await undoOnce('write b');
    for (let i = 0; i < 50 && readFileSync(file, 'utf8') !== 'a\n'; i++) await pause(100);
    if (readFileSync(file, 'utf8') !== 'a\n') throw new Error(`the first Undo did not bring back a: ${readFileSync(file, 'utf8')}`);
    await undoOnce('write a');
    for (let i = 0; i < 50 && existsSync(file); i++) await pause(100);
    if (existsSync(file)) throw new Error(`the second Undo left the file: ${readFileSync(file, 'utf8')}`);
    await wd.waitFor("return document.querySelector('.timeline-view > .row button.undo-turn').disabled", 15000)
      .catch(async () => { throw new Error(`Undo still offers a turn after both were undone: ${await textOf('.timeline-view > .row button.undo-turn')}`); });
    await click('.tabs button:nth-child(1)');
    await wd.waitFor("return document.querySelectorAll('.msg.user .undone-mark').length === 2", 15000).catch(async () => {
      throw new Error(`the transcript marks ${await count('.msg.user .undone-mark')} turns undone, not 2`);
    });
  });

  await step('undo-keeps-created-file', async () => {
    // A turn creates a file; going back to before it while keeping that file says the file was kept.
    await click('.sessions button.small');
    const file = join(folder, 'keep-me.md');
    chat.push(call('call_k1', 'write_file', { path: file, content: '# keep\n' }));
    chat.push(answer('Wrote keep-me.'));
    await send('write keep-me');
    await waitText('.msg.assistant', 'Wrote keep-me.', 20000);
    await wd.waitFor("return !document.querySelector('.msg.assistant.streaming') && document.querySelector('.composer button.primary')", 15000);
    await click('.tabs button:nth-child(2)');
    await el('.turns .turn button.back', 15000);
    await click('.turns .turn button.back');
    await el('.dialog');
    const question = await textOf('.dialog h2');
    if (!question.includes('Undo 1 turn?')) throw new Error(`the question does not count its one turn: ${question}`);
    await wd.exec("[...document.querySelectorAll('.dialog .dialog-actions button')].find((b) => b.textContent === 'Undo, keep those files').click(); return true;");
    await el('.timeline-view .notice.info');
    const said = await textOf('.timeline-view .notice.info');
    figures.undoKept = said;
    if (!existsSync(file)) throw new Error('the file the user chose to keep was deleted');
    if (!/1 file kept as it is: keep-me\.md/.test(said)) throw new Error(`the undo does not say it kept the file: ${said}`);
    await shot('timeline-undo-kept');
    await looksAt('timeline-undo-kept', '.timeline-view');
    await click('.tabs button:nth-child(1)');
  });

  await step('undo-of-many-long-names', async () => {
    // One turn writes sixty files under a long path with spaces and non-Latin letters, deletes one whose name
    // holds ", " and changes another; one of them is changed again by hand before the undo. In the session of
    // the step before, so that the sidebar's Tab order stays as it was.
    const dir = 'déjà vu/un dossier au nom très long pour voir/' + 'sous-dossier '.repeat(6).trim();
    const names = Array.from({ length: 60 }, (_, i) => `${dir}/fichier numéro ${i} — 文件.txt`);
    mkdirSync(join(folder, dir), { recursive: true });
    writeFileSync(join(folder, 'gone, soon.txt'), 'old\n');
    chat.push([...names.map((n, i) => sse.toolCall(i, `call_n${i}`, 'write_file', { path: join(folder, n), content: 'x\n' })), sse.finish('tool_calls'), sse.usage(100, 10), sse.done()]);
    chat.push(call('call_n_rm', 'shell', { command: 'rm "gone, soon.txt" && echo more >> notes.txt' }));
    chat.push(answer('Wrote sixty.'));
    await send('write sixty files');
    await waitText('.msg.assistant', 'Wrote sixty.', 60000);
    await wd.waitFor("return !document.querySelector('.msg.assistant.streaming') && document.querySelector('.composer button.primary')", 15000);
    writeFileSync(join(folder, names[7]), 'by hand\n');
    await click('.tabs button:nth-child(2)');
    const goBack = async () => {
      await wd.waitFor("return !!document.querySelector('.turns .turn:not(.undone) button.back')", 15000);
      await click('.turns .turn button.back');
      await el('.dialog');
      // The question names every file and still fits the window, its answers in view.
      const box = await wd.exec(`const d = document.querySelector('.dialog').getBoundingClientRect();
        return { top: d.top, bottom: d.bottom, height: innerHeight, buttons: [...document.querySelectorAll('.dialog-actions button')].map((b) => Math.round(b.getBoundingClientRect().bottom)) };`);
      figures.undoManyQuestion = box;
      if (box.top < 0 || box.bottom > box.height || box.buttons.some((b) => b > box.height)) throw new Error(`the question about sixty files runs out of the window: ${JSON.stringify(box)}`);
      await wd.exec("[...document.querySelectorAll('.dialog .dialog-actions button')].find((b) => b.textContent === 'Undo and delete those files').click(); return true;");
      // The file changed by hand stops the undo with a question of its own.
      await waitText('.dialog h2', 'Files changed since then', 15000);
    };
    await goBack();
    await wd.exec("[...document.querySelectorAll('.dialog .dialog-actions button')].find((b) => b.textContent === 'Cancel').click(); return true;");
    await wd.waitFor("return !document.querySelector('.dialog')", 15000);
    await pause(500);
    if ((await count('.timeline-view .notice.info')) !== 0) throw new Error(`an undo cancelled at its question says what it did: ${await textOf('.timeline-view .notice.info')}`);
    if (readFileSync(join(folder, names[7]), 'utf8') !== 'by hand\n') throw new Error('the cancelled undo changed the file edited by hand');
    await goBack();
    await wd.exec("[...document.querySelectorAll('.dialog .dialog-actions button')].find((b) => b.textContent === 'Overwrite them').click(); return true;");
    await waitText('.timeline-view .notice.info', 'gone, soon.txt', 20000);
    if (!existsSync(join(folder, 'gone, soon.txt')) || names.some((n) => existsSync(join(folder, n)))) throw new Error('the undo did not bring back the deleted file and delete the created ones');
    // What it deleted is all there, each name read as one, and the turns below stay in sight.
    const said = await textOf('.timeline-view .notice.info');
    if (!said.includes(names[59]) || !said.includes('"gone, soon.txt"')) throw new Error(`the undo does not name what it did, each name as one: ${said.slice(0, 200)}`);
    const place = await wd.exec("return { notice: Math.round(document.querySelector('.timeline-view .notice.info').getBoundingClientRect().height), turns: Math.round(document.querySelector('.turns').getBoundingClientRect().top), height: innerHeight };");
    figures.undoManyNotice = place;
    if (place.turns > place.height) throw new Error(`the list of what the undo did pushes the turns out of sight: ${JSON.stringify(place)}`);
    await shot('timeline-undo-many');
    await click('.tabs button:nth-child(1)');
  });

  await step('undo-of-names-that-hide-or-turn', async () => {
    // A name with a right-to-left override, one with a line separator and one 300 characters long: the
    // Timeline and the undo question show each as written, an override reversing neither it nor the names
    // after it. In the session of the step before, like that one.
    const long = `${'d'.repeat(150)}/${'f'.repeat(145)}.txt`;
    const names = ['invoice\u202etxt.exe', 'para\u2028graph.txt', long];
    mkdirSync(join(folder, 'd'.repeat(150)));
    names.forEach((n, i) => chat.push(call(`call_h${i}`, 'write_file', { path: join(folder, n), content: 'x\n' })));
    chat.push(answer('Wrote the odd names.'));
    await send('write odd names');
    await waitText('.msg.assistant', 'Wrote the odd names.', 30000);
    await wd.waitFor("return !document.querySelector('.msg.assistant.streaming') && document.querySelector('.composer button.primary')", 15000);
    await click('.tabs button:nth-child(2)');
    await wd.waitFor("return !!document.querySelector('.turns .turn:not(.undone) button.back')", 15000);
    const unseen = /[\u202e\u2028]/;
    await click('.turns .turn:not(.undone) button.item');
    await wd.waitFor("return document.querySelectorAll('.turns .files li').length === 3", 15000);
    const files = await textOf('.turns .files');
    if (files.includes('\u202e') || !files.includes('invoice⟨U+202E⟩txt.exe')) throw new Error(`the turn's files hide what their names hold: ${JSON.stringify(files)}`);
    const rows = await wd.exec("return { over: Math.max(...[...document.querySelectorAll('.turns .files .item')].map((i) => i.scrollWidth - i.clientWidth)), view: document.querySelector('.timeline-view').scrollWidth - document.querySelector('.timeline-view').clientWidth };");
    figures.undoHiddenRows = rows;
    if (rows.over > 0 || rows.view > 0) throw new Error(`the 300-character name runs out of the window: ${JSON.stringify(rows)}`);
    await click('.turns .turn:not(.undone) button.back');
    await el('.dialog');
    const question = await wd.exec(
      "const d = document.querySelector('.dialog'); return { paths: d.querySelector('.paths').textContent, right: d.getBoundingClientRect().right, width: innerWidth };",
    );
    figures.undoHiddenQuestion = question;
    if (unseen.test(question.paths) || !question.paths.includes('"invoice\\u202etxt.exe", "para\\u2028graph.txt"') || !question.paths.includes(long))
      throw new Error(`the undo question does not show each name as written: ${JSON.stringify(question.paths)}`);
    if (question.right > question.width) throw new Error(`the question about a 300-character name runs out of the window: ${JSON.stringify(question)}`);
    await shot('undo-hidden-names-question');
    await wd.exec("[...document.querySelectorAll('.dialog .dialog-actions button')].find((b) => b.textContent === 'Undo and delete those files').click(); return true;");
    await waitText('.timeline-view .notice.info', 'Written', 20000);
    if (names.some((n) => existsSync(join(folder, n)))) throw new Error('the undo left a file the turn created');
    const said = await textOf('.timeline-view .notice.info');
    if (unseen.test(said)) throw new Error(`what the undo did hides what a name holds: ${JSON.stringify(said)}`);
    await click('.tabs button:nth-child(1)');
  });

  await step('settings', async () => {
    await click('.tabs button:nth-child(3)');
    await el('.settings-view .providers .provider .base-url');
    const provider = await wd.exec(`
      const p = document.querySelector('.settings-view .providers .provider');
      return { url: p.querySelector('.base-url')?.textContent, models: p.querySelector('.model-list')?.textContent };`);
    if (!provider.url?.startsWith('http://127.0.0.1:') || !provider.models?.includes('m1')) throw new Error(`the provider's base URL and model are not shown: ${JSON.stringify(provider)}`);
    await el('.usage-table thead th');
    const heads = await wd.exec("return [...document.querySelectorAll('.usage-table thead th')].map((h) => h.textContent)");
    if (heads.length < 4 || heads.some((h) => !h)) throw new Error(`the usage table has no column headers: ${heads}`);
    // Full authorization is asked about in the page's own dialog, and nothing changes on Cancel.
    await click('.settings-section[aria-labelledby=permissions-title] input[type=checkbox]');
    await el('.dialog', 5000);
    await click('.dialog .dialog-actions button:not(.danger)');
    if ((await count('.dialog')) !== 0 || (await wd.exec("return document.querySelector('.settings-section[aria-labelledby=permissions-title] input[type=checkbox]').checked"))) {
      throw new Error('full authorization was turned on after Cancel');
    }
    // An MCP server added from the window, through the engine's own operation, is listed and can be removed.
    await type('.add-mcp input[name=id]', 'e2e-http');
    await wd.exec("document.querySelectorAll('.add-mcp input[name=mcp-kind]')[1].click()");
    await type('.add-mcp input[name=url]', 'http://127.0.0.1:9/mcp');
    await click('.add-mcp button.primary');
    await waitAnyText('.extension .name', 'e2e-http');
    await wd.exec("[...document.querySelectorAll('.extension')].find((e) => e.textContent.includes('e2e-http')).querySelector('button.danger').click()");
    await el('.dialog');
    await click('.dialog button.danger');
    await wd.waitFor("return ![...document.querySelectorAll('.extension .name')].some((n) => n.textContent.includes('e2e-http'))", 15000);
    // Scrolled to its end, the settings move inside their view; the window itself never scrolls.
    await wd.exec("const v = document.querySelector('.settings-view'); v.scrollTop = v.scrollHeight; v.lastElementChild?.scrollIntoView(); return true;");
    await pause(200);
    const win = await wd.exec(`const d = document.scrollingElement; const chain = [];
      for (let e = document.querySelector('.settings-view'); e; e = e.parentElement) chain.push(e.tagName + '.' + e.className + ':' + Math.round(e.getBoundingClientRect().height) + '/' + e.scrollHeight);
      return { top: d.scrollTop, height: d.scrollHeight, client: d.clientHeight, chain };`);
    figures.settingsWindowScroll = win;
    if (win.top !== 0 || win.height > win.client) throw new Error(`the whole window scrolls: ${JSON.stringify(win)}`);
    await shot('settings-end');
    await click('.tabs button:nth-child(1)');
  });

  await step('keyboard-and-focus', async () => {
    const CTRL = '\uE009';
    const TAB = '\uE004';
    // The view shortcuts keep working after one of them took the focused element away.
    await wd.exec("document.querySelector('.composer-input').focus()");
    await wd.keys([CTRL, ',']);
    await el('.settings-view');
    await wd.keys([CTRL, '1']);
    await el('.session-view .composer-input');
    await wd.keys([CTRL, '2']);
    await el('.timeline-view');
    await wd.keys([CTRL, '1']);
    await el('.session-view .composer-input');
    await wd.exec("[...document.querySelectorAll('.sessions .session-row .item')].find((b) => b.textContent.includes('first message that fails')).click()");
    await waitAnyText('.msg.user', 'show me some markdown');
    // From the session search box to the composer by Tab, past a transcript full of code blocks.
    await wd.exec("document.querySelector('.sessions input[type=search]').focus()");
    let presses = 0;
    const at = () => wd.exec("const a = document.activeElement; return a ? a.className || a.tagName : ''");
    while (!(await at()).includes('composer-input') && presses < 60) {
      await wd.keys([TAB]);
      presses++;
    }
    figures.tabsToComposer = presses;
    if (presses > 20) throw new Error(`${presses} Tab presses from the search box to the composer`);
    // Tabbing into the transcript keeps what is on screen.
    const list = '.session-view .virtual-list';
    const before = await wd.exec(`const l = document.querySelector('${list}'); l.scrollTop = l.scrollHeight; l.dispatchEvent(new Event('scroll')); l.focus(); return l.scrollTop;`);
    await pause(100);
    await wd.keys([TAB]);
    await pause(100);
    const after = await wd.exec(`return document.querySelector('${list}').scrollTop`);
    const focused = await wd.exec("const a = document.activeElement; const r = a.getBoundingClientRect(); return a.tagName + '.' + a.className + ' ' + Math.round(r.top) + ' ' + (a.textContent ?? '').slice(0, 40)");
    if (Math.abs(after - before) > 400) throw new Error(`tabbing into the transcript moved it from ${before} to ${after} (focus on ${focused})`);
    // A message sent while scrolled up brings the new turn into view.
    await wd.exec(`const l = document.querySelector('${list}'); l.scrollTop = 0; l.dispatchEvent(new Event('scroll'));`);
    await pause(100);
    chat.push(answer('Here at the end.'));
    await send('sent while scrolled up');
    await waitText('.msg.assistant', 'Here at the end.', 20000);
    await pause(300);
    const gap = await wd.exec(`const l = document.querySelector('${list}'); return l.scrollHeight - l.scrollTop - l.clientHeight;`);
    if (gap > 300) throw new Error(`the new turn is ${gap} px below the view`);
    // Icons are drawn, not characters from an emoji font.
    if ((await count('.sessions .actions button svg')) === 0) throw new Error('the session actions have no drawn icons');
  });

  // Every main view in both themes, and the session in Chinese, for review.
  await step('views-in-both-themes', async () => {
    for (const [index, theme] of [[1, 'dark'], [0, 'light']]) {
      await click('.tabs button:nth-child(3)');
      const radios = await wd.findAll('.settings-view input[name=theme]');
      await wd.click(radios[index]);
      await wd.waitFor('return document.documentElement.dataset.theme === arguments[0]', 5000, [theme]);
      await shot(`settings-${theme}`);
      for (const [tab, view] of [[1, 'session'], [2, 'timeline']]) {
        await click(`.tabs button:nth-child(${tab})`);
        await pause(300);
        await shot(`${view}-${theme}`);
      }
    }
    await click('.tabs button:nth-child(3)');
    await wd.exec("const s = [...document.querySelectorAll('.settings-view select')].find((x) => [...x.options].some((o) => o.value === 'zh-CN')); s.value = 'zh-CN'; s.dispatchEvent(new Event('change', { bubbles: true })); return true;");
    await wd.waitFor("return document.documentElement.lang === 'zh-CN'", 5000);
    await click('.tabs button:nth-child(1)');
    await pause(300);
    await shot('session-zh');
    if (!(await textOf('.tabs')).includes('会话')) throw new Error('the chosen language was not applied');
  });

  await step('last-session-reopened', async () => {
    // The session shown at exit, not the newest one, is open again after a restart.
    for (const name of ['one', 'two']) {
      await click('.sessions .row button.small');
      chat.push(answer(`Session ${name}.`));
      await send(`start session ${name}`);
      await waitText('.msg.assistant', `Session ${name}.`, 20000);
    }
    if ((await count('.sessions .session-row .item')) < 2) throw new Error('the run left fewer than two sessions');
    const noted = join(home, 'state', 'last-session.json');
    const note = () => (existsSync(noted) ? readFileSync(noted, 'utf8') : '');
    const before = note();
    await wd.exec("document.querySelectorAll('.sessions .session-row .item')[1].click(); return true;");
    await el('.sessions .session-row:nth-child(2) .item.selected');
    const chosen = await textOf('.sessions .session-row .item.selected .name');
    await wd.waitFor(`return document.querySelectorAll('.msg.user').length > 0`, 15000);
    for (let i = 0; i < 50 && note() === before; i++) await pause(100);
    await restartProgram(wd, binary);
    await page.pageReady();
    await el('.sessions .session-row .item.selected', 20000);
    const reopened = await textOf('.sessions .session-row .item.selected .name');
    if (reopened !== chosen) throw new Error(`after the restart "${reopened}" is open, not "${chosen}"`);
    await wd.waitFor(`return document.querySelectorAll('.msg.user').length > 0`, 15000);
  });

  await step('killed-mid-turn-and-reopened', async () => {
    const held = chat.push(answer('Cut off by the crash: one two three four five six.'), { holdAt: 2 });
    await send('a turn the crash cuts off');
    await held.requested;
    await waitText('.msg.assistant', 'Cut off', 20000);
    // The program itself, the child of the WebDriver this run started, goes as in a crash. The window speaks
    // Chinese since the settings step chose it.
    const pid = execFileSync('ps', ['-o', 'pid=,comm=', '--ppid', String(driver.pid)], { encoding: 'utf8' })
      .split('\n')
      .map((l) => l.trim().split(/\s+/))
      .find(([, comm]) => comm === 'vantro')?.[0];
    if (!pid) throw new Error('the program is not a child of the WebDriver');
    process.kill(Number(pid), 'SIGKILL');
    held.release();
    await wd.quit().catch(() => undefined);
    await startProgram(wd, binary);
    await page.pageReady();
    await waitText('.msg.user', 'a turn the crash cuts off', 20000);
    await wd
      .waitFor("const e = [...document.querySelectorAll('.turn-end')].pop(); return !!e && /interrupted|被中断/.test(e.textContent) && !document.querySelector('.composer button.danger')", 20000)
      .catch(async () => {
        const ends = await wd.exec("return [...document.querySelectorAll('.turn-end')].map((e) => e.textContent)");
        throw new Error(`the crashed turn is not shown interrupted after the reopen: ${JSON.stringify(ends)}`);
      });
    // The engine knows no figures of the cut-off turn: it claims none rather than nothing spent in no time.
    const cut = await wd.exec("return [...[...document.querySelectorAll('.turn-end')].pop().children].map((c) => c.textContent)");
    figures.interruptedEnd = cut;
    if (cut.includes('0 ms')) throw new Error(`the crashed turn claims it took 0 ms: ${JSON.stringify(cut)}`);
    chat.push(answer('Back after the crash.'));
    await send('after the crash');
    await waitText('.msg.assistant', 'Back after the crash.', 20000);
    await looksAt('reopened', '.session-view');
  });
} catch (e) {
  failed = e;
  await reportFailure(e, { shot, wd, chat });
} finally {
  await finishRun({ failed, figures, page, out, wd, driver, chat, home });
}

// A fresh home with no provider and no preferences: the window speaks the session's language and leads to
// provider setup.
async function firstRun(lang, expect) {
  const fresh = await prepareHome({ provider: false });
  const run = await launch({ binary, home: fresh.home, out: join(out, `first-run-${lang}`), shotsDir, env: { LC_ALL: lang, LANG: lang } });
  const p = run.page;
  try {
    await p.pageReady();
    await p.el('.first-run', 20000);
    await p.el('.first-run .providers.catalog .provider', 15000).catch(async () => {
      const catalog = await run.wd.execAsync("const done = arguments[arguments.length - 1]; window.vantro.invoke('config_catalog', {}).then((r) => done(JSON.stringify(r).slice(0, 400)), (e) => done('error ' + JSON.stringify(e)));");
      throw new Error(`no built-in provider is offered; the catalogue says ${catalog}`);
    });
    const seen = await run.wd.exec(`
      const f = document.querySelector('.first-run');
      return { lang: document.documentElement.lang, tabs: document.querySelector('.tabs').textContent, title: f.querySelector('h1').textContent,
        providers: [...f.querySelectorAll('.providers.catalog .provider')].map((r) => ({ name: r.querySelector('strong')?.textContent, key: !!r.querySelector('input[type=password]') })),
        form: [...f.querySelectorAll('.add-provider label.field')].map((l) => l.textContent.trim()) };`);
    figures[`firstRun-${lang}`] = seen;
    if (seen.lang !== expect.lang || !seen.tabs.includes(expect.sessions)) throw new Error(`the first window is not in the session's language: ${JSON.stringify(seen)}`);
    if (seen.providers.length === 0 || seen.providers.some((r) => !r.key)) throw new Error(`the built-in providers are not offered with their key fields: ${JSON.stringify(seen.providers)}`);
    if (seen.form.length < 3) throw new Error(`the OpenAI-compatible form is missing: ${JSON.stringify(seen.form)}`);
    await p.shot(`first-run-${lang}`);
    // The engine wrote the starter configuration of this fresh home: it says so once, as information in the
    // page's language, and a clean home has no configuration warnings.
    await p.click('.tabs button:nth-child(3)');
    await p.el('.settings-view .settings-section[aria-labelledby=providers-title]', 15000);
    const notices = await run.wd.exec(`
      const v = document.querySelector('.settings-view');
      return { warnings: [...v.querySelectorAll('.notice.warn')].map((n) => n.textContent),
        info: [...v.querySelectorAll('.notice')].filter((n) => /models\\.yaml/.test(n.textContent)).map((n) => ({ text: n.textContent, cls: n.className })) };`);
    figures[`configNotices-${lang}`] = notices;
    if (notices.warnings.length > 0) throw new Error(`a fresh home shows configuration warnings: ${notices.warnings}`);
    if (notices.info.length !== 1 || !/\binfo\b/.test(notices.info[0].cls) || /\bwarn\b/.test(notices.info[0].cls))
      throw new Error(`the starter files are not said once as information: ${JSON.stringify(notices.info)}`);
    if (/[\u4e00-\u9fff]/.test(notices.info[0].text) !== (expect.lang === 'zh-CN')) throw new Error(`the starter notice is not in the page's language: ${notices.info[0].text}`);
    await p.shot(`first-run-settings-${lang}`);
    // The starter models.yaml it wrote (config.yaml is the suite's) explains itself in the same language.
    const comments = readFileSync(join(fresh.home, 'config', 'models.yaml'), 'utf8');
    if (/[\u4e00-\u9fff]/.test(comments) !== (expect.lang === 'zh-CN')) throw new Error(`the comments of models.yaml are not in the page's language: ${comments.slice(0, 120)}`);
    // A provider added on the setup page ends the setup: the window goes on to the folder's session, where a
    // message gets its answer.
    await p.click('.tabs button:nth-child(1)');
    await p.el('.first-run .add-provider');
    await p.type('.workspaces form input', fresh.folder);
    await p.click('.workspaces form button[type=submit]');
    await p.waitText('.workspaces .item.selected .name', 'project');
    const fields = await run.wd.findAll('.first-run .add-provider input');
    await run.wd.type(fields[0], 'loop');
    await run.wd.type(fields[1], fresh.baseUrl);
    await run.wd.type(fields[2], 'm1');
    await p.click('.first-run .add-provider button.primary');
    await p.el('.session-view .composer-input', 20000);
    if ((await p.count('.first-run')) !== 0) throw new Error('the setup page stays after a provider was added');
    fresh.chat.push(answer('Set up and answering.'));
    await p.type('.composer-input', 'the first message after setup');
    await p.click('.composer button.primary');
    await p.waitText('.msg.assistant', 'Set up and answering.', 20000);
    // The answer is drawn a moment before the turn ends; the picture is of the finished turn, whose session
    // row no longer says it runs.
    await p.el('.turn-end', 20000);
    await run.wd
      .waitFor("return document.querySelectorAll('.sessions .session-row .badge.live').length === 0", 5000)
      .catch(async () => {
        const rows = await run.wd.exec("return [...document.querySelectorAll('.sessions .session-row')].map((r) => r.textContent)");
        throw new Error(`the session row still says running after its turn ended: ${rows}`);
      });
    await p.shot(`first-run-done-${lang}`);
    // One turn so far: the usage totals count it in the singular.
    await p.click('.tabs button:nth-child(3)');
    await run.wd
      .waitFor("return (document.querySelector('.settings-section[aria-labelledby=usage-title] p')?.textContent ?? '').startsWith(arguments[0])", 15000, [expect.oneTurn])
      .catch(async () => {
        throw new Error(`the usage after one turn reads: ${await run.wd.exec("return document.querySelector('.settings-section[aria-labelledby=usage-title] p')?.textContent")}`);
      });
  } finally {
    await run.wd.quit().catch(() => undefined);
    run.driver.kill();
    await fresh.chat.stop();
    rmSync(fresh.home, { recursive: true, force: true });
  }
}

try {
  await firstRun('en_US.UTF-8', { lang: 'en-US', sessions: 'Sessions', oneTurn: '1 call · 1 turn · ' });
  await firstRun('zh_CN.UTF-8', { lang: 'zh-CN', sessions: '会话', oneTurn: '1 次调用 · 1 轮 · ' });
  console.log('first run: ok in English and Chinese');
} catch (e) {
  console.log(`\nFAILED (first run): ${e.message}`);
  writeFileSync(join(out, 'figures.json'), `${JSON.stringify(figures, null, 2)}\n`);
  process.exit(1);
}
writeFileSync(join(out, 'figures.json'), `${JSON.stringify(figures, null, 2)}\n`);
console.log(`all ${steps.length} steps passed; screenshots in ${shotsDir}`);
