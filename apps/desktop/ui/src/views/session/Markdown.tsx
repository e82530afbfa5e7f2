import { memo } from 'preact/compat';
import { useMemo, useRef } from 'preact/hooks';
import { renderBlock } from '../../markdown/render';
import { BlockSplitter, type References } from '../../markdown/blocks';
import { openUrl } from '../../ipc/commands/desktop';
import { t } from '../../i18n';
import { errorText } from '../../ipc/errors';
import { fileOpener, notify } from '../common/notify';

// Clicks inside rendered text: copy buttons copy their block, links open outside the window.
export function onRenderedClick(e: MouseEvent): void {
  const target = e.target as HTMLElement | null;
  if (!target) return;
  const copy = target.closest('.code-copy') as HTMLElement | null;
  if (copy) {
    const code = copy.closest('.code-block')?.querySelector('code')?.textContent ?? '';
    void navigator.clipboard?.writeText(code).then(() => {
      copy.textContent = t('session.copied');
    });
    return;
  }
  const link = target.closest('a') as HTMLAnchorElement | null;
  if (link) {
    e.preventDefault();
    const path = link.dataset.path;
    if (path) {
      const open = fileOpener();
      if (open) open(path);
      else notify(t('md.noFileOpener'));
      return;
    }
    const href = link.getAttribute('href') ?? '';
    if (!/^(https?:|mailto:)/i.test(href)) return notify(t('md.linkBlocked'));
    openUrl(href)
      .then(() => notify(t('md.linkOpened', { url: href })))
      .catch((err) => notify(t('md.linkFailed', { url: href, reason: errorText(err) })));
  }
}

// A block longer than this is shown as plain text: laying it out (a table of thousands of rows, say) would
// hold the page for seconds.
export const MAX_MARKDOWN_CHARS = 50_000;
// A block still streaming is laid out again only once it has grown by a quarter since the last time (or while
// it is short); in between, the text that came since is shown plain after it. The work stays proportional to
// the text, not to the number of updates.
const REGROW = 1.25;
const STREAMING_PLAIN_CHARS = 8_000;
const ALWAYS_BELOW = 4_000;

interface Laid {
  text: string;
  html: string;
}

const Block = memo(function Block({ text, open, references }: { text: string; open: boolean; references: References | null }) {
  const last = useRef<Laid | null>(null);
  const plain = text.length > MAX_MARKDOWN_CHARS;
  const shown = useMemo((): { html: string; tail: string } | null => {
    if (plain) return null;
    const prev = last.current;
    if (open && prev && text.length >= ALWAYS_BELOW && text.length < prev.text.length * REGROW && text.startsWith(prev.text)) {
      return { html: prev.html, tail: text.slice(prev.text.length) };
    }
    const html = renderBlock(text, open, references);
    last.current = open ? { text, html } : null;
    return { html, tail: '' };
  }, [text, open, references, plain]);
  if (!shown) {
    // While it still grows only its end is shown: the whole of it laid out again on every update would cost
    // more each time.
    const cut = open ? text.length - STREAMING_PLAIN_CHARS : 0;
    return (
      <div class="md-block md-plain">
        <p class="muted">{t('md.plain')}</p>
        {cut > 0 && <p class="muted">{t('md.plainAbove', { n: cut })}</p>}
        <pre>{cut > 0 ? text.slice(cut) : text}</pre>
      </div>
    );
  }
  if (!shown.tail) return <div class="md-block" dangerouslySetInnerHTML={{ __html: shown.html }} />;
  return (
    <div class="md-block">
      <div dangerouslySetInnerHTML={{ __html: shown.html }} />
      <div class="md-tail">{shown.tail}</div>
    </div>
  );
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
