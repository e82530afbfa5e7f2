import type { MessageKey } from './en-US';
import { zhCN } from './zh-CN';

export type Locale = 'zh-CN' | 'en-US';
export type { MessageKey };

// Only the default language is in the page's first script: the other table is fetched when it is chosen.
const tables: Partial<Record<Locale, Record<MessageKey, string>>> = { 'zh-CN': zhCN };
let singular: Partial<Record<MessageKey, string>> = {};
let english: Promise<void> | null = null;
let current: Locale = 'zh-CN';

// The user's choice when there is one; until then the session's language (`zh_CN.UTF-8`, `en_GB`, …):
// Chinese for Chinese, English for any other named language, Chinese when none is named.
export function localeOf(pref: string | undefined | null, system?: string | null): Locale {
  if (pref === 'en-US' || pref === 'zh-CN') return pref;
  const lang = (system ?? '').trim();
  if (/^zh/i.test(lang)) return 'zh-CN';
  if (lang === '' || /^(C|POSIX)([._@]|$)/.test(lang)) return 'zh-CN';
  return 'en-US';
}

// The language's table, fetched once; `setLocale` may take the language when this has settled. A fetch that
// failed is tried again when the language is asked for again.
export function loadLocale(locale: Locale): Promise<void> {
  if (tables[locale]) return Promise.resolve();
  return (english ??= import('./en-US').then(
    (m) => {
      tables['en-US'] = m.enUS;
      singular = m.enUSOne;
    },
    (e: unknown) => {
      english = null;
      throw e;
    },
  ));
}

export function setLocale(locale: Locale): void {
  current = locale;
  if (typeof document !== 'undefined') document.documentElement.lang = locale;
}

export function locale(): Locale {
  return current;
}

export function t(key: MessageKey, args: Record<string, string | number> = {}): string {
  const one = current === 'en-US' && args.n === 1 ? singular[key] : undefined;
  const text = one ?? tables[current]?.[key] ?? key;
  return text.replace(/\{(\w+)\}/g, (m, name: string) => (name in args ? String(args[name]) : m));
}

// Whether this page has words of its own for `key`.
export function hasKey(key: string): key is MessageKey {
  return key in (tables[current] ?? {});
}

// An engine message in the page's language when the page knows its key, the engine's own text otherwise.
export function messageText(key: string, fallback: string, args: Record<string, unknown> = {}): string {
  if (!hasKey(key)) return fallback;
  const plain: Record<string, string | number> = {};
  for (const [name, v] of Object.entries(args)) plain[name] = typeof v === 'number' ? v : typeof v === 'string' ? v : JSON.stringify(v);
  return t(key, plain);
}
