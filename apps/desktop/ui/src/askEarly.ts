// Imported first by the entry: its body runs before the app's modules are evaluated.
import { askStartReads } from './app/startReads';

if (window.vantro) askStartReads();
