import { defineConfig } from "vitest/config";

// The editor bench in the real desktop window (under xvfb-run, like the desktop suite).
export default defineConfig({
  test: {
    environment: "node",
    include: ["bench/**/*.desktop-bench.ts"],
    testTimeout: 300000,
    hookTimeout: 60000,
    fileParallelism: false,
  },
});
