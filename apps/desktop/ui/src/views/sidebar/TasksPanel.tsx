import { useEffect, useState } from 'preact/hooks';
import type { RuntimeTask, RuntimeTaskLog, RuntimeTaskPage, TaskJob } from '../../ipc/records';
import { runtimeTaskList, runtimeTaskLog, runtimeTaskStop, taskJobDelete, taskJobList, taskJobRun, taskJobSetEnabled } from '../../ipc/commands/tasks';
import { t } from '../../i18n';
import { ErrorBanner } from '../common/ErrorBanner';

interface Props {
  workspaceId: string;
  // Bumped by the owner when a notice says something changed.
  revision: number;
}

export function TasksPanel({ workspaceId, revision }: Props) {
  const [page, setPage] = useState<RuntimeTaskPage | null>(null);
  const [jobs, setJobs] = useState<TaskJob[]>([]);
  const [log, setLog] = useState<RuntimeTaskLog | null>(null);
  const [error, setError] = useState<unknown>(null);

  const reload = async () => {
    try {
      const [p, j] = await Promise.all([runtimeTaskList(workspaceId), taskJobList(workspaceId)]);
      setPage(p);
      setJobs(j);
    } catch (e) {
      setError(e);
    }
  };

  useEffect(() => {
    void reload();
  }, [workspaceId, revision]);

  const act = (work: () => Promise<unknown>) => {
    setError(null);
    work()
      .then(reload)
      .catch(setError);
  };

  const taskRow = (task: RuntimeTask, running: boolean) => (
    <li key={task.task_id} class="row">
      <span class="name" title={task.detail}>
        {task.title || task.kind}
      </span>
      <span class="badge">{task.state}</span>
      <button
        type="button"
        class="small"
        onClick={() =>
          runtimeTaskLog(workspaceId, task.task_id)
            .then(setLog)
            .catch(setError)
        }
      >
        {t('tasks.log')}
      </button>
      {running && (
        <button type="button" class="small danger" onClick={() => act(() => runtimeTaskStop(workspaceId, task.task_id))}>
          {t('tasks.stop')}
        </button>
      )}
    </li>
  );

  return (
    <section class="tasks" aria-label={t('tasks.title')}>
      <details>
        <summary>
          <h2 class="inline">{t('tasks.title')}</h2>
          {page && page.active.length > 0 && <span class="badge live">{page.active.length}</span>}
        </summary>
        <ErrorBanner error={error} onClose={() => setError(null)} />
        <button type="button" class="small" onClick={() => void reload()}>
          {t('tasks.refresh')}
        </button>
        <h3>{t('tasks.active')}</h3>
        <ul class="list">
          {page?.active.length ? page.active.map((task) => taskRow(task, true)) : <li class="muted">{t('tasks.none')}</li>}
        </ul>
        {page && page.stopped.length > 0 && (
          <>
            <h3>{t('tasks.stopped')}</h3>
            <ul class="list">{page.stopped.map((task) => taskRow(task, false))}</ul>
          </>
        )}
        {log && (
          <div class="task-log">
            <pre class="output">{log.text}</pre>
            {log.truncated && <p class="muted">{t('tasks.cut')}</p>}
            {log.error && <ErrorBanner error={log.error} />}
            <button type="button" class="small" onClick={() => setLog(null)}>
              {t('common.close')}
            </button>
          </div>
        )}
        <h3>{t('tasks.jobs')}</h3>
        <ul class="list">
          {jobs.length === 0 && <li class="muted">{t('tasks.noJobs')}</li>}
          {jobs.map((job) => (
            <li key={job.job_id} class="row">
              <label>
                <input type="checkbox" checked={job.enabled} onChange={(e) => act(() => taskJobSetEnabled(workspaceId, job.job_id, e.currentTarget.checked))} />
                <span class="sr-only">{t('tasks.enabled')}</span>
              </label>
              <span class="name">{job.title}</span>
              <button type="button" class="small" onClick={() => act(() => taskJobRun(workspaceId, job.job_id))}>
                {t('tasks.run')}
              </button>
              <button type="button" class="small danger" onClick={() => act(() => taskJobDelete(workspaceId, job.job_id))}>
                {t('tasks.deleteJob')}
              </button>
            </li>
          ))}
        </ul>
      </details>
    </section>
  );
}
