import { useEffect, useState } from 'preact/hooks';
import type { MemoryCategory, MemoryRecord, MemoryScope } from '../../ipc/records';
import { memoryAdd, memoryList, memoryRemove, memoryUndo } from '../../ipc/commands/memory';
import { t } from '../../i18n';
import { ErrorBanner } from '../common/ErrorBanner';

const CATEGORIES: MemoryCategory[] = ['preference', 'correction', 'goal', 'reference'];

export function MemorySection({ workspaceId }: { workspaceId: string | null }) {
  const [scope, setScope] = useState<MemoryScope>('global');
  const [items, setItems] = useState<MemoryRecord[]>([]);
  const [fact, setFact] = useState('');
  const [category, setCategory] = useState<MemoryCategory>('preference');
  const [error, setError] = useState<unknown>(null);
  const ws = workspaceId ?? undefined;

  const reload = () =>
    memoryList(scope, ws)
      .then(setItems)
      .catch(setError);

  useEffect(() => {
    void reload();
  }, [scope, workspaceId]);

  const act = (work: () => Promise<unknown>) => {
    setError(null);
    work()
      .then(reload)
      .catch(setError);
  };

  return (
    <section class="settings-section" aria-labelledby="memory-title">
      <h2 id="memory-title">{t('memory.title')}</h2>
      <div class="row" role="radiogroup" aria-labelledby="memory-title">
        <label>
          <input type="radio" name="memory-scope" checked={scope === 'global'} onChange={() => setScope('global')} />
          {t('memory.global')}
        </label>
        <label>
          <input type="radio" name="memory-scope" checked={scope === 'workspace'} disabled={!workspaceId} onChange={() => setScope('workspace')} />
          {t('memory.workspace')}
        </label>
        <span class="spacer" />
        <button type="button" onClick={() => act(() => memoryUndo(scope, ws))}>
          {t('memory.undo')}
        </button>
      </div>
      <ErrorBanner error={error} onClose={() => setError(null)} />
      <ul class="list">
        {items.length === 0 && <li class="muted">{t('memory.none')}</li>}
        {items.map((m) => (
          <li key={m.memory_id} class="row">
            <span class="badge">{t(`memory.category.${m.category}`)}</span>
            <span class="name">{m.fact}</span>
            <button type="button" class="small" onClick={() => act(() => memoryRemove(m.memory_id))}>
              {t('memory.remove')}
            </button>
          </li>
        ))}
      </ul>
      <form
        class="row"
        onSubmit={(e) => {
          e.preventDefault();
          const text = fact.trim();
          if (!text) return;
          act(async () => {
            await memoryAdd(scope, category, text, ws);
            setFact('');
          });
        }}
      >
        <select value={category} aria-label={t('memory.title')} onChange={(e) => setCategory(e.currentTarget.value as MemoryCategory)}>
          {CATEGORIES.map((c) => (
            <option key={c} value={c}>
              {t(`memory.category.${c}`)}
            </option>
          ))}
        </select>
        <input value={fact} placeholder={t('memory.factPlaceholder')} aria-label={t('memory.factPlaceholder')} onInput={(e) => setFact(e.currentTarget.value)} />
        <button type="submit" disabled={!fact.trim()}>
          {t('memory.add')}
        </button>
      </form>
    </section>
  );
}
