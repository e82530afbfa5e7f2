import { invoke } from '../bridge';
import type { RuntimeTask, RuntimeTaskLog, RuntimeTaskPage, TaskJob } from '../records';

export const runtimeTaskList = (workspace_id: string, stopped_limit = 20) =>
  invoke<RuntimeTaskPage>('runtime_task_list', { req: { workspace_id, stopped_offset: 0, stopped_limit } });

export const runtimeTaskStop = (workspace_id: string, task_id: string) =>
  invoke<null>('runtime_task_stop', { req: { workspace_id, task_id } });

export const runtimeTaskLog = (workspace_id: string, task_id: string) =>
  invoke<RuntimeTaskLog>('runtime_task_log', { req: { workspace_id, task_id } });

export const taskJobList = (workspace_id: string) => invoke<TaskJob[]>('task_job_list', { req: { workspace_id } });

export const taskJobSetEnabled = (workspace_id: string, job_id: string, enabled: boolean) =>
  invoke<TaskJob>('task_job_set_enabled', { req: { workspace_id, job_id, enabled } });

export const taskJobRun = (workspace_id: string, job_id: string) =>
  invoke<RuntimeTask>('task_job_run', { req: { workspace_id, job_id } });

export const taskJobDelete = (workspace_id: string, job_id: string) =>
  invoke<null>('task_job_delete', { req: { workspace_id, job_id } });
