import type { ApiError } from './records';
import { hasKey, messageText } from '../i18n';
import { remoteReason } from '../i18n/remoteReasons';

// A command's rejection: the engine's error envelope, or a plain text from the program
// (argument errors, unknown commands, local command failures).
export class CommandError extends Error {
  readonly command: string;
  readonly api: ApiError | null;

  constructor(command: string, api: ApiError | null, text: string) {
    super(text);
    this.name = 'CommandError';
    this.command = command;
    this.api = api;
  }

  get code(): string | null {
    return this.api?.code ?? null;
  }

  get incidentId(): string | null {
    return this.api?.incident_id ?? null;
  }
}

export function isApiError(value: unknown): value is ApiError {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  const message = v.message as Record<string, unknown> | undefined;
  return (
    typeof v.code === 'string' &&
    typeof v.category === 'string' &&
    typeof message === 'object' &&
    message !== null &&
    typeof message.fallback === 'string'
  );
}

// Turns whatever a rejected invoke carried into a CommandError.
export function decodeRejection(command: string, value: unknown): CommandError {
  if (value instanceof CommandError) return value;
  if (isApiError(value)) return new CommandError(command, value, value.message.fallback);
  if (typeof value === 'string') return new CommandError(command, null, value);
  if (value instanceof Error) return new CommandError(command, null, value.message);
  let text: string;
  try {
    text = JSON.stringify(value) ?? String(value);
  } catch {
    text = String(value);
  }
  return new CommandError(command, null, text);
}

// The text to show for any failure: an engine message in the page's words when the page knows its key; else the
// text as it comes, in the page's words when it is one of the remote client's fixed texts.
export function errorText(error: unknown): string {
  const api = error instanceof CommandError ? error.api : isApiError(error) ? error : null;
  if (api && hasKey(api.message.key)) return messageText(api.message.key, api.message.fallback, api.message.args ?? {});
  if (api) return remoteReason(api.message.fallback);
  if (error instanceof Error) return remoteReason(error.message);
  return remoteReason(String(error));
}

// A failure to reach the remote daemon or to read its answer, which goes once the connection works again.
export function isConnectionError(error: unknown): boolean {
  const code = error instanceof CommandError ? error.code : isApiError(error) ? error.code : null;
  return code === 'daemon_unavailable' || code === 'daemon_http_error';
}
