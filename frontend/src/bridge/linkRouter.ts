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
const IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;

/** This machine in IPv4: the loopback block 127/8, or 0.0.0.0 (which reaches it too). */
function isLocalIpv4(a: number, b: number, c: number, d: number): boolean {
  return a === 127 || (a === 0 && b === 0 && c === 0 && d === 0);
}

/** The eight 16-bit groups of an IPv6 address (a dotted IPv4 tail allowed), or null. */
function ipv6Groups(text: string): number[] | null {
  let body = text;
  const tail: number[] = [];
  const dotted = /(?:^|:)(\d{1,3}(?:\.\d{1,3}){3})$/.exec(body);
  if (dotted) {
    const v4 = dotted[1].split(".").map(Number);
    if (v4.some((n) => n > 255)) return null;
    tail.push((v4[0] << 8) | v4[1], (v4[2] << 8) | v4[3]);
    body = body.slice(0, body.length - dotted[1].length);
    if (body.endsWith(":") && !body.endsWith("::")) body = body.slice(0, -1);
  }
  const halves = body.split("::");
  if (halves.length > 2) return null;
  const groupsOf = (half: string) => (half === "" ? [] : half.split(":"));
  const head = groupsOf(halves[0]);
  const back = halves.length === 2 ? groupsOf(halves[1]) : [];
  if (![...head, ...back].every((g) => /^[0-9a-f]{1,4}$/i.test(g))) return null;
  const count = head.length + back.length + tail.length;
  if (halves.length === 1 ? count !== 8 : count > 7) return null;
  const hex = (g: string) => parseInt(g, 16);
  return [
    ...head.map(hex),
    ...Array<number>(8 - count).fill(0),
    ...back.map(hex),
    ...tail,
  ];
}

/**
 * This machine in IPv6: ::1 and ::, and an IPv4 address of this machine mapped
 * (::ffff:a.b.c.d), translated (::ffff:0:a.b.c.d) or kept the old compatible way
 * (::a.b.c.d), in any spelling.
 */
function isLocalIpv6(text: string): boolean {
  const g = ipv6Groups(text);
  if (!g) return false;
  const zeros = (n: number) => g.slice(0, n).every((x) => x === 0);
  const v4 = () => isLocalIpv4(g[6] >> 8, g[6] & 255, g[7] >> 8, g[7] & 255);
  if (zeros(7) && (g[7] === 0 || g[7] === 1)) return true;
  if (zeros(5) && g[5] === 0xffff) return v4();
  if (zeros(4) && g[4] === 0xffff && g[5] === 0) return v4();
  return zeros(6) && v4();
}

function isLocalHost(host: string): boolean {
  const h = host.toLowerCase().replace(/\.$/, "");
  if (h === "localhost" || h.endsWith(".localhost")) return true;
  if (h.startsWith("[") && h.endsWith("]")) return isLocalIpv6(h.slice(1, -1));
  const v4 = IPV4.exec(h);
  return (
    !!v4 &&
    isLocalIpv4(Number(v4[1]), Number(v4[2]), Number(v4[3]), Number(v4[4]))
  );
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
export function followLink(
  address: string,
  openInApp: (address: string) => void,
): LinkRoute {
  const route = routeOf(address);
  if (route === "browser")
    void shell.open(address.trim()).catch((err) => {
      console.error("[links] opening failed:", err);
    });
  else if (route === "app") openInApp(address.trim());
  return route;
}
