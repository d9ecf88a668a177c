import { defineConfig } from "vitest/config";
import { testMs, waitMs } from "./e2e/deadline";

// Browser tests: a Vite dev server and Debian's Chromium, started once for the whole run.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    globalSetup: ["e2e/global-setup.ts"],
    testTimeout: testMs("browser"),
    hookTimeout: testMs("browser"),
    fileParallelism: false,
    expect: { poll: { timeout: waitMs("browser"), interval: 25 } },
  },
});
