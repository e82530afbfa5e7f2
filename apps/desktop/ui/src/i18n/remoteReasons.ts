// The remote client's own failures come as its fixed texts (the backend information's reason, an upload's or a
// stream's rejection): each is read back as a key and its arguments, and worded in the page's language with what
// to do. A reason given inside another (`detail`) is read the same way. The engine's and this program's fixed
// texts that carry no key of their own are read by the same table.
import { t, type MessageKey } from '.';

// Each text as the client writes it, its parts in braces.
const TEXTS: [string, MessageKey][] = [
  ['daemon 设备 token 已失效，需要重新配对', 'remote.tokenRefused'],
  ['daemon 配对连接失败：{detail}', 'remote.pairingFailed'],
  ['daemon 配对失败：{detail}', 'remote.claimRefused'],
  ['连接 daemon 失败：{detail}', 'remote.unreachable'],
  ['远程 daemon {step} 失败：{detail}', 'error.daemon_unavailable'],
  ['daemon 返回 HTTP {status}', 'error.daemon_http_error'],
  ['daemon URL 必须使用 http:// 或 https://', 'remote.urlScheme'],
  ['daemon URL 无效：{detail}', 'remote.urlInvalid'],
  ['非 loopback daemon 必须使用 HTTPS', 'remote.httpsRequired'],
  ['HTTPS daemon 必须至少配置一个 certificate_sha256', 'remote.pinMissing'],
  ['certificate_sha256 必须是 64 位十六进制 SHA-256', 'remote.pinLength'],
  ['certificate_sha256 包含非十六进制字符', 'remote.pinDigits'],
  ['daemon credential 无效：{detail}', 'remote.credentialInvalid'],
  ['pairing_secret 只能写入 keyring: credential；env: credential 必须预先设置', 'remote.secretNeedsKeyring'],
  ['保存 daemon token 失败：{detail}', 'remote.tokenNotSaved'],
  ['daemon token 不存在：{credential}', 'remote.noToken'],
  ['验证 daemon 凭据失败：{detail}', 'remote.deviceCheckFailed'],
  ['验证 daemon 凭据返回 HTTP {status}', 'remote.deviceCheckStatus'],
  ['daemon 健康检查返回 HTTP {status}', 'remote.healthStatus'],
  ['daemon 健康响应无效：{detail}', 'remote.healthInvalid'],
  ['daemon 状态异常：{status}', 'remote.healthState'],
  ['daemon 协议不兼容：客户端 {client}，服务端 {server}（最低客户端 {minimum}）', 'remote.protocol'],
  ['daemon 协议 schema 不匹配：客户端 {client}，服务端 {server}', 'remote.schema'],
  ['daemon 不支持 desktop 所需的 engine_rpc 能力', 'remote.noEngineRpc'],
  ['打开 daemon 事件流失败：{detail}', 'remote.streamFailed'],
  ['daemon 事件流返回 HTTP {status}', 'remote.streamStatus'],
  ['session id 无效：{id}', 'remote.sessionIdInvalid'],
  ['创建上传会话失败：{detail}', 'remote.uploadCreateFailed'],
  ['上传附件分块失败：{detail}', 'remote.uploadChunkFailed'],
  ['完成附件上传失败：{detail}', 'remote.uploadCompleteFailed'],
  ['daemon 上传 offset 异常：预期 {from}..={to}，收到 {received}', 'remote.uploadOffset'],
  ['upload id 无效：{id}', 'remote.uploadIdInvalid'],
  ['daemon 返回的 upload id 无效：{id}', 'remote.uploadIdFromDaemon'],
  ['daemon 未返回 upload id', 'remote.uploadIdMissing'],
  ['计算附件摘要失败：{detail}', 'remote.attachmentDigestFailed'],
  ['读取附件失败：{path} 不是普通文件', 'remote.attachmentNotFile'],
  ['读取附件失败：{detail}', 'remote.attachmentReadFailed'],
  ['读取附件信息失败：{detail}', 'remote.attachmentInfoFailed'],
  ['读取附件分块失败：{detail}', 'remote.attachmentChunkFailed'],
  ['重新打开附件失败：{detail}', 'remote.attachmentReopenFailed'],
  ['恢复附件上传失败：{detail}', 'remote.attachmentResumeFailed'],
  ['daemon 返回了非 loopback OAuth callback', 'remote.oauthNotLoopback'],
  ['OAuth callback 缺少端口', 'remote.oauthNoPort'],
  // The daemon's own refusals of an upload, which reach the page inside the client's texts.
  ['上传会话 {id} 已过期，请重新上传', 'remote.uploadExpired'],
  ['这台设备未完成的上传已有 {count} 个，已达上限；请先完成或删除', 'remote.uploadsTooMany'],
  ['这台设备未完成的上传共超过上限 {bytes} 字节', 'remote.uploadsTooLarge'],
  ['上传内容的 SHA-256 与声明的不一致', 'remote.uploadDigestMismatch'],
  ['sha256 必须是 64 位小写十六进制', 'remote.uploadDigestInvalid'],
  ['上传内容超过上限 {bytes} 字节', 'remote.uploadTooLarge'],
  ['上传 offset {offset} 超过已收到的 {received}', 'remote.uploadAhead'],
  ['上传内容超过声明的大小', 'remote.uploadPastEnd'],
  ['上传尚未完成', 'remote.uploadIncomplete'],
  ['offset 必须是十进制整数', 'remote.uploadOffsetInvalid'],
  // The daemon's refusals of any request, an upload's included.
  ['设备 token 无效或已被撤销', 'remote.tokenRefused'],
  ['需要设备 token', 'remote.tokenRequired'],
  ['请求体超过上限 {bytes} 字节', 'remote.bodyTooLarge'],
  ['请求体必须带 Content-Length', 'remote.bodyLengthRequired'],
  ['Content-Length 无效', 'remote.bodyLengthInvalid'],
  ['请求体无效：{detail}', 'remote.bodyInvalid'],
  // The engine's own fixed texts where they carry no key of their own: a turn's end, a refused message, a
  // failure whose key has words here only for its common case.
  ['已达到单次提交的轮数上限（{n} 轮）。任务可能还没做完 —— 在 config.yaml 里调大 `limits.max_rounds`，或者让我接着做完剩下的部分。', 'engine.roundLimit'],
  ['{model} 的凭据 {credential} 取不到', 'engine.credentialMissing'],
  ['角色 {role} 没有可用模型（试过：{tried}）', 'engine.noModel'],
  ['会话 {id} 已有正在运行的 turn', 'engine.sessionBusy'],
  ['提交内容为空', 'engine.emptySubmission'],
  ['未知模型：{model}', 'engine.unknownModel'],
  ['文件路径必须是绝对路径：{path}', 'engine.fileNotAbsolute'],
  ['文件不可用：{path}（{detail}）', 'engine.fileUnusable'],
  ['只能提交工作区里的文件，或在本窗口中选择、粘贴的附件：{path}', 'engine.fileOutside'],
  ['附件名称不能为空且不能超过 255 个字符', 'engine.attachmentName'],
  // The permission policy's own reasons for refusing a call, which it gives in English.
  ['dangerous executable `{program}` is never auto-reviewed', 'risk.dangerousProgram'],
  ['dangerous `{operation}` operation', 'risk.dangerousOperation'],
  ['{access} targets credential-bearing data', 'risk.credentials'],
  ['write/delete targets an operating-system directory', 'risk.systemFolder'],
  ['recursive deletion outside the workspace', 'risk.recursiveDelete'],
  ['downloaded content is piped directly into a shell', 'risk.pipedDownload'],
  ['downloaded content is run by an interpreter', 'risk.interpretedDownload'],
  // The engine's questions at a turn's end: background tasks that outlast the wait, a budget run over.
  ['后台任务仍在运行', 'ask.tasksTitle'],
  ['这些由本 turn 启动的后台任务还没结束（已等满 {secs} 秒）：\n{tasks}', 'ask.tasksMessage'],
  ['再等一会', 'ask.tasksWait'],
  ['杀掉这些任务', 'ask.tasksKill'],
  ['让它继续跑（完成时通知我）', 'ask.tasksKeep'],
  ['这些由本 turn 启动的后台任务仍在运行，完成时会收到通知：\n{tasks}', 'ask.tasksKept'],
  ['预算已超', 'ask.budgetTitle'],
  ['继续（这条预算本轮不再提醒）', 'ask.budgetContinue'],
  ['停在这里', 'ask.budgetStop'],
  ['本次提交已花 {spent} {currency}，超过预算上限 {limit}（policy.yaml 的 budget 分区）', 'budget.turnOver'],
  ['本次对话累计已花 {spent} {currency}，超过预算上限 {limit}（policy.yaml 的 budget 分区）', 'budget.sessionOver'],
  ['本次后台任务已花 {spent} {currency}，超过预算上限 {limit}（policy.yaml 的 budget 分区）', 'budget.taskOver'],
  ['时间窗内已花 {spent} {currency}，超过预算上限 {limit}（policy.yaml 的 budget 分区）', 'budget.windowOver'],
  // The engine's notices whose key has no words here, which it gives in English.
  ["this system offers no Landlock: the commands that tools start run with your full access, and running the project's scripts or build tools is asked about", 'notice.noConfinement'],
  ["this kernel's Landlock confines files but not signals: the project's scripts and build tools are asked about", 'notice.partialConfinement'],
  ['the configured compaction model cannot read images; using the conversation model so visual facts survive the summary', 'notice.compactionNeedsVision'],
  ['the summary came back empty; the conversation was left uncompacted', 'notice.compactionEmpty'],
  ['manual context compaction was cancelled', 'notice.compactionCancelled'],
  ['manual context compaction was blocked by a hook: {detail}', 'notice.compactionBlocked'],
  ['manual context compaction failed: {detail}', 'notice.compactionFailed'],
  ['could not compact the context: {detail}', 'notice.compactionFailed'],
  ['hook changed the input for `{tool}`', 'notice.hookChangedInput'],
  ['could not load the selected skill: {detail}', 'notice.skillNotLoaded'],
  ['could not load the skill named in a message sent during the turn: {detail}', 'notice.skillNotLoaded'],
  // This program's own refusals of what the page asked (a link's refusal has words of its own).
  ['engine 当前不可用', 'app.unavailable'],
  ['附件只能来自在本窗口中选择或粘贴的文件：{path}', 'desktop.attachmentNotGiven'],
  ['附件选择不支持目录', 'desktop.attachmentFolder'],
  ['粘贴内容不是合法 base64：{detail}', 'desktop.pasteInvalid'],
  // Its settings file, which a start and every save of the page's choices read.
  ['读取 {folder}desktop.yaml 失败：{detail}', 'desktop.prefsUnreadable'],
  ['{folder}desktop.yaml 无效：{detail}', 'desktop.prefsInvalid'],
  ['desktop.yaml 的 daemon 配置无效：{detail}', 'desktop.daemonPrefsInvalid'],
];

// The daemon's own refusals of a pairing secret.
const SECRET_REASONS: Record<string, MessageKey> = {
  '配对密钥无效或已被使用': 'remote.secretInvalid',
  '配对密钥已过期；用 vantro-daemon pair 生成新的': 'remote.secretExpired',
};

const escaped = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

const READERS = TEXTS.map(([text, key]) => {
  const names: string[] = [];
  const source = text
    .split(/(\{\w+\})/)
    .map((part) => {
      const hole = /^\{(\w+)\}$/.exec(part);
      if (!hole) return escaped(part);
      names.push(hole[1]);
      // A path takes all it can: a file's name may hold the brackets or words that follow it in the text.
      return hole[1] === 'path' ? '([\\s\\S]*)' : '([\\s\\S]*?)';
    })
    .join('');
  return { pattern: new RegExp(`^${source}$`), names, key };
});

export function remoteReason(text: string): string {
  if (Object.prototype.hasOwnProperty.call(SECRET_REASONS, text)) return t(SECRET_REASONS[text]);
  for (const { pattern, names, key } of READERS) {
    const found = pattern.exec(text);
    if (!found) continue;
    const args: Record<string, string> = {};
    names.forEach((name, i) => (args[name] = name === 'detail' ? remoteReason(found[i + 1]) : found[i + 1]));
    return t(key, args);
  }
  return text;
}

// The same reading for a text of the engine or of this program: a turn's end, a notice, a failure.
export const fixedText = remoteReason;
