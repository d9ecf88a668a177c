import { defineConfig } from "vitest/config";

// Browser tests: each file with its own Chromium, pages served by one Vite dev server
// (e2e/global-setup.ts: the test run's, or one of its own). Under the test run
// (./quillory.sh test) each file is a CTest test of its own, run beside the others;
// run alone, files go one at a time.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    globalSetup: ["e2e/global-setup.ts"],
    setupFiles: ["e2e/browser-setup.ts"],
    // A test, a poll and every browser call are bounded by deadlines that stretch
    // with the load as they go (e2e/test-deadlines.ts, e2e/browser.ts), never by
    // Vitest's fixed ones; a hook is bounded by its waits.
    testTimeout: 0,
    hookTimeout: 0,
    fileParallelism: false,
  },
});
