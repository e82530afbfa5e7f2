import { invoke } from '../bridge';
import type { MemoryCategory, MemoryRecord, MemoryScope } from '../records';

const scoped = (scope: MemoryScope, workspaceId?: string) =>
  scope === 'workspace' && workspaceId ? { scope, workspace_id: workspaceId } : { scope };

export const memoryList = (scope: MemoryScope, workspaceId?: string) =>
  invoke<MemoryRecord[]>('memory_list', { req: { ...scoped(scope, workspaceId), include_removed: false } });

// A fact typed in by hand is its own quote: the user's words are the fact.
export const memoryAdd = (scope: MemoryScope, category: MemoryCategory, fact: string, workspaceId?: string) =>
  invoke<MemoryRecord>('memory_add', { req: { ...scoped(scope, workspaceId), category, fact, source_quote: fact } });

export const memoryRemove = (memory_id: string) => invoke<MemoryRecord>('memory_remove', { req: { memory_id } });

// Null when nothing is left to undo.
export const memoryUndo = (scope: MemoryScope, workspaceId?: string) =>
  invoke<MemoryRecord | null>('memory_undo', { req: scoped(scope, workspaceId) });
