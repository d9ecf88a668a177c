// The desktop suite's X display: an Xvfb server of its own, started before the first
// file and ended after the last, so that keys, the pointer, the clipboard and the
// window in focus are never another program's. Under the test run (./quillory.sh
// test) each file is a CTest test of its own, given one of the run's displays as a
// resource, used by it alone while it runs: then no server is started here.
import { spawn, type ChildProcess } from "node:child_process";
import type { TestProject } from "vitest/node";

declare module "vitest" {
  export interface ProvidedContext {
    displays: string[];
  }
}

const servers: ChildProcess[] = [];

/** Starts one server and answers its display, as ":N"; `teardown` ends it. */
export function startServer(): Promise<string> {
  return new Promise((resolve, reject) => {
    // The server writes the number it took to fd 3. It must not reset when its last
    // client goes, or a window started in that moment cannot open it.
    const server = spawn(
      "Xvfb",
      [
        "-displayfd",
        "3",
        "-screen",
        "0",
        "1280x800x24",
        "-noreset",
        "-nolisten",
        "tcp",
      ],
      { stdio: ["ignore", "ignore", "pipe", "pipe"] },
    );
    servers.push(server);
    let said = "";
    let errors = "";
    server.stderr?.on("data", (chunk: Buffer) => {
      errors = (errors + chunk.toString()).slice(-4000);
    });
    (server.stdio[3] as NodeJS.ReadableStream).on("data", (chunk: Buffer) => {
      said += chunk.toString();
      const number = /^(\d+)\n/.exec(said);
      if (number) resolve(`:${number[1]}`);
    });
    server.on("error", reject);
    server.on("exit", (code) =>
      reject(
        new Error(`Xvfb ended (${code}) before it took a display: ${errors}`),
      ),
    );
  });
}

/**
 * The display CTest gave this run, as ":N": the resource spec's display ids are the
 * numbers of the servers the test run started.
 */
export function runDisplay(): string | undefined {
  const given = /^id:(\d+),/.exec(
    process.env.CTEST_RESOURCE_GROUP_0_DISPLAYS ?? "",
  );
  return given ? `:${given[1]}` : undefined;
}

export async function setup(project: TestProject) {
  if (runDisplay()) {
    project.provide("displays", []);
    return;
  }
  project.provide("displays", [await startServer()]);
}

export function teardown() {
  for (const server of servers) server.kill("SIGTERM");
}
