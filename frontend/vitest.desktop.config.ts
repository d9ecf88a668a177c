import { defineConfig } from "vitest/config";

// The desktop suite: the real application, driven through WebKitWebDriver, on an X
// display of its own (e2e/desktop/displays.ts) so that two windows never share the
// keyboard, the pointer or the clipboard. Each file starts its own application. Under
// the test run (./quillory.sh test) each file is a CTest test of its own on one of
// the run's displays; run alone, files go one at a time.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/desktop/**/*.desktop.ts"],
    globalSetup: ["e2e/desktop/displays.ts"],
    setupFiles: ["e2e/desktop/display-setup.ts"],
    // A test, a poll and every driver request are bounded by deadlines that stretch
    // with the load as they go (e2e/test-deadlines.ts, e2e/desktop/webdriver.ts),
    // never by Vitest's fixed ones; a hook is bounded by its waits.
    testTimeout: 0,
    hookTimeout: 0,
    fileParallelism: false,
  },
});
