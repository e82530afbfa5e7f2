import { t } from '../../i18n';

// The permission question in the user's words: what the call will do, why the policy asks, and what the
// reviewing model said, from the engine's tool name, arguments and reason text.

export interface CallAction {
  what: string;
  target: string | null;
}

function argsOf(preview: string): Record<string, unknown> | null {
  try {
    const v = JSON.parse(preview);
    return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return wholeMembers(preview);
  }
}

// A preview the engine cut short is no JSON, but its text members before the cut are whole, and the one the cut
// falls in is read up to it: the path of a long write, or the start of a long command, is still shown as the target.
function wholeMembers(preview: string): Record<string, unknown> | null {
  if (!preview.startsWith('{')) return null;
  const out: Record<string, unknown> = {};
  const member = /^\s*"(\w+)"\s*:\s*("(?:[^"\\]|\\.)*")\s*,?/;
  let rest = preview.slice(1);
  for (let m = member.exec(rest); m; m = member.exec(rest)) {
    out[m[1]] = JSON.parse(m[2]) as string;
    rest = rest.slice(m[0].length);
  }
  const cut = /^\s*"(\w+)"\s*:\s*"((?:[^"\\]|\\.)*)(?:\\[^"]*)?…$/.exec(rest);
  if (cut) out[cut[1]] = `${JSON.parse(`"${cut[2]}"`) as string}…`;
  return Object.keys(out).length > 0 ? out : null;
}

const str = (v: unknown) => (typeof v === 'string' && v.length > 0 ? v : null);

const ACTIONS: Record<string, [string, string[]]> = {
  shell: ['prompt.do.shell', ['command']],
  write_file: ['prompt.do.write', ['path']],
  edit_file: ['prompt.do.edit', ['path']],
  delete_file: ['prompt.do.delete', ['path']],
  copy_file: ['prompt.do.copy', ['source', 'path']],
  move_file: ['prompt.do.move', ['source', 'path']],
  read_file: ['prompt.do.read', ['path']],
  web_fetch: ['prompt.do.fetch', ['url']],
};

export function callAction(tool: string, preview: string): CallAction {
  const args = argsOf(preview);
  const known = ACTIONS[tool];
  if (known && args) {
    const target = known[1].map((k) => str(args[k])).find((v) => v !== null) ?? null;
    if (target) return { what: t(known[0] as Parameters<typeof t>[0]), target };
  }
  return { what: t('prompt.do.tool', { tool }), target: null };
}

export interface AskReason {
  why: string;
  review: string | null;
}

const REVIEW = '; model review';

// A command's operations each give their reason, joined by "; ": the same words once each.
function whyText(uncertainty: string): string {
  return [...new Set(uncertainty.split(/; (?!using default)/).map(oneWhy))].join(' ');
}

function oneWhy(uncertainty: string): string {
  if (/^no rule matched; using default ask$/.test(uncertainty)) return t('prompt.why.default');
  const rules = /^matched \d+ rule\(s\): (.+)$/.exec(uncertainty) ?? /^command rule\(s\) matched: (.+?)( —.*)?$/.exec(uncertainty);
  if (rules) return t('prompt.why.rule', { rules: rules[1] });
  if (uncertainty === 'sensitive path requires approval') return t('prompt.why.sensitive');
  if (uncertainty === 'unresolved write/delete target requires approval') return t('prompt.why.unresolved');
  if (uncertainty === 'unresolved script requires approval') return t('prompt.why.script');
  if (uncertainty === 'unknown operation always requires approval') return t('prompt.why.unknown');
  return uncertainty;
}

function reviewText(rest: string): string {
  const blocked = /^ blocked: ([\s\S]*)$/.exec(rest);
  if (blocked) return t('prompt.review.blocked', { reason: blocked[1] });
  const said = /^: ([\s\S]*)$/.exec(rest)?.[1] ?? rest;
  if (said === 'no reviewer') return t('prompt.review.none');
  if (said === 'cancelled') return t('prompt.review.cancelled');
  const late = /^model review timed out after (\d+)s$/.exec(said);
  if (late) return t('prompt.review.late', { s: late[1] });
  return t('prompt.review.failed', { reason: said });
}

export function askReason(reason: string): AskReason {
  const at = reason.indexOf(REVIEW);
  if (at < 0) return { why: whyText(reason), review: null };
  return { why: whyText(reason.slice(0, at)), review: reviewText(reason.slice(at + REVIEW.length)) };
}
