import { invoke } from '../bridge';
import type {
  ExtensionCatalog,
  ExtensionDescriptor,
  ExtensionKind,
  McpAuthMode,
  McpOAuthBeginResult,
  McpOAuthStatusResult,
} from '../records';

export const extensionCatalog = (workspace_root?: string) =>
  invoke<ExtensionCatalog>('extension_catalog', { req: workspace_root ? { workspace_root } : {} });

export const extensionSetEnabled = (kind: ExtensionKind, id: string, enabled: boolean) =>
  invoke<ExtensionDescriptor>('extension_set_enabled', { req: { kind, id, enabled } });

export const extensionRemove = (kind: ExtensionKind, id: string) => invoke<null>('extension_remove', { req: { kind, id } });

export const mcpSetToken = (id: string, token: string) => invoke<null>('extension_mcp_set_token', { req: { id, token } });

export const mcpSetKey = (id: string, key: string) => invoke<null>('extension_mcp_set_key', { req: { id, key } });

export const mcpOAuthBegin = (id: string) => invoke<McpOAuthBeginResult>('extension_mcp_oauth_begin', { req: { id } });

export const mcpOAuthStatus = (flow_id: string) =>
  invoke<McpOAuthStatusResult>('extension_mcp_oauth_status', { req: { flow_id } });

export const mcpOAuthCancel = (flow_id: string) => invoke<null>('extension_mcp_oauth_cancel', { req: { flow_id } });

export const mcpLogout = (id: string) => invoke<null>('extension_mcp_logout', { req: { id } });

// The server's secret: "bearer", "api_key", "oauth", or null when it needs none.
export function authMode(auth: McpAuthMode | null): string | null {
  return auth && auth.kind !== 'none' ? auth.kind : null;
}

// A flow's state and, when it failed, why.
export function flowState(result: McpOAuthStatusResult): { state: string; message: string } {
  return { state: result.status.status, message: result.status.status === 'failed' ? result.status.message : '' };
}

export type McpTransportInput = { kind: 'stdio'; command: string; args: string[] } | { kind: 'http'; url: string };

export interface McpUpsertReq {
  id: string;
  label?: string;
  transport: McpTransportInput;
  auth: { kind: 'none' } | { kind: 'bearer' };
  credential?: string;
}

export const mcpUpsert = (req: McpUpsertReq) => invoke<ExtensionDescriptor>('extension_mcp_upsert', { req });

export const mcpImport = (path: string, accept_capabilities: boolean) =>
  invoke<{ ids: string[] }>('extension_mcp_import', { req: { path, accept_capabilities } });
