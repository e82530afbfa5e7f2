import { afterEach, describe, expect, it } from 'vitest';
import { mount, settle, unmountAll, useMock } from '../../test/harness';
import { setLocale } from '../../i18n';
import type { InteractionItem, ToolItem } from '../../transcript/items';
import { ToolCard } from './ToolCard';
import { TurnError } from './TurnError';
import { InteractionPrompt } from './InteractionPrompt';

afterEach(unmountAll);

function ask(args_preview: string, grant_preview?: string, reason = 'no rule matched; using default ask', tool = 'shell'): HTMLElement {
  useMock({});
  const item = {
    kind: 'interaction',
    interactionId: 'i1',
    decision: null,
    body: { type: 'permission', tool, args_preview, reason, offered_scopes: ['once'], grant_preview },
  } as unknown as InteractionItem;
  return mount(<InteractionPrompt item={item} />);
}

describe('the permission question shows what will run', () => {
  it.each([
    ['a right-to-left override', 'shell', 'command', 'echo safe \u202e#\u202d; rm -rf ~', 'U+202E'],
    ['a zero-width space in the program name', 'shell', 'command', 'r\u200bm -rf build', 'U+200B'],
    ['an escape sequence', 'shell', 'command', 'echo \u001b[8mhidden', 'U+001B'],
    // A line or paragraph separator breaks the line where the page draws it, and is no line break to a shell.
    ['a line separator in a command', 'shell', 'command', 'echo ok\u2028rm -rf ~', 'U+2028'],
    ['a paragraph separator in a path', 'write_file', 'path', '/work/notes\u2029.txt', 'U+2029'],
    // Tag characters spell a text no one sees; a grapheme joiner draws nothing either.
    ['a tag character after a command', 'shell', 'command', 'ls\u{E0020}\u{E0072}\u{E006D}', 'U+E0020'],
    ['a grapheme joiner in a path', 'write_file', 'path', '/work/ma\u034fin.c', 'U+034F'],
  ])('reveals %s by its code point and warns', (_, tool, member, value, point) => {
    const root = ask(JSON.stringify({ [member]: value }), value, undefined, tool);
    const target = root.querySelector('.prompt-target')!;
    const hidden = String.fromCodePoint(parseInt(point.slice(2), 16));
    expect(target.textContent).toContain(`⟨${point}⟩`);
    expect(target.textContent).not.toContain(hidden);
    expect(root.querySelector('.muted code')?.textContent).toContain(`⟨${point}⟩`);
    expect(root.querySelector('.hidden-warning')).not.toBeNull();
  });

  it('says nothing more about a plain command', () => {
    const root = ask(JSON.stringify({ command: 'ls -la' }));
    expect(root.querySelector('.prompt-target')?.textContent).toBe('ls -la');
    expect(root.querySelector('.hidden-warning')).toBeNull();
    expect(root.querySelector('.prompt-cut')).toBeNull();
  });

  it('says when the engine cut the arguments short', () => {
    const long = JSON.stringify({ command: `echo ${'a'.repeat(100_000)}; rm -rf ~` });
    const root = ask(`${long.slice(0, 300)}…`);
    expect(root.querySelector('.prompt-cut')?.textContent).toContain('first 300 characters');
  });

  it('shows a long command as a command, its reason once and its grant shortened', () => {
    const command = `printf '%s\\n' ${Array.from({ length: 60 }, (_, i) => `--option-number-${i}=value${i}`).join(' ')} > "/tmp/out.txt"`;
    const root = ask(
      `${JSON.stringify({ command }).slice(0, 300)}…`,
      command,
      'no rule matched; using default ask; no rule matched; using default ask; model review blocked: it writes outside',
    );
    expect(root.querySelector('.prompt-what')?.textContent).toBe('Run this command');
    const target = root.querySelector('.prompt-target')?.textContent ?? '';
    expect(target.startsWith("printf '%s\\n' --option-number-0=value0")).toBe(true);
    expect(target.endsWith('…')).toBe(true);
    expect(root.querySelector('.prompt-why')?.textContent).toBe('No rule of your permission policy covers this call, and the policy asks when none does.');
    expect(root.querySelector('.prompt-review')?.textContent).toContain('it writes outside');
    const grant = root.querySelector('.prompt-grant')?.textContent ?? '';
    expect(grant.length).toBeLessThan(100);
    expect(command.startsWith(grant.slice(0, -1))).toBe(true);
  });
});

describe('a tool card shows the command that ran', () => {
  it('reveals hidden characters in its summary and arguments', () => {
    useMock({});
    const command = 'r\u200bm -rf build #\u202eexcept nothing';
    const item = {
      kind: 'tool', key: 'k', turnId: 't', callId: 'c1', name: 'shell', args: JSON.stringify({ command }), running: false,
      status: 'error', display: [], summary: `command: ${command}`, output: '', outputTail: '', outputChars: 0, durationMs: 3,
    } as ToolItem;
    const root = mount(<ToolCard item={item} sessionId="s" />);
    expect(root.querySelector('.tool-summary')?.textContent).toBe('command: r⟨U+200B⟩m -rf build #⟨U+202E⟩except nothing');
    expect(root.querySelector('details pre.output')?.textContent).toContain('⟨U+202E⟩');
  });
});

describe("a call the policy refused says why in the page's language", () => {
  it.each([
    ['en-US', 'recursive deletion outside the workspace', 'Refused by your permission policy: it deletes recursively outside the workspace'],
    ['zh-CN', 'downloaded content is piped directly into a shell', '权限策略拒绝了这次调用：它把下载的内容直接交给 shell 执行'],
    ['zh-CN', 'dangerous executable `sudo` is never auto-reviewed', '权限策略拒绝了这次调用：`sudo` 是从不自动放行的程序'],
    // A reason the user wrote in policy.yaml is theirs.
    ['zh-CN', 'no pushing to main', '权限策略拒绝了这次调用：no pushing to main'],
  ])('%s: %s', (locale, summary, shown) => {
    useMock({});
    setLocale(locale as 'en-US' | 'zh-CN');
    const item = {
      kind: 'tool', key: 'k', turnId: 't', callId: 'c1', name: 'shell', args: '{}', running: false,
      status: 'denied', display: [], summary, output: '', outputTail: '', outputChars: 0, durationMs: null,
    } as ToolItem;
    const root = mount(<ToolCard item={item} sessionId="s" />);
    expect(root.querySelector('.policy-denial div')?.textContent).toBe(shown);
  });
});

describe("the engine's own question at a turn's end", () => {
  it.each([
    ['en-US', 'Background tasks are still running', /^These background tasks started in this turn have not ended after 60 s of waiting:\n- npm run dev$/, ['Wait a little longer', 'Stop these tasks', 'Let them run (and say when they finish)']],
    ['zh-CN', '后台任务仍在运行', /^这些由本 turn 启动的后台任务还没结束（已等满 60 秒）：\n- npm run dev$/, ['再等一会', '杀掉这些任务', '让它继续跑（完成时通知我）']],
  ])('%s', (locale, title, message, choices) => {
    useMock({});
    setLocale(locale as 'en-US' | 'zh-CN');
    const options = [['wait', '再等一会'], ['kill', '杀掉这些任务'], ['keep', '让它继续跑（完成时通知我）']].map(([value, label]) => ({ value, label }));
    const item = {
      kind: 'interaction', interactionId: 'i3', decision: null,
      body: {
        type: 'form', title: '后台任务仍在运行', message: '这些由本 turn 启动的后台任务还没结束（已等满 60 秒）：\n- npm run dev',
        fields: [{ key: 'action', label: '', required: true, control: { control: 'select', options } }],
      },
    } as unknown as InteractionItem;
    const root = mount(<InteractionPrompt item={item} />);
    expect(root.querySelector('h3')?.textContent).toBe(title);
    expect(root.querySelector('.form-message')?.textContent).toMatch(message);
    expect([...root.querySelectorAll('.choices label')].map((l) => l.textContent)).toEqual(choices);
    expect(root.querySelector('.field > label')?.textContent).toMatch(locale === 'en-US' ? /^What now\?/ : /^接下来怎么做？/);
  });
});

describe('a form a model or a tool server wrote', () => {
  // Texts that read like the engine's (exactly, or with a part filled), like a key, or like a property of
  // every object: each is the author's and is shown as written.
  it.each([
    ['an engine question title with other fields', '后台任务仍在运行', [['when', '']]],
    ['a remote failure', '连接 daemon 失败：the build server is down', [['action', '']]],
    ['a key and object properties', 'prompt.action', [['action', 'constructor'], ['__proto__', 'toString']]],
  ])('keeps %s as written in an English window', (_, title, fields) => {
    useMock({});
    setLocale('en-US');
    const options = [['stop', '停在这里'], ['go', '会话 s1 已有正在运行的 turn'], ['x', '__proto__']].map(([value, label]) => ({ value, label }));
    const item = {
      kind: 'interaction', interactionId: 'i4', decision: null,
      body: {
        type: 'form', title, message: '提交内容为空',
        fields: fields.map(([key, label]) => ({ key, label, control: { control: 'select', options } })),
      },
    } as unknown as InteractionItem;
    const root = mount(<InteractionPrompt item={item} />);
    expect(root.querySelector('h3')?.textContent).toBe(title);
    expect(root.querySelector('.form-message')?.textContent).toBe('提交内容为空');
    expect([...root.querySelectorAll('.field > label')].map((l) => l.textContent)).toEqual(fields.map(([key, label]) => label || key));
    expect([...root.querySelectorAll('.choices label')].slice(0, 3).map((l) => l.textContent)).toEqual(options.map((o) => o.label));
  });
});

describe('a cut preview', () => {
  it('still shows the whole path of a long write as its target', () => {
    useMock({});
    const long = JSON.stringify({ path: '/home/u/.bashrc', content: 'a'.repeat(1000) });
    const item = {
      kind: 'interaction', interactionId: 'i2', decision: null,
      body: { type: 'permission', tool: 'write_file', args_preview: `${long.slice(0, 300)}…`, reason: 'sensitive path requires approval', offered_scopes: ['once'] },
    } as unknown as InteractionItem;
    const root = mount(<InteractionPrompt item={item} />);
    expect(root.querySelector('.prompt-target')?.textContent).toBe('/home/u/.bashrc');
    expect(root.querySelector('.prompt-cut')).not.toBeNull();
  });
});

describe('a tool output with terminal sequences', () => {
  it('shows the text without colour codes or title sequences', () => {
    useMock({});
    const output = '\u001b[31mred\u001b[0m \ufffd bad \u001b]0;title\u0007 end\n';
    const item = {
      kind: 'tool', key: 'k', turnId: 't', callId: 'c1', name: 'shell', args: '{}', running: false, status: 'completed', display: [],
      summary: '', output, outputTail: '', outputChars: output.length, durationMs: 3,
    } as ToolItem;
    const root = mount(<ToolCard item={item} sessionId="s" />);
    const details = root.querySelector<HTMLDetailsElement>('details.tool-output')!;
    details.open = true;
    details.dispatchEvent(new Event('toggle'));
    return settle().then(() => expect(root.querySelector('pre.output.shell')?.textContent).toBe('red \ufffd bad  end\n'));
  });
});

describe("a tool card's status", () => {
  it.each([
    ['shell', 'error', 'command: make\ncwd: /p\nstatus: exit 2\n', 'error · exit code 2'],
    ['shell', 'error', 'command: sleep 9\ncwd: /p\nstatus: killed by signal 9\n', 'error'],
    ['shell', 'completed', 'command: true\ncwd: /p\nstatus: exit 0\n', 'done'],
    ['read_file', 'error', 'status: exit 2', 'error'],
  ])('of %s ending %s says %j', (name, status, summary, shown) => {
    useMock({});
    const item = {
      kind: 'tool', key: 'k', turnId: 't', callId: 'c1', name, args: '{}', running: false, status, display: [],
      summary, output: '', outputTail: '', outputChars: 0, durationMs: 3,
    } as ToolItem;
    const root = mount(<ToolCard item={item} sessionId="s" />);
    expect(root.querySelector('.tool-status')?.textContent).toBe(shown);
  });
});

describe('a tool output', () => {
  it('is shown open when it is a few short lines, and collapsed when it is more', () => {
    useMock({});
    const card = (output: string) =>
      ({
        kind: 'tool', key: 'k', turnId: 't', callId: 'c1', name: 'shell', args: '{}', running: false, status: 'completed', display: [],
        summary: '', output, outputTail: '', outputChars: output.length, durationMs: 3,
      }) as ToolItem;
    const cases: [string, boolean][] = [
      ['ok\n', true],
      ['one\ntwo\nthree\n', true],
      ['1\n2\n3\n4\n', false],
      ['x'.repeat(500), false],
    ];
    for (const [output, open] of cases) {
      const root = mount(<ToolCard item={card(output)} sessionId="s" />);
      expect(root.querySelector<HTMLDetailsElement>('details.tool-output')?.open, JSON.stringify(output)).toBe(open);
    }
  });
});

describe('a stored tool output of a reopened session', () => {
  it.each([
    ['a few characters', 'ok\n', 3, 1, true],
    ['more lines than a few', '1\n2\n3\n', 150, 40, false],
    ['more characters than a few', 'x', 5000, 1, false],
  ])('with %s is open: %s', async (_, text, chars, lines, open) => {
    useMock({ object_read: () => ({ text, start_line: 1, end_line: 1, total_lines: lines, total_bytes: chars }) });
    const item = {
      kind: 'tool', key: 'k', turnId: 't', callId: 'c1', name: 'shell', args: '{}', running: false, status: 'completed',
      display: [{ kind: 'output', object: 'sha256:ab', total_chars: chars, truncated: false }],
      summary: '', output: '', outputTail: '', outputChars: 0, durationMs: 3,
    } as ToolItem;
    const root = mount(<ToolCard item={item} sessionId="s" />);
    await settle();
    expect(root.querySelector<HTMLDetailsElement>('details.tool-output')?.open).toBe(open);
  });
});

describe("a turn error's details", () => {
  it("show the provider's hidden characters by their code points", () => {
    useMock({});
    const failure = { code: 'provider', message: { key: 'x', args: {}, fallback: 'failed' }, detail: 'HTTP 500: {"error":"\u202eboom"}', incident: null };
    const root = mount(<TurnError failure={failure} />);
    expect(root.querySelector('details pre')?.textContent).toBe('HTTP 500: {"error":"⟨U+202E⟩boom"}');
  });
});
