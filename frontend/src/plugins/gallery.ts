// The plug-in gallery's side of the product web site: the registry of
// published plug-ins (kept five minutes) and the download of one archive,
// checked against the registry's size and SHA-256 before anything is written.

import { ipcError } from "../platform/ipc";
import { PRODUCT_SITE, fs, httpFetch, scratchPath } from "../platform/plugins";
import { sha256Hex } from "./approvals";
import { label } from "./texts";

export const REGISTRY_TTL_MS = 300_000;

export interface RegistryRecord {
  id: string;
  name: string;
  author: string;
  version: string;
  description: string;
  sizeBytes?: number;
  sha256: string;
}

export interface RegistryDocument {
  schemaVersion: number;
  plugins: RegistryRecord[];
}

let cached: { document: RegistryDocument; at: number } | null = null;

const ok = (status: number) => status >= 200 && status < 300;

export async function fetchRegistry(force = false): Promise<RegistryDocument> {
  if (!force && cached && Date.now() - cached.at < REGISTRY_TTL_MS)
    return cached.document;
  const res = await httpFetch(`${PRODUCT_SITE}/api/plugin-registry`);
  let document: RegistryDocument;
  if (res.status === 404) {
    document = { schemaVersion: 2, plugins: [] };
  } else if (!ok(res.status)) {
    throw new Error(`Registry fetch failed: ${res.status}`);
  } else {
    const parsed = JSON.parse(
      new TextDecoder().decode(res.body),
    ) as Partial<RegistryDocument>;
    document = {
      schemaVersion: Number(parsed.schemaVersion ?? 0),
      plugins: Array.isArray(parsed.plugins) ? parsed.plugins : [],
    };
  }
  cached = { document, at: Date.now() };
  return document;
}

function parts(version: string): number[] {
  return version
    .split(".")
    .map((part) => Number(/^\d*/.exec(part)?.[0] || "0"));
}

/** Positive when `a` is the newer version; parts compared as numbers, missing ones as 0. */
export function compareVersions(a: string, b: string): number {
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d;
  }
  return 0;
}

const PLUGIN_ID = /^[a-z0-9][a-z0-9_-]{0,63}$/;

/** Why a record cannot be downloaded, or null when it can. */
export function unusableReason(record: RegistryRecord): string | null {
  if (typeof record.id !== "string" || !PLUGIN_ID.test(record.id))
    return `invalid plugin id '${String(record.id)}'`;
  if (
    typeof record.version !== "string" ||
    record.version === "" ||
    /[/\\]|\.\./.test(record.version)
  ) {
    return `invalid version '${String(record.version)}' for ${record.id}`;
  }
  if (
    typeof record.sha256 !== "string" ||
    !/^[0-9a-f]{64}$/i.test(record.sha256)
  )
    return `no valid SHA-256 digest for ${record.id}`;
  return null;
}

/** The archive of a record, checked; rejects with the message to show. */
export async function downloadArchive(
  record: RegistryRecord,
  clientUuid: string,
): Promise<Uint8Array> {
  const reason = unusableReason(record);
  if (reason) throw new Error(`Cannot install from the gallery: ${reason}`);
  const query = [
    ["id", record.id],
    ["version", record.version],
    ...(clientUuid ? [["uid", clientUuid]] : []),
  ];
  const res = await httpFetch(
    `${PRODUCT_SITE}/api/plugin?${query.map(([k, v]) => `${k}=${encodeURIComponent(v)}`).join("&")}`,
  );
  if (!ok(res.status)) throw new Error(`Download failed: ${res.status}`);
  const bytes = res.body;
  if (record.sizeBytes && bytes.length !== record.sizeBytes) {
    throw new Error(
      `Size mismatch: expected ${record.sizeBytes}, got ${bytes.length}`,
    );
  }
  if ((await sha256Hex(bytes)) !== record.sha256.toLowerCase()) {
    throw new Error(
      `Checksum mismatch for ${record.id}@${record.version}. Refusing to install.`,
    );
  }
  return bytes;
}

/**
 * Writes the archive to a new file of the temporary folder whose name nobody
 * can guess ahead: created exclusively, never through a link someone placed there.
 */
export async function writeTemporaryArchive(
  record: RegistryRecord,
  bytes: Uint8Array,
): Promise<string> {
  const target = await scratchPath(
    "plugin",
    `${record.id}-${record.version}`,
    "zip",
  );
  await fs.writeFile(target, bytes, { createNew: true });
  return target;
}

/** A failure of the gallery as the user reads it: what happened, and the technical detail below it. */
export interface GalleryProblem {
  message: string;
  detail: string;
}

// The HTTP client's own words for a request that never got an answer
// ("error sending request for url (…): Couldn't resolve host name"), and the
// page's when it fetches outside the desktop shell.
const UNREACHABLE =
  /^error sending request|^(TypeError: )?(Failed to fetch|Load failed|NetworkError)/;

export function galleryProblem(error: unknown): GalleryProblem {
  const detail =
    error instanceof Error ? String(error) : ipcError(error).message;
  if (UNREACHABLE.test(ipcError(error).message)) {
    return {
      message: label(
        "PLUGINS_GALLERY_UNREACHABLE",
        "The plugin gallery could not be reached. Check that this computer is connected to the internet, then try again.",
      ),
      detail,
    };
  }
  if (/^Registry fetch failed: /.test(ipcError(error).message)) {
    return {
      message: label(
        "PLUGINS_GALLERY_UNAVAILABLE",
        "The plugin gallery is not available right now. Try again later.",
      ),
      detail,
    };
  }
  return { message: detail, detail: "" };
}
