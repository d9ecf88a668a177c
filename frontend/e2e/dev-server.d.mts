// Types of the browser tests' dev server (dev-server.mjs).
import type { ViteDevServer } from "vite";

export function startDevServer(
  onLateBundle: (message: string) => void,
): Promise<{ server: ViteDevServer; url: string }>;
