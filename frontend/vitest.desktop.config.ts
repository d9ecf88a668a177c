import { defineConfig } from "vitest/config";
import { testMs, waitMs } from "./e2e/deadline";

// The desktop suite: the real application under xvfb-run, driven through
// WebKitWebDriver. Each file starts its own application; one file runs at a time so
// two web engines do not share the machine's two cores.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/desktop/**/*.desktop.ts"],
    testTimeout: testMs("desktop"),
    hookTimeout: testMs("desktop"),
    fileParallelism: false,
    expect: { poll: { timeout: waitMs("desktop"), interval: 25 } },
  },
});
