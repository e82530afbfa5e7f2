import './askEarly';
import { render } from 'preact';
import './styles/app.css';
import { App } from './app/App';

async function start() {
  // Without the program around the page (dev server, or a build made with VITE_DEV_MOCK=1 for
  // measuring), a mock engine stands in.
  if ((import.meta.env.DEV || import.meta.env.VITE_DEV_MOCK === '1') && !window.vantro) {
    const { installDevMock } = await import('./ipc/devMock');
    installDevMock();
  }
  render(<App />, document.getElementById('app')!);
}

void start();
