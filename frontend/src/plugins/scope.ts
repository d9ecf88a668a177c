// What a plug-in may call through the `invoke` its host hands it: the content
// commands of the open vault (notes, folders, metadata, search, pictures) and the
// file-system and opener plug-ins, every path inside the vault and outside its
// hidden folder (settings, databases, blobs, the plug-ins themselves); the
// publisher's commands; and the dialog plug-in's open and save, whose native
// dialog puts the question to the user: the answer alone grants a place outside
// the vault, for that use (a publishing destination is the back-end's default or
// a folder the user picked). Never the choice of vault, settings, storage mode,
// the lock, plug-in approvals or installs, ZIP archives, events or the network.
//
// This is a first filter, not the gate: the plug-in runs in the page, and the
// shell and the back-end check every call whoever makes it. Its refusals say
// that they are the plug-in host's, so that a plug-in's author can tell them
// from the back-end's.

const HIDDEN_FOLDER = ".quillory";
const PLUGIN_PATH_KEYS = ["path", "oldPath", "newPath"] as const;
const BASE_KEYS = ["baseDir", "oldPathBaseDir", "newPathBaseDir"] as const;

/** The content commands, each with the arguments that name paths. */
const CONTENT_COMMANDS: Readonly<Record<string, readonly string[]>> = {
  get_storage_info: [],
  is_file: ["path"],
  read_file: ["filePath"],
  read_file_bytes: ["filePath"],
  write_file: ["filePath"],
  write_file_bytes: ["filePath"],
  delete_file: ["filePath"],
  delete_dir: ["dirPath"],
  create_dir_recursive: ["dirPath"],
  rename_file_cmd: ["filePath"],
  move_files: ["filePaths", "destDir"],
  read_directory: ["dir"],
  find_files: ["path"],
  get_file_metadata: ["filePath"],
  set_file_metadata: ["filePath"],
  write_image_blob: ["filePath"],
  delete_image_blob: ["filePath"],
  promote_image_to_file_entry: ["destAbsPath"],
};

/**
 * The publisher's commands. The places they write are the back-end's to check:
 * the destination is its default or a folder the user picked in the dialog.
 */
const PUBLISHING_COMMANDS: ReadonlySet<string> = new Set([
  "publish_md_to_html",
  "publish_theme_css",
  "publish_list_local",
  "publish_load_manifest",
  "publish_save_manifest",
  "publish_delete_manifest",
  "publish_note_stub",
  "local_html_get_settings",
  "local_html_set_settings",
  "local_html_validate_destination",
  "local_html_default_destination_path",
  "local_html_status",
  "local_html_list",
  "local_html_publish_note",
  "local_html_publish_collection",
  "local_html_unpublish",
  "local_html_open_destination",
]);

/** The dialog plug-in's pickers: the user's answer is the grant. */
const DIALOG_COMMANDS: ReadonlySet<string> = new Set([
  "plugin:dialog|open",
  "plugin:dialog|save",
]);

const MAY_CALL =
  "a plugin may call the content commands of the open vault (notes, folders, metadata, search, pictures), " +
  "the publishing commands (publish_* and local_html_*), plugin:fs and plugin:opener inside the vault, " +
  "and plugin:dialog open and save";

const refused = (cmd: string, why: string) =>
  `the plugin host refused ${cmd}: ${why}`;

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

function objectOf(value: unknown): Record<string, unknown> {
  return value && typeof value === "object"
    ? (value as Record<string, unknown>)
    : {};
}

/** The refusal of the first path among `values` outside the vault or inside its hidden folder. */
function pathRefusal(
  cmd: string,
  values: unknown[],
  vault: string,
): string | null {
  const root = normalized(vault);
  for (const raw of values) {
    const path = typeof raw === "string" ? normalized(raw) : null;
    if (
      root === null ||
      path === null ||
      !within(root, path) ||
      within(`${root}/${HIDDEN_FOLDER}`, path)
    ) {
      return refused(
        cmd,
        `forbidden path: ${String(raw)} (a plugin names paths inside the open vault, outside its ${HIDDEN_FOLDER} folder)`,
      );
    }
  }
  return null;
}

/**
 * The refusal of a plug-in's call of `cmd`, or null when it may go ahead: the
 * command must be one a plug-in may call, and every path a content or file
 * command names must lie in `vault` and outside the vault's hidden folder.
 */
export function pluginCallRefusal(
  cmd: string,
  args: unknown,
  vault: string,
): string | null {
  if (PUBLISHING_COMMANDS.has(cmd) || DIALOG_COMMANDS.has(cmd)) return null;
  const given = objectOf(args);
  if (cmd.startsWith("plugin:fs|") || cmd.startsWith("plugin:opener|")) {
    const options = objectOf(given.options);
    if (BASE_KEYS.some((key) => options[key] !== undefined))
      return refused(cmd, "a plugin names its paths in full");
    return pathRefusal(
      cmd,
      PLUGIN_PATH_KEYS.filter((key) => key in given).map((key) => given[key]),
      vault,
    );
  }
  const keys = Object.prototype.hasOwnProperty.call(CONTENT_COMMANDS, cmd)
    ? CONTENT_COMMANDS[cmd]
    : undefined;
  if (!keys) return refused(cmd, `not for plugins; ${MAY_CALL}`);
  return pathRefusal(
    cmd,
    keys.flatMap((key) => {
      const value = given[key];
      return Array.isArray(value) ? value : [value];
    }),
    vault,
  );
}
