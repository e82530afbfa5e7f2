// Views render markdown at once in tests: the renderer the page loads after its first frame is there already.
import { loadRenderer } from '../markdown/lazy';
import { loadLocale } from '../i18n';

await loadRenderer();
// Tests switch to English at once; the page fetches its table first.
await loadLocale('en-US');
