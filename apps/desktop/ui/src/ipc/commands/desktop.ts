import { invoke } from '../bridge';
import type { BackendInfo, DesktopPrefs, PickedFile, PickFilesRequest, PreparedAttachment } from '../records';

export type Appearance = 'light' | 'dark' | 'system';

export const desktopAppInfo = () => invoke<{ version: string }>('desktop_app_info');
export const desktopBackendInfo = () => invoke<BackendInfo>('desktop_backend_info');
export const desktopPrefs = () => invoke<DesktopPrefs>('desktop_prefs');
export const saveDesktopPrefs = (prefs: DesktopPrefs) => invoke<null>('save_desktop_prefs', { prefs });
// The session the window showed last, for the next start.
export interface LastSession {
  workspace_id: string;
  session_id: string;
}
export const desktopLastSession = () => invoke<LastSession | null>('desktop_last_session');
export const saveDesktopLastSession = (workspaceId: string, sessionId: string) =>
  invoke<null>('save_desktop_last_session', { workspaceId, sessionId });
export const desktopWindowTheme = (appearance: Appearance) => invoke<null>('desktop_window_theme', { appearance });
export const openUrl = (url: string) => invoke<null>('open_url', { url });

// open_url rejects with the program's own sentences, each a fixed lead and a full-width colon before the reason
// (the opener's, the parser's or the scheme); the page says what happened in its own words and keeps the reason.
export type OpenUrlFailure = { kind: 'failed' | 'scheme' | 'invalid' | 'other'; reason: string };
const OPEN_URL_LEADS: [string, OpenUrlFailure['kind']][] = [
  ['打开失败：', 'failed'],
  ['不允许打开的协议：', 'scheme'],
  ['不是合法 URL：', 'invalid'],
];
export function openUrlFailure(text: string): OpenUrlFailure {
  for (const [lead, kind] of OPEN_URL_LEADS) {
    if (text.startsWith(lead)) return { kind, reason: text.slice(lead.length) };
  }
  return { kind: 'other', reason: text };
}

export const pickFiles = (request: PickFilesRequest) => invoke<PickedFile[]>('pick_files', { request });
export const pickAttachments = (request: PickFilesRequest) =>
  invoke<PreparedAttachment[]>('pick_attachments', { request });
export const prepareAttachments = (paths: string[]) => invoke<PreparedAttachment[]>('prepare_attachments', { paths });
export const savePastedAttachment = (name: string, dataBase64: string) =>
  invoke<PreparedAttachment>('save_pasted_attachment', { name, dataBase64 });
