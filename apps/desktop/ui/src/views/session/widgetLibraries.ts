// The offline libraries a widget may ask for, as script text for the sandboxed widget page. They are
// loaded on first use only and never run in the application's own page.
const loaders: Record<string, () => Promise<string>> = {
  chart: () => import('../../../node_modules/chart.js/dist/chart.umd.min.js?raw').then((m) => m.default),
  dayjs: () => import('../../../node_modules/dayjs/dayjs.min.js?raw').then((m) => m.default),
  marked: () => import('../../../node_modules/marked/marked.min.js?raw').then((m) => m.default),
};

export async function widgetLibraries(names: string[]): Promise<{ name: string; source: string }[]> {
  const out: { name: string; source: string }[] = [];
  for (const name of names) {
    const load = loaders[name];
    if (load) out.push({ name, source: await load() });
  }
  return out;
}

export function knownWidgetLibrary(name: string): boolean {
  return name in loaders;
}
