import { defineConfig } from "vitest/config";

// Browser tests: a Vite dev server and Debian's Chromium, started once for the whole run.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    globalSetup: ["e2e/global-setup.ts"],
    testTimeout: 30000,
    hookTimeout: 60000,
    fileParallelism: false,
  },
});
