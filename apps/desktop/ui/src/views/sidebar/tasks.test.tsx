import { afterEach, describe, expect, it } from 'vitest';
import { byText, click, mount, settle, unmountAll, useMock } from '../../test/harness';
import { TasksPanel } from './TasksPanel';

afterEach(unmountAll);

const WSID = '00000000-0000-4000-8000-0000000000aa';

describe('background tasks', () => {
  it('stops a running task, shows its output and switches a job off', async () => {
    let active = [{ task_id: 't1', kind: 'process', state: 'running', title: 'npm test', created_at: '' }];
    const stopped = [
      { task_id: 't0', kind: 'process', state: 'failed', title: 'make', detail: 'process exited with code 2', created_at: '' },
    ];
    const mock = useMock({
      runtime_task_list: () => ({ active, stopped, stopped_total: stopped.length }),
      runtime_task_stop: () => {
        active = [];
        return null;
      },
      runtime_task_log: () => ({ task_id: 't1', state: 'running', kind: 'process', text: 'PASS 12 tests', truncated: true }),
      task_job_list: () => [{ job_id: 'j1', workspace_id: WSID, title: 'nightly', executor: {}, schedule: {}, enabled: true, concurrency_policy: 'allow', task_session_id: 's', created_at: '', updated_at: '' }],
      task_job_set_enabled: () => null,
    });
    const root = mount(<TasksPanel workspaceId={WSID} revision={0} />);
    await settle();
    expect(mock.callsOf('runtime_task_list')[0].args).toEqual({ req: { workspace_id: WSID, stopped_offset: 0, stopped_limit: 20 } });
    expect(byText(root, 'span', 'make').getAttribute('title')).toBe('process exited with code 2');
    click(byText(root, 'button', 'Output'));
    await settle();
    expect(root.querySelector('.task-log pre')?.textContent).toBe('PASS 12 tests');
    expect(root.textContent).toContain('(output cut)');

    click(byText(root, 'button', 'Stop'));
    await settle();
    expect(mock.callsOf('runtime_task_stop')[0].args).toEqual({ req: { workspace_id: WSID, task_id: 't1' } });
    expect(root.textContent).toContain('No tasks');

    click(root.querySelector<HTMLInputElement>('input[type=checkbox]')!);
    await settle();
    expect(mock.callsOf('task_job_set_enabled')[0].args).toEqual({ req: { workspace_id: WSID, job_id: 'j1', enabled: false } });
  });
});
