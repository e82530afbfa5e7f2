// Short messages the page gives about something the user just did (a link that could not open, say),
// shown for a while by the app's toast area.
export const NOTIFY_EVENT = 'vantro:notify';

export function notify(text: string): void {
  if (typeof window === 'undefined') return;
  window.dispatchEvent(new CustomEvent<string>(NOTIFY_EVENT, { detail: text }));
}

// Who opens a file named in rendered text: the session view of a workspace, while it is shown.
let opener: ((path: string) => void) | null = null;

export function setFileOpener(next: ((path: string) => void) | null): void {
  opener = next;
}

export function fileOpener(): ((path: string) => void) | null {
  return opener;
}
