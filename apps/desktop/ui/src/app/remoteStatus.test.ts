// The remote client's fixed reasons read in the page's language, with what to do.
import { afterEach, describe, expect, it } from 'vitest';
import { setLocale } from '../i18n';
import { remoteReason } from './RemoteStatus';

describe('remote reasons', () => {
  afterEach(() => setLocale('zh-CN'));
  it('maps the fixed reasons and leaves any other text as it came', () => {
    setLocale('en-US');
    const cases: [string, RegExp][] = [
      ['daemon 设备 token 已失效，需要重新配对', /no longer accepts this device.*vantro-daemon pair.*pairing_secret/],
      ['daemon 配对连接失败：certificate mismatch', /^pairing with the daemon failed: certificate mismatch\. Check/],
      ['daemon 配对失败：配对密钥无效或已被使用', /^the daemon refused the pairing: the pairing secret is wrong .*vantro-daemon pair/],
      ['daemon 配对失败：HTTP 500', /^the daemon refused the pairing: HTTP 500$/],
      ['连接 daemon 失败：Couldn\'t connect to server', /^could not reach the daemon: Couldn't connect to server\. Check/],
      ['connection refused', /^connection refused$/],
    ];
    for (const [text, shown] of cases) expect(remoteReason(text), text).toMatch(shown);
    setLocale('zh-CN');
    expect(remoteReason('daemon 设备 token 已失效，需要重新配对')).toContain('重新配对');
  });
});
