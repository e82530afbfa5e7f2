import { invoke } from '../bridge';
import type { ExtensionCatalog, ExtensionKind, Json, McpOAuthBeginResult } from '../records';

export const extensionCatalog = (workspace_root?: string) =>
  invoke<ExtensionCatalog>('extension_catalog', { req: workspace_root ? { workspace_root } : {} });

export const extensionSetEnabled = (kind: ExtensionKind, id: string, enabled: boolean) =>
  invoke<unknown>('extension_set_enabled', { req: { kind, id, enabled } });

export const extensionRemove = (kind: ExtensionKind, id: string) => invoke<null>('extension_remove', { req: { kind, id } });

export const mcpSetToken = (id: string, token: string) => invoke<null>('extension_mcp_set_token', { req: { id, token } });

export const mcpSetKey = (id: string, key: string) => invoke<null>('extension_mcp_set_key', { req: { id, key } });

export const mcpOAuthBegin = (id: string) => invoke<McpOAuthBeginResult>('extension_mcp_oauth_begin', { req: { id } });

export const mcpOAuthStatus = (flow_id: string) => invoke<Record<string, Json>>('extension_mcp_oauth_status', { req: { flow_id } });

export const mcpOAuthCancel = (flow_id: string) => invoke<null>('extension_mcp_oauth_cancel', { req: { flow_id } });

export const mcpLogout = (id: string) => invoke<unknown>('extension_mcp_logout', { req: { id } });

// The server's secret: "bearer", "api_key", "oauth", or null when it needs none.
export function authMode(auth: Json | undefined): string | null {
  if (typeof auth === 'string') return auth === 'none' ? null : auth;
  if (auth && typeof auth === 'object' && !Array.isArray(auth)) {
    const tag = auth.mode ?? auth.type ?? auth.kind;
    if (typeof tag === 'string') return tag === 'none' ? null : tag;
    const keys = Object.keys(auth);
    if (keys.length === 1) return keys[0];
  }
  return null;
}

// A flow's state from its status record, whichever of the two tag names it carries.
export function flowState(status: Record<string, Json>): string {
  const v = status.state ?? status.status;
  return typeof v === 'string' ? v : 'pending';
}
