import { useEffect, useState } from 'preact/hooks';
import type { QuotaStatus, UsageSummary } from '../../ipc/records';
import { usageQuotas, usageSummary } from '../../ipc/commands/usage';
import { t } from '../../i18n';
import { ErrorBanner } from '../common/ErrorBanner';
import { formatTokens } from '../session/format';

type Range = 'day' | 'week' | 'month' | 'all';
const DAYS: Record<Range, number | null> = { day: 1, week: 7, month: 30, all: null };

export function UsageSection() {
  const [range, setRange] = useState<Range>('week');
  const [summary, setSummary] = useState<UsageSummary | null>(null);
  const [quotas, setQuotas] = useState<QuotaStatus[]>([]);
  const [error, setError] = useState<unknown>(null);

  useEffect(() => {
    const days = DAYS[range];
    const since = days === null ? undefined : new Date(Date.now() - days * 86400000).toISOString();
    usageSummary(since).then(setSummary).catch(setError);
    usageQuotas().then(setQuotas).catch(setError);
  }, [range]);

  return (
    <section class="settings-section" aria-labelledby="usage-title">
      <h2 id="usage-title">{t('usage.title')}</h2>
      <select value={range} aria-label={t('usage.title')} onChange={(e) => setRange(e.currentTarget.value as Range)}>
        {(Object.keys(DAYS) as Range[]).map((r) => (
          <option key={r} value={r}>
            {t(`usage.range.${r}`)}
          </option>
        ))}
      </select>
      <ErrorBanner error={error} onClose={() => setError(null)} />
      {summary && (
        <>
          <p>
            {t('usage.totals', {
              calls: t('usage.calls', { n: summary.calls }),
              turns: t('usage.turns', { n: summary.turns }),
              input: formatTokens(summary.tokens.input),
              output: formatTokens(summary.tokens.output),
            })}
            {summary.cost && ` · ${summary.cost.amount.toFixed(4)} ${summary.cost.currency}`}
          </p>
          {summary.by_model.length > 0 && (
            <table class="usage-table">
              <caption>{t('usage.byModel')}</caption>
              <thead>
                <tr>
                  <th scope="col">{t('usage.col.model')}</th>
                  <th scope="col">{t('usage.col.calls')}</th>
                  <th scope="col">{t('usage.col.input')}</th>
                  <th scope="col">{t('usage.col.output')}</th>
                  <th scope="col">{t('usage.col.cost')}</th>
                </tr>
              </thead>
              <tbody>
                {summary.by_model.map((g) => (
                  <tr key={g.key}>
                    <th scope="row">{g.label ?? g.key}</th>
                    <td>{g.calls}</td>
                    <td>{formatTokens(g.tokens.input)}</td>
                    <td>{formatTokens(g.tokens.output)}</td>
                    <td>{g.cost ? `${g.cost.amount.toFixed(4)} ${g.cost.currency}` : ''}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </>
      )}
      <h3>{t('usage.quotas')}</h3>
      {quotas.length === 0 ? (
        <p class="muted">{t('usage.noQuotas')}</p>
      ) : (
        <ul class="list">
          {quotas.map((q, i) => (
            <li key={i} class={`quota ${q.state}`}>
              {t('usage.quota', { label: q.label, used: q.used, limit: q.limit, pct: Math.round(q.pct) })}
              <progress value={Math.min(q.used, q.limit)} max={q.limit || 1} />
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
