import { afterEach, describe, expect, it } from 'vitest';
import { mount, unmountAll, useMock } from '../../test/harness';
import { setLocale } from '../../i18n';
import { TranscriptRow } from './TranscriptRow';
import { failureText } from './TurnError';
import { errorText } from '../../ipc/errors';
import { configWarningText } from '../settings/ConfigNotices';

afterEach(unmountAll);

const CJK = /[\u4e00-\u9fff]/;

describe('the engine words the page says in its own language', () => {
  it.each([
    ['checkpoint_failed', 'no workspace snapshot was taken before `write_file`: the disk is full', /cannot be undone/],
    ['submission_unreadable', 'a waiting message (x) cannot be read and was not sent: bad json', /could not be read/],
  ])('a %s notice', (code, fallback, words) => {
    useMock();
    const root = mount(
      <TranscriptRow item={{ kind: 'notice', key: 'n', turnId: 't', level: 'warn', code, message: { key: `notice.${code}`, fallback } }} sessionId="s" />,
    );
    const notice = root.querySelector('.notice')!;
    expect(notice.firstChild?.textContent).toMatch(words);
    // The engine's own account, which names the cause, is kept beneath.
    expect(notice.querySelector('details')?.textContent).toContain(fallback);
    setLocale('zh-CN');
  });

  it('a full disk, with the path', () => {
    useMock();
    const text = failureText({ code: 'disk_full', message: { key: 'error.disk_full', args: { path: '/data' }, fallback: 'the disk is full: /data' }, detail: null, incident: null });
    expect(text).toBe('The disk is full (/data). Free some space, then retry.');
  });

  it.each([
    ['credential_missing', 'loop:m1 的凭据 env:LOOP_KEY 取不到', /^No API key could be read for loop:m1 \(env:LOOP_KEY\)\. Add the key .*Settings/],
    ['engine_state_conflict', '会话 0190 已有正在运行的 turn', /^Session 0190 already has a turn running/],
    ['model_unavailable', '角色 main 没有可用模型（试过：loop:m1）', /^No model can answer as main \(tried: loop:m1\)\. Add a provider/],
  ])('a %s failure whose text the engine fixed', (code, fallback, words) => {
    useMock();
    const failure = { code, message: { key: `error.${code}`, args: {}, fallback }, detail: null, incident: null };
    expect(failureText(failure)).toMatch(words);
    setLocale('zh-CN');
    expect(failureText(failure).startsWith(fallback)).toBe(true);
  });

  it.each([
    ['confinement_unavailable', "this system offers no Landlock: the commands that tools start run with your full access, and running the project's scripts or build tools is asked about", /^这个系统没有 Landlock/],
    ['compaction_failed', 'could not compact the context: HTTP 500', /^上下文压缩失败：HTTP 500$/],
  ])('a %s notice the engine words in English, in a Chinese window', (code, fallback, words) => {
    useMock();
    setLocale('zh-CN');
    const root = mount(
      <TranscriptRow item={{ kind: 'notice', key: 'n', turnId: 't', level: 'warn', code, message: { key: `notice.${code}`, fallback } }} sessionId="s" />,
    );
    expect(root.querySelector('.notice')?.firstChild?.textContent).toMatch(words);
  });

  it.each([
    ['tool_execution_failed', 'Tool execution failed', {}, '工具执行失败。'],
    ['internal_unexpected', 'An unexpected internal error occurred', {}, '引擎内部出错；日志里按事故编号记有详情。'],
  ])('a %s failure in a Chinese window', (code, fallback, args, words) => {
    useMock();
    setLocale('zh-CN');
    const key = code === 'internal_unexpected' ? 'error.internalUnexpected' : `error.${code}`;
    expect(errorText({ code, category: 'internal', message: { key, args, fallback } })).toBe(words);
    // A failed turn, live and read back from its stored notice (which keeps only the code).
    expect(failureText({ code, message: { key, args, fallback }, detail: null, incident: null })).toBe(words);
    expect(failureText({ code, message: { key: `turn_error.${code}`, args, fallback }, detail: null, incident: null })).toBe(words);
  });

  it("a turn's end at its round limit, and a notice of a key the page does not know", () => {
    useMock();
    const reason = '已达到单次提交的轮数上限（1 轮）。任务可能还没做完 —— 在 config.yaml 里调大 `limits.max_rounds`，或者让我接着做完剩下的部分。';
    const stats = { usage: { input: 1, output: 1 }, duration_ms: 5, cost: null };
    const end = mount(<TranscriptRow item={{ kind: 'turn_end', key: 'e', turnId: 't', status: 'limit_reached', reason, stats } as never} sessionId="s" />);
    expect(end.querySelector('.turn-end .muted')?.textContent).toMatch(/^This turn stopped at its limit of rounds \(1\).*`limits\.max_rounds`/);
    const notice = mount(
      <TranscriptRow item={{ kind: 'notice', key: 'n', turnId: 't', level: 'warn', code: 'budget', message: { key: 'notice.budget', fallback: reason } }} sessionId="s" />,
    );
    expect(notice.querySelector('.notice')?.firstChild?.textContent).not.toMatch(CJK);
    setLocale('zh-CN');
  });

  it.each([
    ['已写入默认配置 /home/u/.config/vantro/models.yaml', 'Wrote the default configuration to /home/u/.config/vantro/models.yaml'],
    ['写不了默认配置（不影响运行）：permission denied', 'The default configuration could not be written (the program still runs): permission denied'],
    ['loop:m1 没有配 context_window，回落到保守值 32000；配上真实窗口可以少压缩几次', /^loop:m1 has no context_window configured, so a cautious 32000 tokens/],
  ])('the configuration warning %s', (warning, english) => {
    useMock();
    const text = configWarningText(warning);
    if (typeof english === 'string') expect(text).toBe(english);
    else expect(text).toMatch(english);
    expect(text).not.toMatch(CJK);
    setLocale('zh-CN');
    expect(configWarningText(warning)).toBe(warning);
  });
});
