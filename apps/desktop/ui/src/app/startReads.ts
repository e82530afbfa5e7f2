import type { BackendInfo, DesktopPrefs, WorkspaceSummary } from '../ipc/records';
import { desktopBackendInfo, desktopLastSession, desktopPrefs, type LastSession } from '../ipc/commands/desktop';
import { workspaceList } from '../ipc/commands/workspaces';

// The reads the first screen waits for.
export interface StartReads {
  info: Promise<BackendInfo>;
  prefs: Promise<DesktopPrefs>;
  last: Promise<LastSession | null>;
  workspaces: Promise<WorkspaceSummary[]>;
}

let asked: StartReads | null = null;

function ask(): StartReads {
  return { info: desktopBackendInfo(), prefs: desktopPrefs(), last: desktopLastSession(), workspaces: workspaceList(false) };
}

// Asked by the entry before the rest of the script runs, so that the answers travel while it does. A failure
// is seen by whoever takes them, not reported as unhandled before then.
export function askStartReads(): void {
  asked = ask();
  for (const read of Object.values(asked)) read.catch(() => undefined);
}

// The reads asked early, once; asked now when there were none (a second mount, or a test).
export function takeStartReads(): StartReads {
  const reads = asked ?? ask();
  asked = null;
  return reads;
}
