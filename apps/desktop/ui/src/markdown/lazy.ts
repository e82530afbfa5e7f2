// The markdown renderer (the parser, KaTeX, the highlighter and the sanitizer: most of the page's script) is
// loaded apart from the page, after its first frame: a window with no answer on screen never waits for it.
export type Renderer = typeof import('./engine');

let loaded: Renderer | null = null;
let loading: Promise<Renderer> | null = null;

export function renderer(): Renderer | null {
  return loaded;
}

export function loadRenderer(): Promise<Renderer> {
  loading ??= import('./engine').then((m) => (loaded = m));
  return loading;
}
