import { locale, t } from '../../i18n';

const STARTER_WRITTEN = /^已写入默认配置 (.+)$/s;

// The engine's configuration warnings are its own texts; those the page has words for are shown in its language.
const WARNINGS: [RegExp, (m: RegExpExecArray) => string][] = [
  [STARTER_WRITTEN, (m) => t('config.warning.starterWritten', { path: m[1] })],
  [/^写不了默认配置（不影响运行）：(.*)$/s, (m) => t('config.warning.starterFailed', { reason: m[1] })],
  [/^(.+) 没有配 context_window，回落到保守值 (\d+)；配上真实窗口可以少压缩几次$/s, (m) => t('config.warning.noContextWindow', { model: m[1], tokens: m[2] })],
];

export function configWarningText(warning: string): string {
  for (const [pattern, words] of WARNINGS) {
    const m = pattern.exec(warning);
    if (m) return words(m);
  }
  return warning;
}

// The starter files the engine wrote for a new home are news, not a fault of the configuration: they are said
// once, as information, and only what is wrong is listed as a warning.
export function ConfigNotices({ warnings }: { warnings: string[] | undefined }) {
  const written: string[] = [];
  const problems: string[] = [];
  for (const w of warnings ?? []) {
    const m = STARTER_WRITTEN.exec(w);
    if (m) written.push(m[1]);
    else problems.push(w);
  }
  return (
    <>
      {written.length > 0 && (
        <p class="notice info starter-written">
          {t('config.warning.starterWritten', { path: new Intl.ListFormat(locale(), { type: 'conjunction' }).format(written) })}
        </p>
      )}
      {problems.length > 0 && (
        <div class="notice warn">
          <strong>{t('settings.warnings')}</strong>
          <ul>
            {problems.map((w, i) => (
              <li key={i}>{configWarningText(w)}</li>
            ))}
          </ul>
        </div>
      )}
    </>
  );
}
