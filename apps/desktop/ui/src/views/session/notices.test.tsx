import { afterEach, describe, expect, it } from 'vitest';
import { mount, unmountAll, useMock } from '../../test/harness';
import { setLocale } from '../../i18n';
import { TranscriptRow } from './TranscriptRow';
import { failureText } from './TurnError';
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
