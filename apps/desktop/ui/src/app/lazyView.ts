import { h, type ComponentType } from 'preact';
import { useEffect, useState } from 'preact/hooks';

// A view that no first screen shows, kept out of the page's first script: each kilobyte of it delays the start.
// Its script is fetched when `preload` is called or when it is first drawn, whichever comes first; until then it
// draws nothing.
export function lazyView<P extends object>(load: () => Promise<ComponentType<P>>) {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<ComponentType<P>> | null = null;
  const preload = () => (loading ??= load().then((view) => (loaded = view)));
  function LazyView(props: P) {
    const [, redraw] = useState(0);
    useEffect(() => {
      if (!loaded) void preload().then(() => redraw(1));
    }, []);
    return loaded ? h(loaded, props) : null;
  }
  return { View: LazyView, preload };
}
