import { invoke } from '../bridge';
import type {
  CheckpointChanges,
  CheckpointTaken,
  CheckpointTimeline,
  FileDiff,
  RestoreResult,
  TurnChanges,
  UndoStateView,
} from '../records';

export type DiffReference = 'previous' | 'live';

export const checkpointList = (workspace_id: string, opts: { turn_level_only?: boolean; limit?: number; offset?: number } = {}) =>
  invoke<CheckpointTimeline>('checkpoint_list', { req: { workspace_id, ...opts } });

export const checkpointTake = (workspace_id: string, label?: string) =>
  invoke<CheckpointTaken>('checkpoint_take', { req: label ? { workspace_id, label } : { workspace_id } });

export const checkpointChanges = (workspace_id: string, checkpoint_id: string, reference: DiffReference = 'previous') =>
  invoke<CheckpointChanges>('checkpoint_changes', { req: { workspace_id, checkpoint_id, reference } });

export const checkpointDiff = (workspace_id: string, checkpoint_id: string, path: string, reference: DiffReference = 'previous') =>
  invoke<FileDiff>('checkpoint_diff', { req: { workspace_id, checkpoint_id, path, reference } });

export const checkpointRestoreFile = (workspace_id: string, checkpoint_id: string, path: string) =>
  invoke<RestoreResult>('checkpoint_restore_file', { req: { workspace_id, checkpoint_id, path } });

export const turnChanges = (sessionId: string, turnId: string) =>
  invoke<TurnChanges>('turn_changes', { sessionId, turnId });

export const turnDiff = (session_id: string, turn_id: string, path: string) =>
  invoke<FileDiff>('turn_diff', { req: { session_id, turn_id, path } });

export const undoState = (sessionId: string) => invoke<UndoStateView>('undo_state', { sessionId });

export const undo = (session_id: string, turn_id: string, opts: { force?: boolean; delete_added?: boolean } = {}) =>
  invoke<RestoreResult>('undo', { req: { session_id, turn_id, ...opts } });

export const redo = (sessionId: string, opts: { force?: boolean; delete_added?: boolean } = {}) =>
  invoke<RestoreResult>('redo', { sessionId, req: { ...opts } });

export const revertFile = (session_id: string, turn_id: string, path: string, force = false) =>
  invoke<RestoreResult>('revert_file', { req: { session_id, turn_id, path, force } });
