import { isConnectionError } from './errors';

// Whether the daemon answers again after it could not be reached: a command that failed for the connection
// answering once more says so, and whatever said the connection failed can stop saying it.
const failedForConnection = new Set<string>();
const listeners = new Set<() => void>();

export function noteAnswer(command: string): void {
  if (!failedForConnection.has(command)) return;
  failedForConnection.clear();
  for (const listener of [...listeners]) listener();
}

export function noteFailure(command: string, error: unknown): void {
  if (isConnectionError(error)) failedForConnection.add(command);
}

// Calls `listener` each time the connection works again; gives the call that stops it.
export function onReconnected(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}
