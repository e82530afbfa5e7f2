import type { Theme } from '../../app/theme';
import type { Locale } from '../../i18n';
import { t } from '../../i18n';

interface Props {
  theme: Theme;
  locale: Locale;
  onTheme: (theme: Theme) => void;
  onLocale: (locale: Locale) => void;
}

export function AppearanceSection({ theme, locale, onTheme, onLocale }: Props) {
  return (
    <section class="settings-section" aria-labelledby="appearance-title">
      <h2 id="appearance-title">{t('settings.appearance')}</h2>
      <div role="radiogroup" aria-labelledby="appearance-title" class="choices">
        {(['light', 'dark', 'system'] as const).map((th) => (
          <label key={th}>
            <input type="radio" name="theme" checked={theme === th} onChange={() => onTheme(th)} />
            {t(`settings.theme.${th}`)}
          </label>
        ))}
      </div>
      <label class="field">
        {t('settings.language')}
        <select value={locale} onChange={(e) => onLocale(e.currentTarget.value as Locale)}>
          <option value="zh-CN">简体中文</option>
          <option value="en-US">English (US)</option>
        </select>
      </label>
    </section>
  );
}
