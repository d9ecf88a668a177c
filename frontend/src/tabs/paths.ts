// Path tests for tabs and saves. Listings use "/" while a vault path may use
// "\", so paths are compared with "\" read as "/" and without trailing "/".

export function normalPath(path: string): string {
  return path.replace(/\\/g, "/").replace(/\/+$/, "");
}

/** True when `path` is `root` itself or lies below it at a "/" boundary. */
export function isInSubtree(path: string, root: string): boolean {
  const p = normalPath(path);
  const r = normalPath(root);
  return p === r || p.startsWith(`${r}/`);
}

/**
 * `path` moved from under `from` to under `to`: the remainder keeps its own
 * spelling. Null when `path` is not in the subtree of `from`.
 */
export function relocatedPath(
  path: string,
  from: string,
  to: string,
): string | null {
  if (!isInSubtree(path, from)) return null;
  const rest = path.slice(normalPath(from).length);
  return to.replace(/[\\/]+$/, "") + rest;
}

/** The last segment of a path. */
export function baseName(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? path : path.slice(cut + 1);
}

/** The folder holding `path` ("" for a bare name). */
export function folderOf(path: string): string {
  const p = normalPath(path);
  return p.slice(0, Math.max(0, p.lastIndexOf("/")));
}
