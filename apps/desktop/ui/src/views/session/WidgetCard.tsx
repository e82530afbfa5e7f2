import { useEffect, useRef, useState } from 'preact/hooks';
import { objectRead } from '../../ipc/commands/objects';
import { t } from '../../i18n';
import { ErrorBanner } from '../common/ErrorBanner';
import { widgetLibraries } from './widgetLibraries';

interface WidgetSource {
  html: string;
  css: string;
  javascript: string;
}

// The program serves the widget runtime on its own scheme; any path gives the same page.
export const WIDGET_FRAME_URL = 'widget://frame/';

const THEME_VARS: [string, string][] = [
  ['--fg', '--text'],
  ['--fg-muted', '--muted'],
  ['--line', '--border'],
  ['--surface', '--panel'],
  ['--accent', '--accent'],
];

export function widgetTheme(): { scheme: string; vars: Record<string, string> } {
  const style = getComputedStyle(document.documentElement);
  const vars: Record<string, string> = {};
  for (const [to, from] of THEME_VARS) {
    const v = style.getPropertyValue(from).trim();
    if (v) vars[to] = v;
  }
  return { scheme: document.documentElement.dataset.theme === 'dark' ? 'dark' : 'light', vars };
}

export function parseWidgetSource(text: string): WidgetSource {
  const v = JSON.parse(text) as Partial<WidgetSource> & { version?: number };
  if (v.version !== 1 || typeof v.html !== 'string') throw new Error('widget source of an unknown form');
  return { html: v.html, css: v.css ?? '', javascript: v.javascript ?? '' };
}

// The frame may run scripts but gets an opaque origin: no access to this page, its storage or its commands.
export function WidgetCard({ object, title, height, libraries }: { object: string; title: string; height: number; libraries: string[] }) {
  const frame = useRef<HTMLIFrameElement>(null);
  const [source, setSource] = useState<WidgetSource | null>(null);
  const [error, setError] = useState<unknown>(null);
  const libs = useRef<{ name: string; source: string }[] | null>(null);
  const loaded = useRef(false);

  useEffect(() => {
    let live = true;
    Promise.all([objectRead(object), widgetLibraries(libraries)])
      .then(([o, l]) => {
        if (!live) return;
        libs.current = l;
        setSource(parseWidgetSource(o.text ?? ''));
      })
      .catch((e) => live && setError(e));
    return () => {
      live = false;
    };
  }, [object, libraries.join(',')]);

  const post = () => {
    const win = frame.current?.contentWindow;
    if (!win || !source || !loaded.current) return;
    win.postMessage(
      { kind: 'vantro:widget', version: 1, theme: widgetTheme(), css: source.css, libraries: libs.current ?? [], html: source.html, javascript: source.javascript },
      '*',
    );
  };

  useEffect(() => {
    post();
    const observer = new MutationObserver(post);
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    return () => observer.disconnect();
  }, [source]);

  return (
    <div class="card-widget">
      <div class="muted">{t('tool.widget', { title })}</div>
      <ErrorBanner error={error} />
      {source && (
        <iframe
          ref={frame}
          title={title}
          src={WIDGET_FRAME_URL}
          sandbox="allow-scripts"
          style={{ height: `${Math.max(80, Math.min(height || 320, 1200))}px` }}
          onLoad={() => {
            loaded.current = true;
            post();
          }}
        />
      )}
    </div>
  );
}
