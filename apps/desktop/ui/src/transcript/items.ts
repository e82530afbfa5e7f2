import type {
  ApiError,
  CompactionReason,
  CostTotal,
  InteractionBody,
  InteractionDecision,
  LocalizedMessage,
  NoticeLevel,
  TaskUpdatePart,
  TokenUsage,
  ToolDisplay,
  ToolStatus,
  TranscriptPart,
  TurnStats,
  TurnStatus,
} from '../ipc/records';

// One row of the transcript view. Rows keep their key for their whole life, so a streaming row
// is updated in place and the rows around it are left alone.
interface Base {
  key: string;
  turnId: string;
}

export interface UserItem extends Base {
  kind: 'user';
  parts: TranscriptPart[];
  steering: boolean;
  pending: boolean;
}

export interface BlockItem extends Base {
  kind: 'reasoning' | 'text';
  text: string;
  streaming: boolean;
  truncated: boolean;
}

export interface ToolItem extends Base {
  kind: 'tool';
  callId: string | null;
  name: string;
  args: string;
  running: boolean;
  status: ToolStatus | null;
  display: ToolDisplay[];
  summary: string;
  output: string;
  durationMs: number | null;
}

export interface InteractionItem extends Base {
  kind: 'interaction';
  interactionId: string;
  body: InteractionBody;
  decision: InteractionDecision | null;
}

export interface NoticeItem extends Base {
  kind: 'notice';
  level: NoticeLevel;
  code: string;
  message: LocalizedMessage;
}

export interface ErrorItem extends Base {
  kind: 'error';
  error: ApiError;
}

export interface CompactionItem extends Base {
  kind: 'compaction';
  running: boolean;
  reason: CompactionReason | null;
  replaces: [number, number] | null;
  summary: string;
}

export interface TaskUpdateItem extends Base {
  kind: 'task_update';
  update: TaskUpdatePart;
}

export interface TurnUsage {
  usage: TokenUsage;
  cost: CostTotal | null;
  contextUsed: number | null;
  contextWindow: number | null;
}

export interface TurnEndItem extends Base {
  kind: 'turn_end';
  status: TurnStatus;
  reason: string | null;
  stats: TurnStats;
}

export type Item =
  | UserItem
  | BlockItem
  | ToolItem
  | InteractionItem
  | NoticeItem
  | ErrorItem
  | CompactionItem
  | TaskUpdateItem
  | TurnEndItem;
