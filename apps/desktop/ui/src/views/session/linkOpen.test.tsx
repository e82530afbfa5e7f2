import { afterEach, describe, expect, it } from 'vitest';
import { setLocale } from '../../i18n';
import { NOTIFY_EVENT, setFileOpener } from '../common/notify';
import { mount, settle, unmountAll, useMock } from '../../test/harness';
import { loadRenderer } from '../../markdown/lazy';
import { linkFailureText } from '../common/linkFailure';
import { Markdown, onRenderedClick } from './Markdown';

afterEach(unmountAll);

const CJK = /[\u4e00-\u9fff]/;

// Clicks a link of rendered text whose opening the program answers with `rejection`; what the page said.
async function clickLink(rejection: string): Promise<string[]> {
  useMock({
    open_url: () => {
      throw rejection;
    },
  });
  const said: string[] = [];
  const listen = (e: Event) => said.push(String((e as CustomEvent).detail));
  window.addEventListener(NOTIFY_EVENT, listen);
  const root = document.createElement('div');
  root.innerHTML = '<a href="https://example.test/page">a link</a>';
  document.body.append(root);
  root.querySelector('a')!.addEventListener('click', onRenderedClick);
  root.querySelector('a')!.click();
  await settle();
  window.removeEventListener(NOTIFY_EVENT, listen);
  root.remove();
  return said;
}

describe('a link the program could not open', () => {
  it('is told in the page language, the reason kept without the program lead', async () => {
    const said = await clickLink('打开失败：no method available for opening it');
    expect(said).toEqual(['No program could open https://example.test/page: no method available for opening it']);
    expect(said[0]).not.toMatch(CJK);
  });

  it.each([
    ['不允许打开的协议：file', /only web and mail addresses/],
    ['不是合法 URL：invalid scheme', /not a link that can be opened \(x\): invalid scheme$/],
    ['something else went wrong', /^No program could open x: something else went wrong$/],
  ])('%s', (rejection, words) => {
    useMock();
    expect(linkFailureText('x', rejection)).toMatch(words);
    expect(linkFailureText('x', rejection)).not.toMatch(CJK);
    setLocale('zh-CN');
    expect(linkFailureText('x', rejection)).not.toMatch(/打开失败|不允许打开的协议|不是合法 URL/);
  });
});

describe('a file named in an answer', () => {
  it('is a link only when the workspace holds it; a name of no file stays text', async () => {
    const asked: string[] = [];
    setFileOpener(
      () => undefined,
      (path) => {
        asked.push(path);
        return Promise.resolve(path !== 'src/gone.ts');
      },
    );
    await loadRenderer();
    const root = mount(<Markdown text={'I changed `src/main.ts` and removed src/gone.ts, see src/main.ts.'} />);
    await settle();
    expect([...root.querySelectorAll<HTMLElement>('a.file-link')].map((a) => a.dataset.path)).toEqual(['src/main.ts', 'src/main.ts']);
    expect(root.textContent?.trim()).toBe('I changed src/main.ts and removed src/gone.ts, see src/main.ts.');
    expect(asked).toContain('src/gone.ts');
    setFileOpener(null);
  });
});
