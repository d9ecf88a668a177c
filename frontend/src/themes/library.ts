// Custom theme files in the "themes" folder of the framework's application
// data folder: loading, installing, starter export and removal.

import { ipcError } from "../platform/ipc";
import { dialog, fs, opener, path } from "../platform/plugins";
import {
  parseThemeMeta,
  retargetSelectors,
  withoutMetaBlock,
  type ThemeRecord,
  type ThemeVariant,
} from "./meta";
import {
  registerThemes,
  setCustomTexts,
  unregisterCustomThemes,
} from "./registry";

export const MAX_THEME_SIZE = 512 * 1024;
export const THEME_ID_PATTERN = /^[a-z0-9][a-z0-9_-]{0,63}$/;

export const THEMES_README = [
  "# Quillory Custom Themes",
  "",
  "Drop `.css` theme files in this folder. They appear in",
  'Settings → Appearance → Theme under the "Custom" group.',
  "",
  "Each file must start with a /* @theme */ metadata block:",
  "",
  "    /* @theme",
  "    id: my-theme",
  "    name: My Theme",
  "    variant: dark",
  '    accent: "#88c0d0"',
  "    description: One-line description shown in the picker",
  "    */",
  "",
  '    [data-theme="my-theme"] {',
  "      --bg-primary: #1e1e1e;",
  "      /* ... only the variables you want to override ... */",
  "    }",
  "",
  "Required fields: id, name, variant (dark | light).",
  'Hex values must be quoted ("#88c0d0"); bare hex tokens fail to parse.',
  "",
  'Click "Refresh" in Settings after editing files in this folder.',
  "",
].join("\n");

export async function themesDir(): Promise<string> {
  return path.join(await path.appDataDir(), "themes");
}

async function ensureThemesDir(): Promise<{ dir: string; created: boolean }> {
  const dir = await themesDir();
  if (await fs.exists(dir)) return { dir, created: false };
  await fs.mkdir(dir, true);
  return { dir, created: true };
}

export async function loadCustomThemes(): Promise<ThemeRecord[]> {
  try {
    const { dir, created } = await ensureThemesDir();
    if (created) {
      await fs
        .writeTextFile(await path.join(dir, "README.md"), THEMES_README)
        .catch(() => {});
      return [];
    }
    const texts = new Map<string, string>();
    const records = new Map<string, ThemeRecord>();
    for (const entry of await fs.readDir(dir)) {
      if (!entry.name.endsWith(".css")) continue;
      try {
        const filePath = await path.join(dir, entry.name);
        const css = await fs.readTextFile(filePath);
        if (css.length > MAX_THEME_SIZE) continue;
        const meta = parseThemeMeta(css);
        if (!meta) continue;
        texts.set(meta.id, css);
        // A later file with the same id replaces the earlier one.
        records.delete(meta.id);
        records.set(meta.id, { ...meta, source: "custom", filePath });
      } catch {
        // One unreadable file does not hide the others.
      }
    }
    setCustomTexts(texts);
    return [...records.values()];
  } catch {
    return [];
  }
}

/** Unregisters the custom themes, loads the folder again and registers what it holds. */
export async function refreshCustomThemes(): Promise<ThemeRecord[]> {
  unregisterCustomThemes();
  const loaded = await loadCustomThemes();
  if (loaded.length) registerThemes(loaded);
  return loaded;
}

export type InstallResult =
  | { ok: true; id: string; path: string; overwrote: boolean }
  | {
      ok: false;
      reason: "too_large" | "no_metadata" | "bad_id" | "exists" | string;
    };

export async function installThemeFromFile(options: {
  sourcePath: string;
  overwriteIfExists: boolean;
}): Promise<InstallResult> {
  try {
    const css = await fs.readTextFile(options.sourcePath);
    if (css.length > MAX_THEME_SIZE) return { ok: false, reason: "too_large" };
    const meta = parseThemeMeta(css);
    if (!meta) return { ok: false, reason: "no_metadata" };
    if (!THEME_ID_PATTERN.test(meta.id)) return { ok: false, reason: "bad_id" };
    const { dir } = await ensureThemesDir();
    const target = await path.join(dir, `${meta.id}.css`);
    const exists = await fs.exists(target);
    if (exists && !options.overwriteIfExists)
      return { ok: false, reason: "exists" };
    await fs.writeTextFile(target, css);
    return { ok: true, id: meta.id, path: target, overwrote: exists };
  } catch (err) {
    return { ok: false, reason: ipcError(err).message || "unknown" };
  }
}

export function buildStarterTheme(options: {
  sourceCSS: string;
  oldId: string;
  oldName: string;
  newId: string;
  newName: string;
  variant: ThemeVariant;
  accent: string;
  appVersion: string;
}): string {
  const meta = [
    "/* @theme",
    `id: ${options.newId}`,
    `name: ${options.newName}`,
    `variant: ${options.variant}`,
    `accent: "${options.accent}"`,
    `description: Starter copied from ${options.oldName}`,
    "*/",
  ]
    .map((line) => `${line}\n`)
    .join("");
  const note = `/* Generated against Quillory ${options.appVersion}. Edit freely — see docs/topics/theme.md for the full variable list. */\n\n`;
  const body = retargetSelectors(
    withoutMetaBlock(options.sourceCSS),
    options.oldId,
    options.newId,
  ).replace(/^\s+/, "");
  return `${meta}\n${note}${body}`;
}

export async function saveStarterTheme(
  id: string,
  css: string,
): Promise<string | null> {
  try {
    const defaultPath = await path.join(await themesDir(), `${id}.css`);
    const target = await dialog.save({
      defaultPath,
      filters: [{ name: "CSS", extensions: ["css"] }],
    });
    if (!target) return null;
    await fs.writeTextFile(target, css);
    return target;
  } catch (err) {
    console.error("[themes] saving the starter failed:", err);
    return null;
  }
}

export async function deleteThemeFile(filePath: string): Promise<boolean> {
  try {
    await fs.remove(filePath);
    return true;
  } catch {
    return false;
  }
}

export async function openThemesFolder(): Promise<void> {
  try {
    const { dir } = await ensureThemesDir();
    // The shell's open takes web and mail links only; a folder goes to the opener.
    await opener.openPath(dir);
  } catch {
    // Nothing to tell: the folder simply does not open.
  }
}

export async function revealThemeFile(filePath: string): Promise<void> {
  try {
    await opener.revealItemInDir(filePath);
  } catch {
    // As above.
  }
}
