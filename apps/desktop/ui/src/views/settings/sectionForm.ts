import type { Json } from '../../ipc/records';

// A configuration section shown as a form: one field per leaf of the section as the engine answered it,
// edited as text, and put back into a copy of that section, so keys the form does not show go back unchanged.

export type FieldKind = 'boolean' | 'number' | 'text' | 'lines' | 'json' | 'choice';

export interface Field {
  key: string; // the dotted path inside the section
  path: string[];
  kind: FieldKind;
  choices?: readonly string[];
}

export type Draft = Record<string, string | boolean>;

// Lists of records, edited as JSON even when empty.
const RECORD_LISTS = new Set(['cost.rates']);

// Settings whose values are names the engine knows.
const CHOICES: Record<string, readonly string[]> = {
  'tools.default_shell': ['auto', 'bash', 'git_bash', 'ps7', 'powershell', 'cmd'],
};

export class FieldError extends Error {
  constructor(
    readonly key: string,
    message: string,
  ) {
    super(message);
  }
}

const isObject = (v: Json | undefined): v is { [key: string]: Json } =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

function kindOf(section: string, key: string, value: Json): FieldKind {
  if (CHOICES[`${section}.${key}`]) return 'choice';
  if (RECORD_LISTS.has(`${section}.${key}`)) return 'json';
  if (typeof value === 'boolean') return 'boolean';
  if (typeof value === 'number') return 'number';
  if (typeof value === 'string') return 'text';
  if (Array.isArray(value) && value.every((v) => typeof v === 'string')) return 'lines';
  return 'json';
}

// Leaves in the engine's key order; `skip` leaves keys to another part of the page.
export function fieldsOf(section: string, value: Json, skip: readonly string[] = []): Field[] {
  const out: Field[] = [];
  const walk = (v: Json, path: string[]) => {
    if (isObject(v) && Object.keys(v).length > 0) {
      for (const [k, child] of Object.entries(v)) walk(child, [...path, k]);
      return;
    }
    const key = path.join('.');
    if (skip.includes(key)) return;
    const kind = kindOf(section, key, v);
    out.push({ key, path, kind, ...(kind === 'choice' ? { choices: CHOICES[`${section}.${key}`] } : {}) });
  };
  if (isObject(value)) walk(value, []);
  return out;
}

function valueAt(root: Json, path: string[]): Json | undefined {
  let v: Json | undefined = root;
  for (const p of path) v = isObject(v) ? v[p] : undefined;
  return v;
}

export function draftOf(section: Json, fields: Field[]): Draft {
  const draft: Draft = {};
  for (const f of fields) {
    const v = valueAt(section, f.path);
    if (f.kind === 'boolean') draft[f.key] = v === true;
    else if (f.kind === 'lines') draft[f.key] = Array.isArray(v) ? v.join('\n') : '';
    else if (f.kind === 'json') draft[f.key] = JSON.stringify(v ?? null, null, 2);
    else draft[f.key] = v === null || v === undefined ? '' : String(v);
  }
  return draft;
}

function parse(f: Field, raw: string | boolean): Json {
  if (f.kind === 'boolean') return raw === true;
  const text = String(raw);
  switch (f.kind) {
    case 'number': {
      const n = text.trim() === '' ? NaN : Number(text);
      if (!Number.isFinite(n)) throw new FieldError(f.key, 'number');
      return n;
    }
    case 'lines':
      return text
        .split('\n')
        .map((l) => l.trim())
        .filter((l) => l.length > 0);
    case 'json':
      try {
        return JSON.parse(text) as Json;
      } catch {
        throw new FieldError(f.key, 'json');
      }
    default:
      return text;
  }
}

// The section to send: a copy of what was read with every shown field replaced by its parsed text.
export function sectionFrom(section: Json, fields: Field[], draft: Draft): Json {
  const out = JSON.parse(JSON.stringify(section ?? {})) as { [key: string]: Json };
  for (const f of fields) {
    let node: { [key: string]: Json } = out;
    for (const p of f.path.slice(0, -1)) {
      if (!isObject(node[p])) node[p] = {};
      node = node[p] as { [key: string]: Json };
    }
    node[f.path[f.path.length - 1]] = parse(f, draft[f.key] ?? '');
  }
  return out;
}
