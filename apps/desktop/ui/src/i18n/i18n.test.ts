import { afterEach, describe, expect, it } from 'vitest';
import { setLocale, t } from './index';

describe('counts', () => {
  afterEach(() => setLocale('zh-CN'));

  it('reads a count of one in the singular in English, and every other count as before', () => {
    setLocale('en-US');
    const cases: [Parameters<typeof t>[0], number, string][] = [
      ['sidebar.turns', 1, '1 turn'],
      ['sidebar.turns', 0, '0 turns'],
      ['sidebar.turns', 2, '2 turns'],
      ['settings.models', 1, '1 model'],
      ['tool.lines', 1, '1 line'],
      ['tool.lines', 11, '11 lines'],
      ['timeline.backQuestion', 1, 'Undo 1 turn?'],
      ['timeline.backQuestion', 3, 'Undo 3 turns?'],
      ['board.progress', 1, '1 file read ({size})'],
      ['board.progress', 40, '40 files read ({size})'],
      ['usage.calls', 1, '1 call'],
      ['usage.turns', 1, '1 turn'],
      ['usage.turns', 12, '12 turns'],
    ];
    for (const [key, n, text] of cases) expect(t(key, { n })).toBe(text);
  });

  it('leaves Chinese, which has no plural, as its table says', () => {
    setLocale('zh-CN');
    expect(t('sidebar.turns', { n: 1 })).toBe(t('sidebar.turns', { n: 2 }).replace('2', '1'));
  });
});
