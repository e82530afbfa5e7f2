// Views render markdown at once in tests: the renderer the page loads after its first frame is there already.
import { loadRenderer } from '../markdown/lazy';

await loadRenderer();
