// The remote client's fixed texts read in the page's language, with what to do.
import { afterEach, describe, expect, it } from 'vitest';
import { setLocale } from '.';
import { CommandError, errorText } from '../ipc/errors';
import { remoteReason } from './remoteReasons';

const cjk = /[\u4e00-\u9fff]/;

describe('remote reasons', () => {
  afterEach(() => setLocale('zh-CN'));
  // The client's text, and what an English window shows for it.
  const cases: [string, RegExp][] = [
    ['daemon 设备 token 已失效，需要重新配对', /no longer accepts this device.*vantro-daemon pair.*pairing_secret/],
    ['daemon 配对连接失败：certificate mismatch', /^pairing with the daemon failed: certificate mismatch\. Check/],
    ['daemon 配对失败：配对密钥无效或已被使用', /^the daemon refused the pairing: the pairing secret is wrong .*vantro-daemon pair/],
    ['daemon 配对失败：配对密钥已过期；用 vantro-daemon pair 生成新的', /^the daemon refused the pairing: the pairing secret has expired/],
    ['daemon 配对失败：daemon 返回 HTTP 500 Internal Server Error', /^the daemon refused the pairing: The remote daemon answered HTTP 500 Internal Server Error$/],
    ['连接 daemon 失败：Couldn\'t connect to server', /^could not reach the daemon: Couldn't connect to server\. Check/],
    [
      '验证 daemon 凭据失败：daemon TLS certificate fingerprint mismatch (SSL peer certificate was not OK)',
      /^could not check this device with the daemon: daemon TLS certificate fingerprint mismatch \(SSL peer certificate was not OK\)\. .*`certificate_sha256`/,
    ],
    ['daemon token 不存在：keyring:desktop-daemon-0a1b', /\(keyring:desktop-daemon-0a1b holds no token\)\. To pair, run `vantro-daemon pair`/],
    ['daemon URL 必须使用 http:// 或 https://', /^the daemon's address must start with http:\/\/ or https:\/\/\. Correct `url`/],
    ['certificate_sha256 必须是 64 位十六进制 SHA-256', /64 hexadecimal digits/],
    ['daemon 协议不兼容：客户端 3，服务端 2（最低客户端 1）', /^this program \(protocol 3\) and the daemon \(protocol 2, clients from 1\)/],
    ['daemon 健康检查返回 HTTP 404 Not Found', /^the daemon's health check answered HTTP 404 Not Found\. Check/],
    ['打开 daemon 事件流失败：Connection refused', /^could not open the daemon's event stream: Connection refused$/],
    // A reason inside another is read too.
    [
      '创建上传会话失败：远程 daemon response 失败：Failure when receiving data from the peer',
      /^could not start uploading the attachment to the daemon: The call response to the remote daemon failed: Failure when receiving data from the peer$/,
    ],
    ['上传附件分块失败：daemon 返回 HTTP 507 Insufficient Storage', /^could not send a part of the attachment to the daemon: The remote daemon answered HTTP 507/],
    ['daemon 上传 offset 异常：预期 0..=8388608，收到 9000000', /up to byte 9000000, where 0 to 8388608 was expected$/],
    ['读取附件失败：/tmp/a b 不是普通文件', /^could not read the attachment: \/tmp\/a b is not a regular file$/],
    ['读取附件失败：No such file or directory', /^could not read the attachment: No such file or directory$/],
    ['上传附件分块失败：上传会话 u_1 已过期，请重新上传', /^could not send a part of the attachment to the daemon: the daemon no longer holds the upload u_1: attach the file again$/],
    // The daemon's own refusals inside the client's upload texts.
    ['创建上传会话失败：设备 token 无效或已被撤销', /^could not start uploading the attachment to the daemon: the daemon no longer accepts this device .*To pair again, run `vantro-daemon pair`/],
    ['创建上传会话失败：上传内容超过上限 4294967296 字节', /: the attachment is larger than the 4294967296 bytes the daemon takes in one upload$/],
    ['创建上传会话失败：sha256 必须是 64 位小写十六进制', /SHA-256: it must be 64 lowercase hexadecimal digits$/],
    ['上传附件分块失败：上传 offset 9 超过已收到的 4', /has only 4 bytes of the upload, and a part was sent from byte 9/],
    ['上传附件分块失败：上传内容超过声明的大小', /more of the attachment was sent than its declared size/],
    ['上传附件分块失败：请求体超过上限 8388608 字节', /the request is larger than the 8388608 bytes the daemon takes$/],
    ['上传附件分块失败：offset 必须是十进制整数', /offset is not a decimal number$/],
    ['完成附件上传失败：上传尚未完成', /has not received the whole attachment yet/],
    ['完成附件上传失败：需要设备 token', /asks for a device token, and this program sent none\. To pair/],
    // This program's settings file, at a start and at a save.
    ['/h/config/desktop.yaml 无效：did not find expected \',\' or \']\'', /^\/h\/config\/desktop\.yaml is not valid: did not find expected ',' or ']'$/],
    ['读取 /h/config/desktop.yaml 失败：Permission denied', /^could not read \/h\/config\/desktop\.yaml: Permission denied$/],
    ['desktop.yaml 的 daemon 配置无效：unknown field `urll`', /^the `daemon` section of desktop.yaml is not valid: unknown field `urll`$/],
    ['connection refused', /^connection refused$/],
    // A text that happens to name a property of every object is a text like any other.
    ['constructor', /^constructor$/],
  ];

  it('maps each fixed text to English words with no Chinese left, and leaves any other text as it came', () => {
    setLocale('en-US');
    for (const [text, shown] of cases) {
      expect(remoteReason(text), text).toMatch(shown);
      expect(remoteReason(text), text).not.toMatch(cjk);
    }
  });

  it("keeps the client's own Chinese text in a Chinese window", () => {
    // The pairing and token refusals alone have words of their own: they say how to pair.
    for (const [text] of cases.filter(([text]) => !/^daemon 配对失败：|设备 token/.test(text)))
      expect(remoteReason(text).startsWith(text), text).toBe(true);
  });

  it('keeps a file name whole where it holds the brackets or words that follow it in the text', () => {
    setLocale('en-US');
    expect(remoteReason('文件不可用：/home/u/报告（终稿）.md（No such file or directory）')).toBe(
      'the file cannot be used: /home/u/报告（终稿）.md (No such file or directory)',
    );
    expect(remoteReason('读取附件失败：/tmp/x 不是普通文件 不是普通文件')).toBe('could not read the attachment: /tmp/x 不是普通文件 is not a regular file');
  });

  it('words a rejection carrying such a text, and an engine error of a key the page does not know by its text', () => {
    setLocale('en-US');
    expect(errorText(new CommandError('save_pasted_attachment', null, '完成附件上传失败：Operation timed out'))).toBe(
      'could not finish uploading the attachment to the daemon: Operation timed out',
    );
    const api = { code: 'oauth_redirect_invalid', category: 'invalid_argument', message: { key: 'error.oauth_redirect_invalid', args: {}, fallback: 'OAuth callback 缺少端口' } };
    expect(errorText(new CommandError('extension_mcp_oauth_begin', api as never, api.message.fallback))).toBe("the daemon's OAuth callback names no port");
  });
});
