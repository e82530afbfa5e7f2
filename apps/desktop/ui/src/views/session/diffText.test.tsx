import { afterEach, describe, expect, it } from 'vitest';
import { mount, unmountAll } from '../../test/harness';
import { DiffText } from './DiffText';

afterEach(unmountAll);

describe('a diff as shown', () => {
  it('names an absolute path without the side prefix, and leaves relative ones as they are', () => {
    const root = mount(<DiffText text={'--- a//tmp/w/notes.txt\n+++ b//tmp/w/notes.txt\n@@ -1 +1 @@\n-a\n+b\n--- a/src/x.ts\n+++ b/src/x.ts'} />);
    expect([...root.querySelectorAll('.file')].map((h) => h.textContent?.trim())).toEqual([
      '--- /tmp/w/notes.txt',
      '+++ /tmp/w/notes.txt',
      '--- a/src/x.ts',
      '+++ b/src/x.ts',
    ]);
    expect([...root.querySelectorAll('.del')].map((h) => h.textContent?.trim())).toEqual(['-a']);
  });
});
