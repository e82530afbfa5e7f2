import { render } from 'preact';
import 'katex/dist/katex.min.css';
import './styles/app.css';
import { App } from './app/App';
import { loadRenderer } from './markdown/lazy';

async function start() {
  // Without the program around the page (dev server, or a build made with VITE_DEV_MOCK=1 for
  // measuring), a mock engine stands in.
  if ((import.meta.env.DEV || import.meta.env.VITE_DEV_MOCK === '1') && !window.vantro) {
    const { installDevMock } = await import('./ipc/devMock');
    installDevMock();
  }
  render(<App />, document.getElementById('app')!);
  // After the first frame: the renderer is fetched and taken through its paths while nothing is shown yet.
  requestAnimationFrame(() => setTimeout(() => void loadRenderer().then((m) => m.warmRenderer()), 0));
}

void start();
