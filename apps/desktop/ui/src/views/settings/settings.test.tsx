import { afterEach, describe, expect, it, vi } from 'vitest';
import { byText, click, mount, settle, type, unmountAll, useMock } from '../../test/harness';
import type { ConfigView } from '../../ipc/records';
import { SettingsView } from './SettingsView';
import { verifyFailureText } from './ProvidersSection';
import { ConfigNotices } from './ConfigNotices';
import { setLocale } from '../../i18n';

afterEach(unmountAll);

const config: ConfigView = {
  providers: [
    {
      provider_id: 'deepseek',
      sdk: 'deepseek',
      wiring: {},
      default_params: {},
      quotas: [],
      has_credential: false,
      credential_refs: [],
      origin: 'builtin',
      models: [
        {
          model_id: 'chat',
          wire_model: 'chat',
          display_name: 'DeepSeek Chat',
          context_window: 64000,
          compaction_threshold: 51200,
          capabilities: { thinking: { supported: false, can_disable: false, budget: false } },
          default_params: {},
          sdk: 'deepseek',
          quotas: [],
        },
      ],
    },
  ],
  default_model: null,
  settings: {},
  llm_roles: {},
  global_path: '',
  models_path: '',
  warnings: [],
  revision: 7,
};

function setup() {
  return useMock({
    config_get: () => config,
    desktop_app_info: () => ({ version: '1.2.3' }),
    credential_list: () => [{ provider_id: 'deepseek', present: false, source: 'missing', candidates: [] }],
    credential_set: (a) => ({ provider_id: (a.req as { provider_id: string }).provider_id, present: true, source: 'keyring', candidates: [] }),
    config_upsert_openai_compatible: (a) => ({
      ...config,
      revision: 8,
      providers: [
        ...config.providers,
        {
          provider_id: (a.req as { provider_id: string }).provider_id,
          sdk: 'openai_generic',
          wiring: {},
          default_params: {},
          quotas: [],
          has_credential: false,
          credential_refs: [],
          origin: 'user',
          models: [],
        },
      ],
    }),
  });
}

describe('settings', () => {
  it('stores an API key for a provider and shows it as set', async () => {
    const mock = setup();
    const root = mount(<SettingsView backend={{ mode: 'local', url: null, error: null }} theme="system" locale="en-US" onTheme={() => undefined} onLocale={() => undefined} onConfig={() => undefined} />);
    await settle();
    expect(root.textContent).toContain('Version 1.2.3');
    expect(root.querySelector('.provider .badge.warn')?.textContent).toBe('No key');
    type(root.querySelector<HTMLInputElement>('#key-deepseek')!, 'sk-secret');
    click(byText(root, 'button', 'Save key'));
    await settle();
    expect(mock.callsOf('credential_set')[0].args).toEqual({ req: { provider_id: 'deepseek', value: 'sk-secret' } });
    expect(root.querySelector<HTMLInputElement>('#key-deepseek')!.value).toBe('');
    expect(root.querySelector('.provider .badge.ok')?.textContent).toBe('Key set (keyring)');
  });

  it('adds a provider under the revision it was shown at', async () => {
    const mock = setup();
    const onConfig = vi.fn();
    const root = mount(<SettingsView backend={null} theme="system" locale="en-US" onTheme={() => undefined} onLocale={() => undefined} onConfig={onConfig} />);
    await settle();
    const inputs = root.querySelectorAll<HTMLInputElement>('.add-provider input');
    type(inputs[0], 'mine');
    type(inputs[1], 'http://127.0.0.1:8080/v1');
    click(byText(root, 'button', 'Add'));
    await settle();
    expect(mock.callsOf('config_upsert_openai_compatible')[0].args).toEqual({
      req: { provider_id: 'mine', base_url: 'http://127.0.0.1:8080/v1', expected_revision: 7 },
    });
    expect(onConfig).toHaveBeenCalledWith(expect.objectContaining({ revision: 8 }));
    expect(root.textContent).toContain('mine');
  });

  it('switches the theme and the language', async () => {
    setup();
    const onTheme = vi.fn();
    const onLocale = vi.fn();
    const root = mount(<SettingsView backend={null} theme="system" locale="en-US" onTheme={onTheme} onLocale={onLocale} onConfig={() => undefined} />);
    await settle();
    click(byText(root, 'label', 'Dark').querySelector('input')!);
    expect(onTheme).toHaveBeenCalledWith('dark');
    const select = [...root.querySelectorAll('select')].find((s) => s.querySelector('option[value=zh-CN]'))!;
    select.value = 'zh-CN';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    expect(onLocale).toHaveBeenCalledWith('zh-CN');
  });
});

describe('a failed provider test in words', () => {
  it('takes the provider message out of the engine text and leaves other texts alone', () => {
    expect(verifyFailureText('loop:m1 连接验证失败：Auth: HTTP 401: {"error":{"message":"Incorrect API key provided"}}')).toBe(
      'The test call failed: HTTP 401: Incorrect API key provided',
    );
    expect(verifyFailureText('loop:m1 连接验证失败：Network: connection refused')).toBe('The test call failed: Network: connection refused');
    expect(verifyFailureText('something else')).toBeNull();
  });
});

describe('the configuration notices', () => {
  const models = '已写入默认配置 /h/config/models.yaml';
  const settings = '已写入默认配置 /h/config/config.yaml';
  const short = 'loop:m1 没有配 context_window，回落到保守值 32000；配上真实窗口可以少压缩几次';
  const failed = '写不了默认配置（不影响运行）：permission denied';
  it.each([
    [[models, settings], 'Wrote the default configuration to /h/config/models.yaml and /h/config/config.yaml', []],
    [[short, models], 'Wrote the default configuration to /h/config/models.yaml', [/^loop:m1 has no context_window/]],
    [[failed], null, [/^The default configuration could not be written/]],
    [[], null, []],
  ] as [string[], string | null, RegExp[]][])('%j', (warnings, info, warned) => {
    useMock();
    const root = mount(<ConfigNotices warnings={warnings} />);
    // The files written for a new home are one line of information, never among the warnings.
    expect(root.querySelector('.notice.info')?.textContent ?? null).toBe(info);
    const listed = [...root.querySelectorAll('.notice.warn li')].map((l) => l.textContent ?? '');
    expect(listed.length).toBe(warned.length);
    warned.forEach((w, i) => expect(listed[i]).toMatch(w));
    expect(root.querySelector('.notice.warn') !== null).toBe(warned.length > 0);
  });

  it('names the files in Chinese with the page', () => {
    useMock();
    setLocale('zh-CN');
    const root = mount(<ConfigNotices warnings={['已写入默认配置 /a/models.yaml', '已写入默认配置 /a/config.yaml']} />);
    expect(root.querySelector('.notice.info')?.textContent).toBe('已写入默认配置 /a/models.yaml和/a/config.yaml');
  });
});
