import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { byText, click, mount, settle, type, unmountAll, useMock } from '../../test/harness';
import type { ConfigView, ManagedResource } from '../../ipc/records';
import { ConfigSections } from './ConfigSections';
import { PermissionsSection } from './PermissionsSection';
import { ResourcesSection } from './ResourcesSection';
import { RemoteSection } from './RemoteSection';
import { draftOf, fieldsOf, sectionFrom } from './sectionForm';

afterEach(() => {
  unmountAll();
  vi.restoreAllMocks();
});

const settings = {
  session: { auto_title: { enabled: true, max_chars: 30, source_chars: 600 }, god_mode: false },
  context: { compact_ratio: 0.8, tail_turns: 4, overflow_retries: 1 },
  tools: { default_shell: 'auto', max_result_chars: 30000, timeout_secs: 0, web_search: { timeout_secs: 25 } },
  log: { level: 'info', to_file: true },
  checkpoint: { enabled: true, exclude: ['*.log'], retention_days: 30 },
  worktree: { dir: '../{workspace}-worktrees' },
  cost: { display_currency: 'USD', rates: [] },
  limits: { max_rounds: 150, max_depth: 2, task_wait_secs: 60 },
  marketplace: {},
  auto_detect_env: true,
};

const config = (over: Partial<ConfigView> = {}): ConfigView => ({
  providers: [],
  default_model: null,
  settings: JSON.parse(JSON.stringify(settings)),
  llm_roles: {},
  global_path: '/home/u/.vantro/config/config.yaml',
  models_path: '/home/u/.vantro/config/models.yaml',
  revision: 4,
  ...over,
});

describe('configuration sections', () => {
  it('puts edited fields back into the section and keeps the ones not shown', () => {
    const section = settings.session;
    const fields = fieldsOf('session', section, ['god_mode']);
    expect(fields.map((f) => f.key)).toEqual(['auto_title.enabled', 'auto_title.max_chars', 'auto_title.source_chars']);
    const draft = { ...draftOf(section, fields), 'auto_title.max_chars': '48', 'auto_title.enabled': false };
    expect(sectionFrom(section, fields, draft)).toEqual({
      auto_title: { enabled: false, max_chars: 48, source_chars: 600 },
      god_mode: false,
    });
    const lines = fieldsOf('checkpoint', settings.checkpoint);
    expect(sectionFrom(settings.checkpoint, lines, { ...draftOf(settings.checkpoint, lines), exclude: '*.log\n\n target/ \n' })).toMatchObject({
      exclude: ['*.log', 'target/'],
    });
    expect(fieldsOf('tools', settings.tools).find((f) => f.key === 'default_shell')?.kind).toBe('choice');
  });

  it.each([
    ['context', 'config-context-compact_ratio', 'abc', 'compact_ratio must be a number'],
    ['cost', 'config-cost-rates', '[{', 'rates is not valid JSON'],
  ])('refuses a bad %s field before sending anything', async (_section, id, text, message) => {
    const mock = useMock({ config_update: () => config() });
    const root = mount(<ConfigSections config={config()} onConfig={() => undefined} />);
    const form = root.querySelector<HTMLInputElement>(`#${id}`)!.closest('form')!;
    type(root.querySelector<HTMLInputElement>(`#${id}`)!, text);
    act(() => void form.dispatchEvent(new Event('submit', { cancelable: true })));
    await settle();
    expect(form.querySelector('.error-banner')?.textContent).toContain(message);
    expect(mock.callsOf('config_update')).toHaveLength(0);
  });

  it('sends one section whole under the revision it was read at and shows the answer', async () => {
    const next = config({ revision: 5 });
    (next.settings.limits as { max_rounds: number }).max_rounds = 40;
    const mock = useMock({ config_update: () => next });
    const onConfig = vi.fn();
    const root = mount(<ConfigSections config={config()} onConfig={onConfig} />);
    type(root.querySelector<HTMLInputElement>('#config-limits-max_rounds')!, '40');
    click(root.querySelector<HTMLElement>('#config-limits-max_rounds')!.closest('form')!.querySelector('button[type=submit]')!);
    await settle();
    expect(mock.callsOf('config_update')[0].args).toEqual({
      req: { limits: { max_rounds: 40, max_depth: 2, task_wait_secs: 60 }, expected_revision: 4 },
    });
    expect(onConfig).toHaveBeenCalledWith(next);
    expect(root.textContent).toContain('Saved');
  });

  it('shows the engine refusing a stale revision', async () => {
    useMock({
      config_update: () => {
        throw { code: 'engine_state_conflict', category: 'conflict', message: { key: 'x', fallback: 'the configuration changed meanwhile' } };
      },
    });
    const root = mount(<ConfigSections config={config()} onConfig={() => undefined} />);
    click(root.querySelector<HTMLElement>('#config-log-level')!.closest('form')!.querySelector('button[type=submit]')!);
    await settle();
    expect(root.querySelector('.error-banner')?.textContent).toContain('the configuration changed meanwhile');
  });
});

describe('permissions', () => {
  it("turns full authorization on only after the user confirms in the page's own dialog, and says so to the engine", async () => {
    const confirm = vi.spyOn(window, 'confirm');
    const mock = useMock({ config_update: () => config({ revision: 5 }) });
    const root = mount(<PermissionsSection config={config()} onConfig={() => undefined} />);
    const box = byText(root, 'label', 'Full authorization').querySelector('input')!;
    click(box);
    await settle();
    click(byText(root, '.dialog button', 'Cancel'));
    await settle();
    expect(root.querySelector('.dialog')).toBeNull();
    expect(mock.callsOf('config_update')).toHaveLength(0);
    click(box);
    await settle();
    click(byText(root, '.dialog button', 'Turn on'));
    await settle();
    expect(confirm).not.toHaveBeenCalled();
    expect(mock.callsOf('config_update')[0].args).toEqual({
      req: { session: { ...settings.session, god_mode: true }, expected_revision: 4, confirm_god_mode: true },
    });
  });

  it('turns it off without a question', async () => {
    const confirm = vi.spyOn(window, 'confirm');
    const mock = useMock({ config_update: () => config() });
    const on = config();
    (on.settings.session as { god_mode: boolean }).god_mode = true;
    const root = mount(<PermissionsSection config={on} onConfig={() => undefined} />);
    expect(root.querySelector('.notice.warn')?.textContent).toBe('Every tool call runs without asking.');
    click(byText(root, 'label', 'Full authorization').querySelector('input')!);
    await settle();
    expect(confirm).not.toHaveBeenCalled();
    expect(mock.callsOf('config_update')[0].args.req).toEqual({ session: { ...settings.session, god_mode: false }, expected_revision: 4 });
  });
});

const stored: ManagedResource = {
  resource_id: '00000000-0000-4000-8000-0000000000r1',
  label: 'orders',
  kind: 'database',
  provider: 'postgresql',
  environment: 'production',
  config: { host: 'db.internal', database: 'orders', user: 'ro', port: 5432 },
  capabilities: ['schema'],
  workspace_ids: ['ws-1'],
  enabled: true,
  credential_present: true,
  fingerprint: 'f',
  updated_at: '2026-01-01T00:00:00Z',
};

describe('database connections', () => {
  it('adds a connection for the open workspace with its password and lists what the engine stored', async () => {
    const list: ManagedResource[] = [];
    const mock = useMock({
      managed_resource_list: () => list,
      managed_resource_upsert: () => {
        list.push(stored);
        return stored;
      },
    });
    const root = mount(<ResourcesSection workspaceId="ws-1" />);
    await settle();
    expect(mock.callsOf('managed_resource_list')[0].args).toEqual({ req: { kind: 'database' } });
    const input = (label: string) => byText(root, 'label', label).querySelector('input')!;
    type(input('Name'), 'orders');
    type(input('host'), 'db.internal');
    type(input('database'), 'orders');
    type(input('user'), 'ro');
    type(input('port'), '5432');
    type(input('Password (stored in the vault)'), 'pw');
    click(byText(root, 'button', 'Add'));
    await settle();
    expect(mock.callsOf('managed_resource_upsert')[0].args).toEqual({
      req: {
        label: 'orders',
        kind: 'database',
        provider: 'postgresql',
        environment: 'development',
        config: { host: 'db.internal', database: 'orders', user: 'ro', port: 5432 },
        capabilities: ['schema'],
        workspace_ids: ['ws-1'],
        enabled: true,
        secret: 'pw',
      },
    });
    expect(root.querySelector('.resource')?.textContent).toContain('password stored');
    expect(input('Password (stored in the vault)').value).toBe('');
  });

  it('refuses a port that is not a whole number and sends nothing', async () => {
    const mock = useMock({ managed_resource_list: () => [] });
    const root = mount(<ResourcesSection workspaceId="ws-1" />);
    await settle();
    type(byText(root, 'label', 'Name').querySelector('input')!, 'x');
    type(byText(root, 'label', 'port').querySelector('input')!, '54a');
    click(byText(root, 'button', 'Add'));
    await settle();
    expect(root.querySelector('.error-banner')?.textContent).toContain('port must be a whole number');
    expect(mock.callsOf('managed_resource_upsert')).toHaveLength(0);
  });

  it('switches a stored connection off without its secret and deletes it after a question', async () => {
    const confirm = vi.spyOn(window, 'confirm');
    const mock = useMock({
      managed_resource_list: () => [stored],
      managed_resource_upsert: () => ({ ...stored, enabled: false }),
      managed_resource_delete: () => null,
    });
    const root = mount(<ResourcesSection workspaceId={null} />);
    await settle();
    expect(byText(root, 'button', 'Add').hasAttribute('disabled')).toBe(true);
    click(byText(root, '.resource label', 'Enabled').querySelector('input')!);
    await settle();
    const req = mock.callsOf('managed_resource_upsert')[0].args.req as Record<string, unknown>;
    expect(req.enabled).toBe(false);
    expect(req.resource_id).toBe(stored.resource_id);
    expect('secret' in req).toBe(false);
    click(byText(root, '.resource button', 'Remove'));
    await settle();
    expect(mock.callsOf('managed_resource_delete')).toHaveLength(0);
    expect(root.querySelector('.dialog h2')?.textContent).toContain(stored.label);
    click(byText(root, '.dialog button.danger', 'Remove'));
    await settle();
    expect(confirm).not.toHaveBeenCalled();
    expect(mock.callsOf('managed_resource_delete')[0].args).toEqual({ req: { resource_id: stored.resource_id } });
  });
});

describe('remote daemon', () => {
  it('shows where the engine runs and why it is unavailable', () => {
    useMock();
    const root = mount(
      <RemoteSection backend={{ mode: 'unavailable', url: 'https://daemon.example:7443', error: '远程 daemon 连接失败' }} />,
    );
    expect(root.textContent).toContain('unavailable');
    expect(root.textContent).toContain('https://daemon.example:7443');
    expect(root.querySelector('.danger-text')?.textContent).toBe('远程 daemon 连接失败');
  });
});
