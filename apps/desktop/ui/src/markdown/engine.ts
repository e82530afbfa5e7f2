// What the page takes from the markdown renderer once it is loaded (see lazy.ts). KaTeX's style sheet comes with
// it: only what this renders uses it, and a window with no answer on screen need not hold its rules.
import 'katex/dist/katex.min.css';
export { BlockSplitter } from './blocks';
export { renderBlock, renderMath } from './render';
export { warmRenderer } from './warm';
