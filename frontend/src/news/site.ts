// Release news, the update check and the usage ping: read-only GET calls to
// the product web site, and nowhere else.

import { version as APP_VERSION } from "../../package.json";
import { isDesktop } from "../platform/ipc";
import { httpFetch, os, PRODUCT_SITE } from "../platform/plugins";
import { useAppStore } from "../state/store";

export { APP_VERSION };

export const PING_DELAY_MS = 10_000;

/** Only letters, digits, ".", "_" and "-" go into the query, unencoded. */
export const reduced = (value: string) => value.replace(/[^A-Za-z0-9._-]/g, "");

async function osText(): Promise<string> {
  if (!isDesktop) return "web";
  try {
    const [type, version] = await Promise.all([os.type(), os.version()]);
    return `${type}_${version}`;
  } catch {
    return "Unknown";
  }
}

export async function versionQueryUrl(
  source: "check" | "ping",
): Promise<string> {
  const values: Array<[string, string]> = [
    ["v", APP_VERSION],
    ["os", await osText()],
    ["lang", navigator.language ?? ""],
    ["scr", `${window.screen.width}x${window.screen.height}`],
    ["src", source],
    ["uid", useAppStore.getState().clientUuid],
  ];
  return `${PRODUCT_SITE}/api/version?${values.map(([k, v]) => `${k}=${reduced(v)}`).join("&")}`;
}

export interface Update {
  version: string;
  url: string;
}

/** Another version than ours named by the site, whatever the HTTP status; null on any failure. */
export async function checkForUpdate(): Promise<Update | null> {
  try {
    const res = await httpFetch(await versionQueryUrl("check"));
    const answer: unknown = JSON.parse(new TextDecoder().decode(res.body));
    if (!answer || typeof answer !== "object") return null;
    const { version, url } = answer as { version?: unknown; url?: unknown };
    if (
      typeof version !== "string" ||
      version === "" ||
      version === APP_VERSION
    )
      return null;
    return {
      version,
      url: typeof url === "string" && url !== "" ? url : PRODUCT_SITE,
    };
  } catch {
    return null;
  }
}

let pingArmed = false;

/** Once per page life, ten seconds after the root first mounts; the answer is ignored. */
export function startUsagePing(): void {
  if (pingArmed) return;
  pingArmed = true;
  setTimeout(() => {
    void versionQueryUrl("ping")
      .then((url) => httpFetch(url))
      .catch(() => {});
  }, PING_DELAY_MS);
}

/** The release notes for a locale: /whats-new.md in English, /whats-new-{id}.md otherwise. */
export function newsUrl(locale: string): string {
  const suffix = locale && locale !== "en-US" ? `-${locale.toLowerCase()}` : "";
  return `${PRODUCT_SITE}/whats-new${suffix}.md`;
}

export const SITE_NAME = new URL(PRODUCT_SITE).host;
