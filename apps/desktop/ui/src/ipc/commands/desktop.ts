import { invoke } from '../bridge';
import type { BackendInfo, DesktopPrefs, PickedFile, PickFilesRequest, PreparedAttachment } from '../records';

export type Appearance = 'light' | 'dark' | 'system';

export const desktopAppInfo = () => invoke<{ version: string }>('desktop_app_info');
export const desktopBackendInfo = () => invoke<BackendInfo>('desktop_backend_info');
export const desktopPrefs = () => invoke<DesktopPrefs>('desktop_prefs');
export const saveDesktopPrefs = (prefs: DesktopPrefs) => invoke<null>('save_desktop_prefs', { prefs });
export const desktopWindowTheme = (appearance: Appearance) => invoke<null>('desktop_window_theme', { appearance });
export const openUrl = (url: string) => invoke<null>('open_url', { url });

export const pickFiles = (request: PickFilesRequest) => invoke<PickedFile[]>('pick_files', { request });
export const pickAttachments = (request: PickFilesRequest) =>
  invoke<PreparedAttachment[]>('pick_attachments', { request });
export const prepareAttachments = (paths: string[]) => invoke<PreparedAttachment[]>('prepare_attachments', { paths });
export const savePastedAttachment = (name: string, dataBase64: string) =>
  invoke<PreparedAttachment>('save_pasted_attachment', { name, dataBase64 });
