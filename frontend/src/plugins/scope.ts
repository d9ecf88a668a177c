// What a plug-in may reach on disk through the file-system and opener plug-ins:
// the open vault, without its hidden folder (settings, databases, blobs, the
// plug-ins themselves). The application's own calls keep their wider scope.

const HIDDEN_FOLDER = ".quillory";
const PATH_KEYS = ["path", "oldPath", "newPath"] as const;
const BASE_KEYS = ["baseDir", "oldPathBaseDir", "newPathBaseDir"] as const;

/** An absolute path with ".", ".." and doubled "/" resolved; null for a relative one. */
function normalized(path: string): string | null {
  if (!path.startsWith("/") || path.includes("\0")) return null;
  const parts: string[] = [];
  for (const part of path.split("/")) {
    if (part === "..") parts.pop();
    else if (part !== "" && part !== ".") parts.push(part);
  }
  return `/${parts.join("/")}`;
}

const within = (root: string, path: string) =>
  path === root || path.startsWith(root === "/" ? "/" : `${root}/`);

/**
 * The refusal of a plug-in's call of `cmd`, or null when it may go ahead: every
 * path it names must lie in `vault` and outside the vault's hidden folder.
 */
export function pluginCallRefusal(
  cmd: string,
  args: unknown,
  vault: string,
): string | null {
  if (!cmd.startsWith("plugin:fs|") && !cmd.startsWith("plugin:opener|"))
    return null;
  const given =
    args && typeof args === "object" ? (args as Record<string, unknown>) : {};
  const options =
    given.options && typeof given.options === "object"
      ? (given.options as Record<string, unknown>)
      : {};
  if (BASE_KEYS.some((key) => options[key] !== undefined))
    return "forbidden path: a plugin names its paths in full";
  const root = normalized(vault);
  for (const key of PATH_KEYS) {
    if (!(key in given)) continue;
    const raw = given[key];
    const path = typeof raw === "string" ? normalized(raw) : null;
    if (
      root === null ||
      path === null ||
      !within(root, path) ||
      within(`${root}/${HIDDEN_FOLDER}`, path)
    ) {
      return `forbidden path: ${String(raw)}`;
    }
  }
  return null;
}
