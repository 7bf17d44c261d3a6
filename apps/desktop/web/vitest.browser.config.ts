import { defineConfig } from "vitest/config";

// The page in chromium: one browser per file, files one after another (a browser is heavy).
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 20000,
    hookTimeout: 60000,
  },
});
