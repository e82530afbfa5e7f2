import { useEffect, useState } from 'preact/hooks';
import type { BackendInfo, ConfigView } from '../../ipc/records';
import { configGet } from '../../ipc/commands/config';
import { desktopAppInfo } from '../../ipc/commands/desktop';
import type { Theme } from '../../app/theme';
import type { Locale } from '../../i18n';
import { t } from '../../i18n';
import { ErrorBanner } from '../common/ErrorBanner';
import { AppearanceSection } from './AppearanceSection';
import { ProvidersSection } from './ProvidersSection';
import { MemorySection } from './MemorySection';
import { UsageSection } from './UsageSection';
import { ExtensionsSection } from './ExtensionsSection';
import { ConfigSections } from './ConfigSections';
import { PermissionsSection } from './PermissionsSection';
import { ResourcesSection } from './ResourcesSection';
import { RemoteSection } from './RemoteSection';

interface Props {
  backend: BackendInfo | null;
  workspaceId?: string | null;
  workspaceRoot?: string | null;
  theme: Theme;
  locale: Locale;
  onTheme: (theme: Theme) => void;
  onLocale: (locale: Locale) => void;
  onConfig: (config: ConfigView) => void;
}

export function SettingsView(props: Props) {
  const [config, setConfig] = useState<ConfigView | null>(null);
  const [version, setVersion] = useState<string | null>(null);
  const [error, setError] = useState<unknown>(null);

  // Without an engine nothing it keeps can be read: the window's notice says so once, and what to do.
  const absent = props.backend?.mode === 'unavailable';

  useEffect(() => {
    desktopAppInfo()
      .then((i) => setVersion(i.version))
      .catch(() => undefined);
  }, []);
  useEffect(() => {
    if (!absent) configGet().then(setConfig).catch(setError);
  }, [absent]);

  const onConfig = (c: ConfigView) => {
    setConfig(c);
    props.onConfig(c);
  };

  return (
    <section class="settings-view" aria-label={t('settings.title')}>
      <h1>{t('settings.title')}</h1>
      <p class="muted">
        {props.backend && t('settings.backend', { mode: props.backend.mode })}
        {props.backend?.url ? ` · ${props.backend.url}` : ''}
        {version ? ` · ${t('settings.version', { version })}` : ''}
      </p>
      {props.backend?.error && !absent && <ErrorBanner error={props.backend.error} />}
      <AppearanceSection theme={props.theme} locale={props.locale} onTheme={props.onTheme} onLocale={props.onLocale} />
      {absent ? (
        <p class="muted engine-settings-absent">{t('settings.engineAbsent')}</p>
      ) : (
        <>
          <ErrorBanner error={error} onClose={() => setError(null)} />
          {config ? <ProvidersSection config={config} onConfig={onConfig} /> : !error && <p>{t('app.loading')}</p>}
          {config && <PermissionsSection config={config} onConfig={onConfig} />}
          {config && <ConfigSections config={config} onConfig={onConfig} />}
          <UsageSection />
          <ExtensionsSection workspaceRoot={props.workspaceRoot ?? null} />
          <MemorySection workspaceId={props.workspaceId ?? null} />
          <ResourcesSection workspaceId={props.workspaceId ?? null} />
        </>
      )}
      <RemoteSection backend={props.backend} />
    </section>
  );
}
