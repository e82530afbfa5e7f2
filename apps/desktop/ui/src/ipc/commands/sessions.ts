import { invoke } from '../bridge';
import type {
  Page,
  SessionOpened,
  SessionSearchHit,
  SessionSummary,
  TranscriptEntry,
  WorkspaceSelector,
} from '../records';

export async function sessionList(workspace: WorkspaceSelector, opts: { limit?: number; offset?: number } = {}) {
  const reply = await invoke<Page<SessionSummary>>('session_list', { req: { workspace, ...opts } });
  return reply.items;
}

export const sessionOpen = (workspace: WorkspaceSelector, session_id?: string) =>
  invoke<SessionOpened>('session_open', { req: session_id ? { workspace, session_id } : { workspace } });

export const sessionRename = (session_id: string, title: string) =>
  invoke<SessionSummary>('session_rename', { req: { session_id, title } });

export const sessionDelete = (sessionId: string) => invoke<null>('session_delete', { sessionId });

export const sessionSetModel = (sessionId: string, modelRef: string) =>
  invoke<unknown>('session_set_model', { sessionId, modelRef });

export const sessionSearch = (query: string, workspace?: WorkspaceSelector, limit?: number) =>
  invoke<SessionSearchHit[]>('session_search', {
    req: { query, ...(workspace ? { workspace } : {}), ...(limit !== undefined ? { limit } : {}) },
  });

// Pages count turns from the newest: offset 0 is the latest `limit` turns.
export const sessionTranscript = (session_id: string, opts: { offset?: number; limit?: number; after_turn_seq?: number }) =>
  invoke<Page<TranscriptEntry>>('session_transcript', { req: { session_id, ...opts } });
