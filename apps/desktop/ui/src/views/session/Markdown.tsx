import { memo } from 'preact/compat';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { BlockSplitter, References } from '../../markdown/blocks';
import { loadRenderer, renderer, type Renderer } from '../../markdown/lazy';
import { openUrl } from '../../ipc/commands/desktop';
import { t } from '../../i18n';
import { errorText } from '../../ipc/errors';
import { fileChecker, fileOpener, notify } from '../common/notify';
import { linkFailureText } from '../common/linkFailure';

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
      .catch((err) => notify(linkFailureText(href, errorText(err))));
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

// A table's rows are laid out a few at a time, each batch in its own task, and a growing table only lays out
// the rows that came since: a table of thousands of rows never holds the page in one go.
const TABLE_DELIMITER = /^ {0,3}\|?[ \t]*:?-+:?[ \t]*(\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;

// The head of a table (a line with a pipe over a row of delimiters) that `text` begins with, if it does. Found
// line by line: one pattern over both lines would try each pipe of a long first line as the split, a time
// that grows with the square of its length.
export function tableHead(text: string): string | null {
  const end = text.indexOf('\n');
  if (end < 0 || !text.slice(0, end).includes('|')) return null;
  const next = text.indexOf('\n', end + 1);
  const delimiter = text.slice(end + 1, next < 0 ? text.length : next);
  return TABLE_DELIMITER.test(delimiter) ? text.slice(0, end + 1 + delimiter.length) : null;
}
const TABLE_BATCH_ROWS = 25;
const TABLE_SLICE_MS = 8;

interface TableProgress {
  head: string;
  references: References | null;
  // The text the queued rows came from: a text that does not begin with it is laid out afresh.
  seen: string;
  // How much of the text has been queued as rows, and the rows not yet laid out.
  consumed: number;
  queue: string[];
  timer: ReturnType<typeof setTimeout> | null;
}

function layRows(host: HTMLElement, p: TableProgress): void {
  const started = performance.now();
  while (p.queue.length > 0 && performance.now() - started < TABLE_SLICE_MS) {
    const rows = p.queue.splice(0, TABLE_BATCH_ROWS);
    const html = renderer()!.renderBlock(`${p.head}\n${rows.join('\n')}`, true, p.references);
    const table = host.querySelector('table');
    if (!table) {
      host.innerHTML = html;
      continue;
    }
    const made = document.createElement('template');
    made.innerHTML = html;
    const body = made.content.querySelector('tbody');
    if (!body) continue;
    const into = table.tBodies[0] ?? table.appendChild(document.createElement('tbody'));
    into.append(...body.rows);
  }
  p.timer = p.queue.length > 0 ? setTimeout(() => layRows(host, p), 0) : null;
}

function TableBlock({ text, open, head, references }: { text: string; open: boolean; head: string; references: References | null }) {
  const host = useRef<HTMLDivElement>(null);
  const progress = useRef<TableProgress | null>(null);
  useEffect(() => {
    const el = host.current;
    if (!el) return;
    let p = progress.current;
    if (!p || p.head !== head || p.references !== references || !text.startsWith(p.seen)) {
      if (p?.timer) clearTimeout(p.timer);
      el.innerHTML = '';
      p = progress.current = { head, references, seen: '', consumed: head.length + 1, queue: [], timer: null };
    }
    // While the table grows its last line may be a row cut short: it is taken once the next one starts.
    const end = open ? text.lastIndexOf('\n') : text.length;
    if (end > p.consumed) {
      for (const row of text.slice(p.consumed, end).split('\n')) if (row.trim()) p.queue.push(row);
      p.consumed = end + 1;
      p.seen = text.slice(0, end);
    }
    if (p.queue.length > 0 && p.timer === null) layRows(el, p);
  }, [text, open, head, references]);
  useEffect(() => () => {
    if (progress.current?.timer) clearTimeout(progress.current.timer);
  }, []);
  return <div class="md-block md-table" ref={host} />;
}

// A long plain text in its box of fixed height: only the lines in view (and a margin) are in the page, so
// laying it out costs the same whatever its length. Lines do not wrap, so each is one row high.
const PLAIN_LINE_PX = 17;
const PLAIN_VIEW_PX = 480;
const PLAIN_MARGIN_LINES = 20;

function PlainLines({ text }: { text: string }) {
  const lines = useMemo(() => text.split('\n'), [text]);
  const [top, setTop] = useState(0);
  const shown = Math.ceil(PLAIN_VIEW_PX / PLAIN_LINE_PX) + 2 * PLAIN_MARGIN_LINES;
  if (lines.length <= shown) return <pre class="md-plain-lines">{text}</pre>;
  const first = Math.max(0, Math.min(lines.length - shown, Math.floor(top / PLAIN_LINE_PX) - PLAIN_MARGIN_LINES));
  return (
    <pre class="md-plain-lines" tabIndex={0} onScroll={(e) => setTop(e.currentTarget.scrollTop)}>
      <div style={{ height: `${lines.length * PLAIN_LINE_PX}px`, position: 'relative' }}>
        <div class="md-plain-window" style={{ top: `${first * PLAIN_LINE_PX}px` }}>
          {lines.slice(first, first + shown).join('\n')}
        </div>
      </div>
    </pre>
  );
}

type BlockProps = { text: string; open: boolean; references: References | null };

// Whether the parser takes the head for a table's: one whose delimiter row does not match its cells starts a
// paragraph, which laid out a batch of rows at a time would keep only its last batch.
const isTableHead = (head: string) => renderer()!.renderBlock(head).includes('<table');

const Block = memo(function Block({ text, open, references }: BlockProps) {
  const head = text.length >= ALWAYS_BELOW && text.length <= MAX_MARKDOWN_CHARS ? tableHead(text) : null;
  if (head && isTableHead(head)) return <TableBlock text={text} open={open} head={head} references={references} />;
  return <RichBlock text={text} open={open} references={references} />;
});

// A file name whose file the workspace does not hold stays text, not a link that can only fail.
function unlinkMissing(host: HTMLElement | null): void {
  const exists = fileChecker();
  if (!host || !exists) return;
  for (const link of host.querySelectorAll<HTMLAnchorElement>('a.file-link')) {
    const path = link.dataset.path;
    if (path) void exists(path).then((found) => !found && link.isConnected && link.replaceWith(...link.childNodes));
  }
}

function RichBlock({ text, open, references }: BlockProps) {
  const last = useRef<Laid | null>(null);
  const plain = text.length > MAX_MARKDOWN_CHARS;
  const shown = useMemo((): { html: string; tail: string } | null => {
    if (plain) return null;
    const prev = last.current;
    if (open && prev && text.length >= ALWAYS_BELOW && text.length < prev.text.length * REGROW && text.startsWith(prev.text)) {
      return { html: prev.html, tail: text.slice(prev.text.length) };
    }
    const html = renderer()!.renderBlock(text, open, references);
    last.current = open ? { text, html } : null;
    return { html, tail: '' };
  }, [text, open, references, plain]);
  const host = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) unlinkMissing(host.current);
  }, [shown?.html, open]);
  if (!shown) {
    // While it still grows only its end is shown: the whole of it laid out again on every update would cost
    // more each time.
    const cut = open ? text.length - STREAMING_PLAIN_CHARS : 0;
    return (
      <div class="md-block md-plain">
        <p class="muted">{t('md.plain')}</p>
        {cut > 0 && <p class="muted">{t('md.plainAbove', { n: cut })}</p>}
        <PlainLines text={cut > 0 ? text.slice(cut) : text} />
      </div>
    );
  }
  if (!shown.tail) return <div ref={host} class="md-block" dangerouslySetInnerHTML={{ __html: shown.html }} />;
  return (
    <div ref={host} class="md-block">
      <div dangerouslySetInnerHTML={{ __html: shown.html }} />
      <div class="md-tail">{shown.tail}</div>
    </div>
  );
}

// Each top-level block is its own element, so new text only touches the last one. Until the renderer is
// loaded the text is shown as it came.
export const Markdown = memo(function Markdown({ text, streaming = false }: { text: string; streaming?: boolean }) {
  const [ready, setReady] = useState<Renderer | null>(renderer);
  useEffect(() => {
    if (!ready) void loadRenderer().then(setReady);
  }, [ready]);
  if (!ready) return <div class="md md-pending">{text}</div>;
  return <RenderedMarkdown text={text} streaming={streaming} splitter={ready.BlockSplitter} />;
});

function RenderedMarkdown({ text, streaming, splitter: Splitter }: { text: string; streaming: boolean; splitter: typeof BlockSplitter }) {
  const splitter = useRef<BlockSplitter | null>(null);
  splitter.current ??= new Splitter();
  const { sources, references } = useMemo(() => splitter.current!.split(text), [text]);
  return (
    <div class="md" onClick={onRenderedClick} onAuxClick={onRenderedClick}>
      {sources.map((b, i) => (
        <Block key={i} text={b} open={streaming && i === sources.length - 1} references={references} />
      ))}
    </div>
  );
}
