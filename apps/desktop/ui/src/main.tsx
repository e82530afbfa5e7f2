import { render } from 'preact';
import 'katex/dist/katex.min.css';
import './styles/app.css';
import { App } from './app/App';

async function start() {
  // The dev server has no program around it; a mock engine stands in.
  if (import.meta.env.DEV && !window.vantro) {
    const { installDevMock } = await import('./ipc/devMock');
    installDevMock();
  }
  render(<App />, document.getElementById('app')!);
}

void start();
