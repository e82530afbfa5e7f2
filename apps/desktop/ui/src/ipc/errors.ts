import type { ApiError } from './records';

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

// The text to show for any failure; engine messages are shown as they come.
export function errorText(error: unknown): string {
  if (error instanceof CommandError) return error.message;
  if (isApiError(error)) return error.message.fallback;
  if (error instanceof Error) return error.message;
  return String(error);
}
