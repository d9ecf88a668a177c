// The browser tests' dev server (dev-server.mjs): the test run's, named by the file in
// QUILLORY_BROWSER_SERVER, or else one of this run's own.
import type { TestProject } from "vitest/node";
import type { ViteDevServer } from "vite";
import { existsSync, readFileSync } from "node:fs";
import { startDevServer } from "./dev-server.mjs";

let server: ViteDevServer | undefined;
const lateBundles: string[] = [];

declare module "vitest" {
  export interface ProvidedContext {
    baseURL: string;
  }
}

export async function setup(project: TestProject) {
  const state = process.env.QUILLORY_BROWSER_SERVER;
  if (state) {
    if (!existsSync(state))
      throw new Error(
        `the test run's dev server has not started (${state} is missing)`,
      );
    project.provide("baseURL", JSON.parse(readFileSync(state, "utf8")).url);
    return;
  }
  const own = await startDevServer((msg) => lateBundles.push(msg));
  server = own.server;
  project.provide("baseURL", own.url);
}

// A dependency bundled only once a test reached it reloads that test's page midway,
// which shows up as a timeout somewhere else: such a run fails with the real cause
// (the test run's server is checked as it ends, by browser-server.sh).
export async function teardown() {
  await server?.close();
  if (lateBundles.length > 0) {
    throw new Error(
      `the dev server bundled dependencies during the run (add their importers to optimizeDeps): ${lateBundles.join("; ")}`,
    );
  }
}
