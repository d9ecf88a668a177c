// The Vite dev server of the browser tests: the page runs in web mode and tests can
// import its modules by URL. React is its production build, as the application ships
// it: the development build's checks and double renders cost every page opened in a
// test about a third of a second.
//
// The test run starts one for all of the suite's files (a CTest fixture, see
// browser-server.sh): `node e2e/dev-server.mjs STATE` serves until it is ended and
// writes {"url", "pid"} to STATE once it answers. A browser run of its own starts one
// in its global setup (global-setup.ts).
import { appendFileSync, renameSync, writeFileSync } from "node:fs";
import { fileURLToPath, pathToFileURL } from "node:url";
import { createLogger, createServer } from "vite";

// Every bundle of dependencies after the start is named here: one reloads the page of
// a test midway, which shows up as a timeout somewhere else.
function testLogger(onLateBundle) {
  const logger = createLogger("error");
  const info = logger.info;
  logger.info = (msg, options) => {
    if (msg.includes("optimized dependencies changed")) onLateBundle(msg);
    info(msg, options);
  };
  return logger;
}

/**
 * Starts the server on a free port of the loopback; answers it and its address.
 * `onLateBundle` hears of each dependency bundle made once it serves.
 */
export async function startDevServer(onLateBundle) {
  // The React plug-in picks its JSX runtime by the mode the server starts in, and the
  // dependency bundler reads the mode whenever it runs: it stays set for good.
  process.env.NODE_ENV = "production";
  const server = await createServer({
    // Bundled dependencies of the production build, kept apart from a developer's.
    cacheDir: fileURLToPath(
      new URL("../node_modules/.vite-e2e", import.meta.url),
    ),
    root: fileURLToPath(new URL("..", import.meta.url)),
    configFile: fileURLToPath(new URL("../vite.config.ts", import.meta.url)),
    customLogger: testLogger(onLateBundle),
    server: { host: "127.0.0.1", port: 0, strictPort: false, hmr: false },
  });
  await server.listen();
  const address = server.httpServer?.address();
  if (!address || typeof address === "string")
    throw new Error("dev server has no port");
  return { server, url: `http://127.0.0.1:${address.port}` };
}

// The note of late bundles beside a server's STATE file (browser-server.sh reads it).
const lateBundlesFile = (state) => `${state}.late`;

if (
  process.argv[1] &&
  import.meta.url === pathToFileURL(process.argv[1]).href
) {
  const state = process.argv[2];
  const { server, url } = await startDevServer((msg) =>
    appendFileSync(lateBundlesFile(state), `${msg}\n`),
  );
  // The first page's modules: the dependency bundle is made before they are
  // answered, so the first test's page does not wait for it.
  for (const path of ["/", "/src/main.tsx"]) {
    const answer = await fetch(url + path);
    if (!answer.ok)
      throw new Error(`the dev server answered ${path} with ${answer.status}`);
  }
  const stop = () => server.close().then(() => process.exit(0));
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
  writeFileSync(`${state}.part`, JSON.stringify({ url, pid: process.pid }));
  renameSync(`${state}.part`, state);
}
