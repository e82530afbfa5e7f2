export type Theme = 'light' | 'dark' | 'system';

// Words other than light and dark mean "follow the system", as the program itself reads them.
export function themeOf(pref: string | undefined | null): Theme {
  return pref === 'light' || pref === 'dark' ? pref : 'system';
}

export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  const dark =
    theme === 'dark' ||
    (theme === 'system' && typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches);
  root.dataset.theme = dark ? 'dark' : 'light';
}
