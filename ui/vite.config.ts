import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { viewMatches } from './scripts/viewMatches';
import { viewReadsAfterFrame } from './scripts/viewReadsAfterFrame';

export default defineConfig({
  base: '/',
  plugins: [react(), tailwindcss(), viewMatches(), viewReadsAfterFrame()],
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    // The page loads no inline script (its content security policy forbids it).
    modulePreload: { polyfill: false },
    target: 'es2022',
  },
  test: {
    environment: 'node',
    include: ['tests/**/*.test.ts', 'tests/**/*.test.tsx'],
    setupFiles: ['tests/setup.ts'],
    // The editing library's view is run as the page's build changes it.
    server: { deps: { inline: [/[\\/]prosemirror-view[\\/]/, /[\\/]@tiptap[\\/]/] } },
    // Safety bounds, not measurements: a case that renders a whole view takes
    // a few seconds on a machine at a load of 60, far past vitest's 5 s.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
