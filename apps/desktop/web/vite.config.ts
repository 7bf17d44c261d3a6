import { defineConfig } from "vitest/config";

// The native build embeds what this writes (it passes its own --outDir); the page is served from
// the app's own scheme, so every URL stays root-relative and no script is inlined.
export default defineConfig({
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
  },
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  test: { environment: "node", include: ["src/**/*.test.ts", "tools/**/*.test.ts"] },
});
