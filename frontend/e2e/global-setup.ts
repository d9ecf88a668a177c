// Starts one Vite dev server for the browser tests; the page then runs in the
// same web mode a developer sees, and tests can import its modules by URL.
import type { TestProject } from "vitest/node";
import { createServer, type ViteDevServer } from "vite";
import { fileURLToPath } from "node:url";

let server: ViteDevServer | undefined;

declare module "vitest" {
  export interface ProvidedContext {
    baseURL: string;
  }
}

export async function setup(project: TestProject) {
  server = await createServer({
    root: fileURLToPath(new URL("..", import.meta.url)),
    configFile: fileURLToPath(new URL("../vite.config.ts", import.meta.url)),
    logLevel: "error",
    server: { host: "127.0.0.1", port: 0, strictPort: false, hmr: false },
  });
  await server.listen();
  const address = server.httpServer?.address();
  if (!address || typeof address === "string") throw new Error("dev server has no port");
  project.provide("baseURL", `http://127.0.0.1:${address.port}`);
}

export async function teardown() {
  await server?.close();
}
