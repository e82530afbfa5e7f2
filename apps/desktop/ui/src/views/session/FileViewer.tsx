import { useEffect, useRef } from 'preact/hooks';
import type { WorkspaceFileText } from '../../ipc/commands/workspaces';
import { t } from '../../i18n';

// A file of the workspace named in an answer, as the engine read it; a long one is cut for the page.
const SHOWN_CHARS = 200_000;

export function FileViewer({ file, onClose }: { file: WorkspaceFileText; onClose: () => void }) {
  const close = useRef<HTMLButtonElement>(null);
  useEffect(() => close.current?.focus(), [file]);
  const cut = file.content.length > SHOWN_CHARS;
  return (
    <div class="file-viewer" role="dialog" aria-modal="true" aria-label={t('file.title', { path: file.path })} onKeyDown={(e) => e.key === 'Escape' && onClose()}>
      <header>
        <span class="path">{file.path}</span>
        <button ref={close} type="button" class="small" onClick={onClose}>
          {t('file.close')}
        </button>
      </header>
      {cut && <p class="muted">{t('file.cut', { n: SHOWN_CHARS })}</p>}
      <pre class="output file-text">{cut ? file.content.slice(0, SHOWN_CHARS) : file.content}</pre>
    </div>
  );
}
