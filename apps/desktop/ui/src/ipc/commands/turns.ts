import { invoke } from '../bridge';
import type {
  Command,
  Delivery,
  InteractionDecision,
  MessagePart,
  SubmitAck,
  ThinkingIntent,
  TurnState,
} from '../records';
import { newId } from './ids';

export interface SubmitIds {
  submission_id: string;
  client_request_id: string;
}

export const newSubmitIds = (): SubmitIds => ({ submission_id: newId(), client_request_id: newId() });

export interface SubmitOptions {
  delivery?: Delivery;
  modelRef?: string;
  thinking?: ThinkingIntent;
  // Those of an earlier attempt whose answer never came: the engine takes the message once, or names it a duplicate.
  ids?: SubmitIds;
}

export function submit(sessionId: string, parts: MessagePart[], opts: SubmitOptions = {}) {
  const ids = opts.ids ?? newSubmitIds();
  const submission = {
    submission_id: ids.submission_id,
    session_id: sessionId,
    client_request_id: ids.client_request_id,
    parts,
    delivery: opts.delivery ?? 'queue',
    ...(opts.modelRef ? { model_ref: opts.modelRef } : {}),
    ...(opts.thinking ? { thinking: opts.thinking } : {}),
  };
  return invoke<SubmitAck>('submit', { submission });
}

export const control = (command: Command) => invoke<null>('control', { command });

export const cancelTurn = (turn_id: string) => control({ command: 'cancel_turn', turn_id });

export const answerInteraction = (interaction_id: string, decision: InteractionDecision) =>
  control({ command: 'answer_interaction', interaction_id, decision });

export const retargetSubmission = (submission_id: string, delivery: Delivery) =>
  control({ command: 'retarget_submission', submission_id, delivery });

export const cancelSubmission = (submission_id: string) => control({ command: 'cancel_submission', submission_id });

export const forkSession = (session_id: string, keep_through_turn: number) =>
  control({ command: 'fork', session_id, keep_through_turn });

export const compactContext = (session_id: string) => control({ command: 'compact_context', session_id });

export const turnState = (turnId: string) => invoke<TurnState>('turn_state', { turnId });
