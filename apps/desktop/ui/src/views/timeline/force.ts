import { CommandError } from '../../ipc/errors';
import { nameList } from './names';

// Files changed after the recorded state make undo and redo refuse; the user may go ahead anyway, as `ask`
// (given the changed paths) answers.
export async function withForce<T>(work: (force: boolean) => Promise<T>, ask: (paths: string) => Promise<boolean>): Promise<T | null> {
  try {
    return await work(false);
  } catch (e) {
    if (!(e instanceof CommandError) || !/files_changed$/.test(e.code ?? '')) throw e;
    const paths = e.api?.details?.paths;
    const list = Array.isArray(paths) ? nameList(paths.map(String)) : '';
    if (!(await ask(list))) return null;
    return await work(true);
  }
}
