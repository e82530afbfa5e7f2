import { afterEach, describe, expect, it } from 'vitest';
import { byText, click, mount, settle, type, unmountAll, useMock } from '../../test/harness';
import type { MemoryRecord } from '../../ipc/records';
import { MemorySection } from './MemorySection';

afterEach(unmountAll);

const WSID = '00000000-0000-4000-8000-0000000000aa';

describe('memory', () => {
  it('adds, forgets and undoes in the chosen scope', async () => {
    let facts: MemoryRecord[] = [];
    const record = (fact: string): MemoryRecord => ({ memory_id: `m-${fact}`, scope: 'workspace', workspace_id: WSID, category: 'goal', fact, source_quote: fact, status: 'active', created_at: '', updated_at: '' });
    const mock = useMock({
      memory_list: () => facts,
      memory_add: (a) => {
        const r = record((a.req as { fact: string }).fact);
        facts = [...facts, r];
        return r;
      },
      memory_remove: () => {
        facts = [];
        return null;
      },
      memory_undo: () => {
        facts = [record('ship it')];
        return null;
      },
    });
    const root = mount(<MemorySection workspaceId={WSID} />);
    await settle();
    click(byText(root, 'label', 'This workspace').querySelector('input')!);
    await settle();
    const select = root.querySelector<HTMLSelectElement>('form select')!;
    select.value = 'goal';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    type(root.querySelector<HTMLInputElement>('form input')!, 'ship it');
    click(byText(root, 'button', 'Remember'));
    await settle();
    expect(mock.callsOf('memory_add')[0].args).toEqual({
      req: { scope: 'workspace', workspace_id: WSID, category: 'goal', fact: 'ship it', source_quote: 'ship it' },
    });
    expect(root.textContent).toContain('ship it');

    click(byText(root, 'button', 'Forget'));
    await settle();
    expect(mock.callsOf('memory_remove')[0].args).toEqual({ req: { memory_id: 'm-ship it' } });
    expect(root.textContent).toContain('Nothing remembered');

    click(byText(root, 'button', 'Undo last change'));
    await settle();
    expect(mock.callsOf('memory_undo')[0].args).toEqual({ req: { scope: 'workspace', workspace_id: WSID } });
    expect(root.textContent).toContain('ship it');
  });
});
