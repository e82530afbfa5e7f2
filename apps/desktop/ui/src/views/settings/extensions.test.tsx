import { afterEach, describe, expect, it } from 'vitest';
import { byText, click, mount, settle, type, unmountAll, until, useMock } from '../../test/harness';
import type { ExtensionDescriptor } from '../../ipc/records';
import { ExtensionsSection } from './ExtensionsSection';

afterEach(unmountAll);

const mcp = (id: string, authentication: ExtensionDescriptor['authentication']): ExtensionDescriptor => ({
  id,
  kind: 'mcp',
  name: id,
  description: null,
  version: null,
  location: `/mcp/${id}.json`,
  enabled: true,
  origin: null,
  capabilities: [],
  authentication,
  runtime_status: null,
  managed_runtime: null,
  managed_group: null,
  platform: null,
});

describe('extensions and MCP servers', () => {
  it('stores a bearer token, toggles and signs in with OAuth through the browser', async () => {
    let polls = 0;
    const mock = useMock({
      extension_catalog: () => ({
        installed: [mcp('docs', { kind: 'bearer' }), mcp('cloud', { kind: 'oauth', client_id: null, has_client_secret: false, scopes: [] })],
        active_skills: [],
        problems: [],
      }),
      extension_mcp_set_token: () => null,
      extension_set_enabled: () => null,
      extension_mcp_oauth_begin: () => ({ flow_id: 'f1', authorization_url: 'https://auth.example/authorize?x=1', redirect_uri: 'http://127.0.0.1:5000/oauth/callback', expires_at: '' }),
      open_url: () => null,
      extension_mcp_oauth_status: () => ({ flow_id: 'f1', id: 'cloud', status: { status: ++polls > 1 ? 'succeeded' : 'pending' }, expires_at: '' }),
    });
    const root = mount(<ExtensionsSection workspaceRoot="/w" />);
    await settle();
    expect(mock.callsOf('extension_catalog')[0].args).toEqual({ req: { workspace_root: '/w' } });

    type(root.querySelector<HTMLInputElement>('input[type=password]')!, 'tok');
    click(byText(root, 'button', 'Save'));
    await settle();
    expect(mock.callsOf('extension_mcp_set_token')[0].args).toEqual({ req: { id: 'docs', token: 'tok' } });

    click(root.querySelector<HTMLInputElement>('input[type=checkbox]')!);
    await settle();
    expect(mock.callsOf('extension_set_enabled')[0].args).toEqual({ req: { kind: 'mcp', id: 'docs', enabled: false } });

    click(byText(root, 'button', 'Sign in'));
    await settle();
    expect(mock.callsOf('open_url')[0].args).toEqual({ url: 'https://auth.example/authorize?x=1' });
    expect(root.textContent).toContain('Waiting for the browser sign-in');
    await until(() => root.textContent?.includes('Signed in'), 400);
    expect(mock.callsOf('extension_mcp_oauth_status')[0].args).toEqual({ req: { flow_id: 'f1' } });
  });
});
