import { useEffect, useState } from 'preact/hooks';

// Below 720 px the sidebar folds by itself and unfolds again when the window widens; a fold the user made
// stays, at any width, until the user unfolds it.
type Fold = 'hand' | 'width' | null;

const NARROW = '(max-width: 719.5px)';

export function useSidebarFold(): [boolean, () => void] {
  const [fold, setFold] = useState<Fold>(() => (window.innerWidth < 720 ? 'width' : null));
  useEffect(() => {
    const narrow = typeof matchMedia === 'function' ? matchMedia(NARROW) : null;
    const onWidth = () => setFold((f) => (f === 'hand' ? f : narrow?.matches ? 'width' : null));
    narrow?.addEventListener?.('change', onWidth);
    return () => narrow?.removeEventListener?.('change', onWidth);
  }, []);
  const toggle = () => setFold((f) => (f === null ? 'hand' : null));
  return [fold !== null, toggle];
}
