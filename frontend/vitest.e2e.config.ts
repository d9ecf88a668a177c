import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";
import { testMs, waitMs } from "./e2e/deadline";

// Browser tests: a Vite dev server started once for the whole run, and test files
// side by side, one worker for every two cores, each file with its own Chromium
// (the one dev server serves them all, and more pages at once keep it too busy).
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    globalSetup: ["e2e/global-setup.ts"],
    testTimeout: testMs("browser"),
    hookTimeout: testMs("browser"),
    maxWorkers: Math.max(1, Math.floor(availableParallelism() / 2)),
    expect: { poll: { timeout: waitMs("browser"), interval: 25 } },
  },
});
