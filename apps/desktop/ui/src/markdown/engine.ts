// What the page takes from the markdown renderer once it is loaded (see lazy.ts).
export { BlockSplitter } from './blocks';
export { renderBlock, renderMath } from './render';
export { warmRenderer } from './warm';
