// Turn events and notices as the subscription channels carry them.
import type {
  ApiError,
  CompactionReason,
  CostTotal,
  InteractionBody,
  InteractionDecision,
  LocalizedMessage,
  NoticeLevel,
  TokenUsage,
  ToolDisplay,
  ToolStatus,
  TurnStats,
  TurnStatus,
} from './records';

export interface ModelRef {
  provider_id: string;
  model_id: string;
  display_name: string;
}

export interface AgentRef {
  name: string;
  agent_id?: string;
  parent_agent_id?: string;
}

export interface StreamToolCall {
  call_id: string;
  name: string;
  args: string;
}

export type BlockKind = 'reasoning' | 'text' | 'tool_call';

export type BlockFinal =
  | { type: 'reasoning'; text: string; truncated?: boolean }
  | { type: 'text'; text: string; truncated?: boolean }
  | { type: 'tool_call'; calls: StreamToolCall[] };

export interface RoundStats {
  tools: TurnStats['tools'];
  usage: TokenUsage;
  cost?: CostTotal;
  duration_ms: number;
}

export type SteeringContent =
  | { kind: 'user'; text: string }
  | { kind: 'task_update'; task_id: string; state: string; summary?: string; job_title?: string };

export type StreamPayload =
  | { type: 'turn_start'; model: ModelRef; resumed?: boolean }
  | { type: 'turn_end'; status: TurnStatus; reason?: string; stats: TurnStats }
  | { type: 'round_start'; round_id: string; round_seq: number; model: ModelRef }
  | { type: 'round_end'; round_id: string; outcome: string; stats: RoundStats }
  | { type: 'block_start'; block_id: string; index: number; kind: BlockKind }
  | { type: 'block_delta'; block_id: string; delta: string }
  | { type: 'block_end'; block_id: string; block: BlockFinal }
  | { type: 'tool_detected'; block_id: string; call_index: number; name: string }
  | { type: 'tool_exec_start'; call_id: string; name: string }
  | { type: 'tool_output_delta'; call_id: string; stream: 'stdout' | 'stderr' | 'progress'; chunk: string }
  | {
      type: 'tool_exec_end';
      call_id: string;
      status: ToolStatus;
      display?: ToolDisplay[];
      summary?: string;
      duration_ms?: number;
    }
  | {
      type: 'usage';
      round_id: string;
      round: TokenUsage;
      turn: TokenUsage;
      session: TokenUsage;
      context: { used: number | null; window: number };
      cost?: CostTotal;
    }
  | { type: 'compaction_start'; reason: CompactionReason }
  | { type: 'compaction_end'; replaces: [number, number]; summary: string; summary_tokens?: number }
  | { type: 'mailbox_consumed'; submission_ids: string[]; via: 'turn' | 'steer' }
  | { type: 'steering_injected'; entry_id: string; submission_id: string; content?: SteeringContent }
  | { type: 'interaction_required'; interaction_id: string; body: InteractionBody }
  | { type: 'interaction_resolved'; interaction_id: string; decision: InteractionDecision }
  | { type: 'notice'; level: NoticeLevel; code: string; message: LocalizedMessage }
  | { type: 'error'; error: ApiError };

export interface StreamEvent {
  seq: number;
  session_id: string;
  turn_id: string;
  agent: AgentRef;
  payload: StreamPayload;
}

export type StateNoticeKind =
  | 'turn_state_changed'
  | 'interaction_pending'
  | 'interaction_resolved'
  | 'session_meta_changed'
  | 'mailbox_changed';

export interface StateNotice {
  session_id: string;
  turn_id?: string;
  change: StateNoticeKind;
}

export type SubscriptionMessage<T> =
  | { kind: 'event'; event: T }
  | { kind: 'subscription_lost'; skipped: number }
  | { kind: 'snapshot'; active: boolean }
  | { kind: 'checkpoint_status'; status: CheckpointStatus };

// A workspace snapshot's latest status on the engine's board, sent beside the notices; `key` names the
// operation (later operations sort after earlier ones), `label` is the workspace id and folder.
export type SnapshotState =
  | { state: 'started' | 'cancelled' | 'disabled' }
  | { state: 'progress'; files: number; bytes: number }
  | { state: 'ready'; unchanged: boolean; skipped: number; files: number; bytes: number; ms: number }
  | { state: 'failed'; message: string };

export interface CheckpointStatus {
  key: string;
  label: string;
  status: SnapshotState;
}

// Anything else on a channel is dropped rather than guessed at.
export function decodeSubscriptionMessage<T>(value: unknown): SubscriptionMessage<T> | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  switch (v.kind) {
    case 'event':
      return typeof v.event === 'object' && v.event !== null ? { kind: 'event', event: v.event as T } : null;
    case 'subscription_lost':
      return typeof v.skipped === 'number' ? { kind: 'subscription_lost', skipped: v.skipped } : null;
    case 'snapshot':
      return typeof v.active === 'boolean' ? { kind: 'snapshot', active: v.active } : null;
    case 'checkpoint_status': {
      const status = v.status as Record<string, unknown> | null;
      if (typeof v.key !== 'string' || typeof v.label !== 'string' || typeof status?.state !== 'string') return null;
      return { kind: 'checkpoint_status', status: { key: v.key, label: v.label, status: status as unknown as SnapshotState } };
    }
    default:
      return null;
  }
}
