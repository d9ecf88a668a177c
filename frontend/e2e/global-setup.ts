// Starts one Vite dev server for the browser tests; the page then runs in web mode
// and tests can import its modules by URL. React is its production build, as the
// application ships it: the development build's checks and double renders cost
// every page opened in a test about a third of a second.
import type { TestProject } from "vitest/node";
import { createLogger, createServer, type ViteDevServer } from "vite";
import { fileURLToPath } from "node:url";

let server: ViteDevServer | undefined;
// A dependency bundled only once a test reached it reloads that test's page midway,
// which shows up as a timeout somewhere else: such a run fails with the real cause.
const lateBundles: string[] = [];

function testLogger() {
  const logger = createLogger("error");
  const info = logger.info;
  logger.info = (msg, options) => {
    if (msg.includes("optimized dependencies changed")) lateBundles.push(msg);
    info(msg, options);
  };
  return logger;
}

declare module "vitest" {
  export interface ProvidedContext {
    baseURL: string;
  }
}

export async function setup(project: TestProject) {
  // The React plug-in picks its JSX runtime by the mode the server starts in, and the
  // dependency bundler reads the mode whenever it runs: it stays set for the whole run.
  process.env.NODE_ENV = "production";
  server = await createServer({
    // Bundled dependencies of the production build, kept apart from a developer's.
    cacheDir: fileURLToPath(
      new URL("../node_modules/.vite-e2e", import.meta.url),
    ),
    root: fileURLToPath(new URL("..", import.meta.url)),
    configFile: fileURLToPath(new URL("../vite.config.ts", import.meta.url)),
    customLogger: testLogger(),
    server: { host: "127.0.0.1", port: 0, strictPort: false, hmr: false },
  });
  await server.listen();
  const address = server.httpServer?.address();
  if (!address || typeof address === "string")
    throw new Error("dev server has no port");
  project.provide("baseURL", `http://127.0.0.1:${address.port}`);
}

export async function teardown() {
  await server?.close();
  if (lateBundles.length > 0) {
    throw new Error(
      `the dev server bundled dependencies during the run (add their importers to optimizeDeps): ${lateBundles.join("; ")}`,
    );
  }
}
