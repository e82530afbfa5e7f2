import { memo } from 'preact/compat';
import { useMemo, useRef } from 'preact/hooks';
import { renderBlock } from '../../markdown/render';
import { BlockSplitter, type References } from '../../markdown/blocks';
import { openUrl } from '../../ipc/commands/desktop';
import { t } from '../../i18n';

// Clicks inside rendered text: copy buttons copy their block, links open outside the window.
export function onRenderedClick(e: MouseEvent): void {
  const target = e.target as HTMLElement | null;
  if (!target) return;
  const copy = target.closest('.code-copy') as HTMLElement | null;
  if (copy) {
    const code = copy.parentElement?.querySelector('code')?.textContent ?? '';
    void navigator.clipboard?.writeText(code).then(() => {
      copy.textContent = t('session.copied');
    });
    return;
  }
  const link = target.closest('a') as HTMLAnchorElement | null;
  if (link) {
    e.preventDefault();
    const href = link.getAttribute('href') ?? '';
    if (/^(https?:|mailto:)/i.test(href)) void openUrl(href).catch(() => undefined);
  }
}

const Block = memo(function Block({ text, open, references }: { text: string; open: boolean; references: References | null }) {
  const html = useMemo(() => renderBlock(text, open, references), [text, open, references]);
  return <div class="md-block" dangerouslySetInnerHTML={{ __html: html }} />;
});

// Each top-level block is its own element, so new text only touches the last one.
export const Markdown = memo(function Markdown({ text, streaming = false }: { text: string; streaming?: boolean }) {
  const splitter = useRef<BlockSplitter | null>(null);
  splitter.current ??= new BlockSplitter();
  const { sources, references } = useMemo(() => splitter.current!.split(text), [text]);
  return (
    <div class="md" onClick={onRenderedClick} onAuxClick={onRenderedClick}>
      {sources.map((b, i) => (
        <Block key={i} text={b} open={streaming && i === sources.length - 1} references={references} />
      ))}
    </div>
  );
});
