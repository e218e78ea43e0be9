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

// Before the first draw, so the page never flashes the other theme.
applyTheme(readTheme());
render(<App />, document.getElementById('root')!);
