import { t } from '../../i18n';

// `--- a//abs/path` (the engine's side prefix before an absolute path) reads as the path itself.
function headerLine(line: string): string {
  const m = /^(---|\+\+\+) [ab]\/(\/.*)$/.exec(line);
  return m ? `${m[1]} ${m[2]}` : line;
}

// A unified diff, one line per row, coloured by its first character.
export function DiffText({ text }: { text: string | null | undefined }) {
  if (!text) return <p class="muted">{t('timeline.noDiff')}</p>;
  const lines = text.split('\n');
  return (
    <pre class="diff" tabIndex={0}>
      {lines.map((line, i) => {
        const c = line.startsWith('+++') || line.startsWith('---') ? 'file' : line[0] === '+' ? 'add' : line[0] === '-' ? 'del' : line.startsWith('@@') ? 'hunk' : '';
        return (
          <span key={i} class={c}>
            {c === 'file' ? headerLine(line) : line}
            {'\n'}
          </span>
        );
      })}
    </pre>
  );
}
