// The one place that decides what following a link does. Web addresses on
// another machine open in the system browser; note links ("wikilink://" and
// relative paths, and addresses on this machine or the app's own origin) open in
// the app; every other scheme ("javascript:", "file:", "data:", ...) does
// nothing. The web view itself never opens a window or navigates.

import { shell } from "../platform/plugins";

/** The custom scheme the desktop shell serves the application from. */
export const APP_SCHEME = "quillory";

export type LinkRoute = "browser" | "app" | "ignore";

const SCHEME = /^([A-Za-z][A-Za-z0-9+.-]*):/;
const LOCAL_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]", "::1", "0.0.0.0"]);

function isLocalHost(host: string): boolean {
  const h = host.toLowerCase();
  return LOCAL_HOSTS.has(h) || h.endsWith(".localhost") || /^127\.\d+\.\d+\.\d+$/.test(h);
}

export function routeOf(address: string): LinkRoute {
  const a = address.trim();
  if (a === "") return "ignore";
  const scheme = SCHEME.exec(a)?.[1].toLowerCase();
  if (scheme === undefined) return a.startsWith("//") ? "ignore" : "app";
  if (scheme === "wikilink" || scheme === APP_SCHEME) return "app";
  if (scheme !== "http" && scheme !== "https") return "ignore";
  let host: string;
  try {
    host = new URL(a).hostname;
  } catch {
    return "ignore";
  }
  if (host === "") return "ignore";
  return isLocalHost(host) ? "app" : "browser";
}

/**
 * Follows a link: opens it in the system browser, hands it to `openInApp`, or
 * does nothing, per `routeOf`. Answers the route taken.
 */
export function followLink(address: string, openInApp: (address: string) => void): LinkRoute {
  const route = routeOf(address);
  if (route === "browser") void shell.open(address.trim()).catch((err) => console.error("[links] opening failed:", err));
  else if (route === "app") openInApp(address.trim());
  return route;
}
