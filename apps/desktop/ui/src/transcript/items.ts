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
  // The submission it was sent as, when the live feed said so.
  submissionId?: string;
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
  // What the tool printed while it ran, bounded: its first characters, its last ones, and how many in all
  // (a command may print gigabytes; the whole of it is in the stored output object).
  output: string;
  outputTail: string;
  outputChars: number;
  durationMs: number | null;
  // A refusal the user gave in a question of this turn, rather than the permission policy's.
  refusedByUser?: boolean;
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
  // Null for a turn whose end the engine did not report (it stopped with the engine that ran it).
  stats: TurnStats | null;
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

export const OUTPUT_HEAD_CHARS = 4000;
export const OUTPUT_TAIL_CHARS = 4000;

// `chunk` added to a bounded output: the head fills first, then the tail keeps only the newest characters.
export function appendOutput(t: Pick<ToolItem, 'output' | 'outputTail' | 'outputChars'>, chunk: string) {
  const outputChars = t.outputChars + chunk.length;
  let output = t.output;
  let rest = chunk;
  if (output.length < OUTPUT_HEAD_CHARS) {
    const room = OUTPUT_HEAD_CHARS - output.length;
    output += rest.slice(0, room);
    rest = rest.slice(room);
  }
  let outputTail = t.outputTail;
  if (rest.length > 0) {
    outputTail = rest.length >= OUTPUT_TAIL_CHARS ? rest.slice(-OUTPUT_TAIL_CHARS) : (outputTail + rest).slice(-OUTPUT_TAIL_CHARS);
  }
  return { output, outputTail, outputChars };
}
