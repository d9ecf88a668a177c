import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";
import { testMs, waitMs } from "./e2e/deadline";

// The desktop suite: the real application, driven through WebKitWebDriver, on X
// displays of its own (e2e/desktop/displays.ts). Each file starts its own application;
// files run side by side, one for every four cores, each worker on its own display,
// so that two windows never share the keyboard, the pointer or the clipboard.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/desktop/**/*.desktop.ts"],
    globalSetup: ["e2e/desktop/displays.ts"],
    setupFiles: ["e2e/desktop/display-setup.ts"],
    testTimeout: testMs("desktop"),
    hookTimeout: testMs("desktop"),
    maxWorkers: Math.max(1, Math.floor(availableParallelism() / 4)),
    expect: { poll: { timeout: waitMs("desktop"), interval: 25 } },
  },
});
