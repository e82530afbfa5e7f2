import { invoke } from '../bridge';
import type { WorkspaceKind, WorkspaceSelector, WorkspaceSummary } from '../records';

export const byId = (workspace_id: string): WorkspaceSelector => ({ by: 'id', workspace_id });

export const workspaceList = (includeHidden = false) =>
  invoke<WorkspaceSummary[]>('workspace_list', { includeHidden });

export const workspaceResolve = (root: string, name: string, kind?: WorkspaceKind) =>
  invoke<WorkspaceSummary>('workspace_resolve', kind ? { root, name, kind } : { root, name });

export const workspaceCreateChat = (name: string) => invoke<WorkspaceSummary>('workspace_create_chat', { name });

export const workspaceGet = (workspaceId: string) => invoke<WorkspaceSummary>('workspace_get', { workspaceId });

export const workspaceUpdate = (req: {
  workspace_id: string;
  name?: string;
  pinned?: boolean;
  hidden?: boolean;
  sort_order?: number;
}) => invoke<WorkspaceSummary>('workspace_update', { req });

export const workspaceDelete = (workspaceId: string) => invoke<null>('workspace_delete', { workspaceId });

// The folder's last component, as the default name of a workspace opened from a path.
export function folderName(root: string): string {
  const parts = root.split(/[\\/]+/).filter((p) => p.length > 0);
  return parts.length > 0 ? parts[parts.length - 1] : root;
}

export interface WorkspaceFileText {
  path: string;
  content: string;
  bytes: number;
  modified_at?: string;
}

export const workspaceFileRead = (workspaceId: string, path: string) =>
  invoke<WorkspaceFileText>('workspace_file_read', { req: { workspace: byId(workspaceId), path } });
