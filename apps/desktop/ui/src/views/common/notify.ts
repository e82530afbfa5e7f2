// Short messages the page gives about something the user just did (a link that could not open, say),
// shown for a while by the app's toast area.
export const NOTIFY_EVENT = 'vantro:notify';

export function notify(text: string): void {
  if (typeof window === 'undefined') return;
  window.dispatchEvent(new CustomEvent<string>(NOTIFY_EVENT, { detail: text }));
}

// Who opens a file named in rendered text: the session view of a workspace, while it is shown; it also
// tells whether such a file exists, so that a name of none is not offered as a link.
let opener: ((path: string) => void) | null = null;
let checker: ((path: string) => Promise<boolean>) | null = null;

export function setFileOpener(next: ((path: string) => void) | null, exists: ((path: string) => Promise<boolean>) | null = null): void {
  opener = next;
  checker = exists;
}

export function fileChecker(): ((path: string) => Promise<boolean>) | null {
  return checker;
}

export function fileOpener(): ((path: string) => void) | null {
  return opener;
}
