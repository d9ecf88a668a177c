import { defineConfig } from "vitest/config";

// The desktop suite: the real application under xvfb-run, driven through
// WebKitWebDriver. Each file starts its own application; one file runs at a time so
// two web engines do not share the machine's two cores.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/desktop/**/*.desktop.ts"],
    testTimeout: 30000,
    hookTimeout: 60000,
    fileParallelism: false,
    expect: { poll: { timeout: 10000, interval: 25 } },
  },
});
