import { afterEach, describe, expect, it, vi } from 'vitest';
import { mount, settle, unmountAll, until, useMock } from '../../test/harness';
import { WidgetCard } from './WidgetCard';

afterEach(unmountAll);

describe('widget card', () => {
  it('runs the widget in a sandbox without same-origin and hands it the source, theme and libraries', async () => {
    useMock({
      object_read: () => ({ text: JSON.stringify({ version: 1, html: '<canvas id="c"></canvas>', css: 'p{}', javascript: 'new Chart(c, {})' }), start_line: 1, end_line: 1, total_lines: 1, total_bytes: 10 }),
    });
    const root = mount(<WidgetCard object="sha256:ab" title="Requests" height={320} libraries={['chart']} />);
    const frame = await until(() => root.querySelector('iframe'));
    expect(frame.getAttribute('sandbox')).toBe('allow-scripts');
    const post = vi.spyOn(frame.contentWindow!, 'postMessage').mockImplementation(() => undefined);
    frame.dispatchEvent(new Event('load'));
    expect(post).toHaveBeenCalledTimes(1);
    const [message, target] = post.mock.calls[0] as unknown as [Record<string, unknown>, string];
    expect(target).toBe('*');
    expect(message).toMatchObject({ kind: 'vantro:widget', version: 1, html: '<canvas id="c"></canvas>', css: 'p{}', javascript: 'new Chart(c, {})' });
    const libs = message.libraries as { name: string; source: string }[];
    expect(libs.map((l) => l.name)).toEqual(['chart']);
    expect(libs[0].source).toContain('Chart');
    expect(message.theme).toMatchObject({ scheme: expect.any(String), vars: expect.any(Object) });
  });

  it('shows a widget source of an unknown form as an error', async () => {
    useMock({ object_read: () => ({ text: '{"version":2}', start_line: 1, end_line: 1, total_lines: 1, total_bytes: 1 }) });
    const root = mount(<WidgetCard object="sha256:ab" title="x" height={100} libraries={[]} />);
    await settle();
    expect(root.querySelector('iframe')).toBeNull();
    expect(root.querySelector('[role=alert]')?.textContent).toContain('unknown form');
  });
});
