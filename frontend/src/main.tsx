import '@fontsource-variable/geist';
import '@fontsource-variable/geist-mono';
import '@fontsource/instrument-serif/400.css';
import '@fontsource/instrument-serif/400-italic.css';
import './styles/tokens.css';
import './styles/base.css';
import './styles/parts.css';
import { render } from 'preact';
import { App } from './app/App';
import { applyTheme, readTheme } from './app/theme';
import { on, sendPageEvent } from './host/bridge';
import { startPageState } from './lib/pageState';

// Before the first draw, so the page never flashes the other theme.
applyTheme(readTheme());
// Before the first draw too: a page back from a rest starts where the last one was.
startPageState({ onRestore: (h) => on('restore', h), send: (state) => sendPageEvent('state', state) });
render(<App />, document.getElementById('root')!);
