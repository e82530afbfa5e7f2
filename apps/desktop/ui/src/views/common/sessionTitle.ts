import { t } from '../../i18n';

// The engine names a fork after its source with this suffix, in its own words; it stays in the stored title
// and is shown in the page's words, apart from the name so that a cut name still shows which row is the fork.
const FORK_SUFFIX = '（分叉）';

export function titleParts(title: string | null | undefined): { name: string; fork: string | null } {
  const text = title || t('sidebar.untitled');
  if (!title || !title.endsWith(FORK_SUFFIX) || title.length === FORK_SUFFIX.length) return { name: text, fork: null };
  return { name: title.slice(0, -FORK_SUFFIX.length), fork: t('session.forkMark') };
}

// The whole title in the page's words, for places that show it as one text.
export function shownTitle(title: string | null | undefined): string {
  const { name, fork } = titleParts(title);
  return fork ? `${name} ${fork}` : name;
}
