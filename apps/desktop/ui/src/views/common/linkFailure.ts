import { openUrlFailure } from '../../ipc/commands/desktop';
import { t } from '../../i18n';

// What the page says when a link could not be opened: its own words, the reason as the program gave it.
export function linkFailureText(url: string, text: string): string {
  const { kind, reason } = openUrlFailure(text);
  if (kind === 'scheme') return t('md.linkBlocked');
  if (kind === 'invalid') return t('md.linkInvalid', { url, reason });
  return t('md.linkFailed', { url, reason });
}
