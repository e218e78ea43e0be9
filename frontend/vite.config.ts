import { defineConfig } from 'vitest/config';
import preact from '@preact/preset-vite';
import type { Plugin } from 'vite';

// The dev server injects style sheets as <style> elements and talks over a
// websocket; the built page needs neither, so only `vite dev` loosens the policy.
function devPolicy(): Plugin {
  return {
    name: 'varko-dev-policy',
    apply: 'serve',
    transformIndexHtml: (html) =>
      html
        .replace("style-src 'self'", "style-src 'self' 'unsafe-inline'")
        .replace("connect-src 'self'", "connect-src 'self' ws://127.0.0.1:*"),
  };
}

// './' keeps every asset URL relative to index.html, so the same build works
// from varko://app/, from http://127.0.0.1:PORT/ and from a file on disk.
export default defineConfig({
  base: './',
  plugins: [preact({ devtoolsInProd: false, prefreshEnabled: false }), devPolicy()],
  build: {
    // The CMake build writes into its own build folder; a bare `npm run build`, into dist/.
    outDir: process.env.VARKO_PAGE_OUT_DIR ?? 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    // Everything, fonts included, stays a file under assets/: the page's
    // Content-Security-Policy allows no data: URLs.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
    sourcemap: false,
  },
  server: {
    host: '127.0.0.1',
    // `npm run dev` talks to the fake host (dev/fake-web.mjs) or a real varko-web.
    proxy: {
      '/bridge': {
        target: process.env.VARKO_WEB ?? 'http://127.0.0.1:5174',
        changeOrigin: true,
        // varko-web takes bridge requests only from its own origin, and the browser's
        // Origin here is Vite's: the proxy speaks for the page, so it drops it.
        configure: (proxy) => proxy.on('proxyReq', (req) => req.removeHeader('origin')),
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
  },
});
