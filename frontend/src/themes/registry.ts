// The theme registry: ten built-in themes, then any custom themes loaded from
// the themes folder. Built-in sheets are compiled in.

import catppuccinMocha from "./_variables/dark-catppuccin.css?raw";
import dracula from "./_variables/dark-dracula.css?raw";
import github from "./_variables/dark-github.css?raw";
import gruvbox from "./_variables/dark-gruvbox.css?raw";
import nord from "./_variables/dark-nord.css?raw";
import oneDark from "./_variables/dark-one-dark.css?raw";
import solarized from "./_variables/dark-solarized.css?raw";
import tokyoNight from "./_variables/dark-tokyo-night.css?raw";
import catppuccinLatte from "./_variables/light-catppuccin.css?raw";
import classicLight from "./_variables/light-white.css?raw";
import { parseThemeMeta, type ThemeRecord } from "./meta";

export const DEFAULT_THEME_ID = "dark-nord";

const BUILTIN_SOURCES: ReadonlyArray<readonly [string, string]> = [
  ["dark-catppuccin.css", catppuccinMocha],
  ["dark-dracula.css", dracula],
  ["dark-github.css", github],
  ["dark-gruvbox.css", gruvbox],
  ["dark-nord.css", nord],
  ["dark-one-dark.css", oneDark],
  ["dark-solarized.css", solarized],
  ["dark-tokyo-night.css", tokyoNight],
  ["light-catppuccin.css", catppuccinLatte],
  ["light-white.css", classicLight],
];

const builtinCss = new Map<string, string>();
const customCss = new Map<string, string>();

function loadBuiltins(): ThemeRecord[] {
  return BUILTIN_SOURCES.map(([source, css]) => {
    const meta = parseThemeMeta(css);
    if (!meta)
      throw new Error(
        `Built-in theme is missing or has malformed /* @theme */ metadata block: ${source}`,
      );
    builtinCss.set(meta.id, css);
    return { ...meta, source: "builtin" };
  });
}

let registry: ThemeRecord[] = loadBuiltins();

export function getThemes(): ThemeRecord[] {
  return registry;
}

export function getTheme(id: string): ThemeRecord | undefined {
  return registry.find((t) => t.id === id);
}

/** Unknown ids count as dark: the page then shows the dark root defaults. */
export function isDarkTheme(id: string): boolean {
  const theme = getTheme(id);
  return !theme || theme.variant === "dark";
}

export function isBuiltinTheme(id: string): boolean {
  return builtinCss.has(id);
}

export function getBuiltinCss(id: string): string | undefined {
  return builtinCss.get(id);
}

export function getThemeCss(id: string): string | undefined {
  return builtinCss.get(id) ?? customCss.get(id);
}

export function getCustomCss(id: string): string | undefined {
  return customCss.get(id);
}

export function setCustomTexts(texts: Map<string, string>): void {
  customCss.clear();
  for (const [id, css] of texts) customCss.set(id, css);
}

export function registerThemes(records: ThemeRecord[]): void {
  const next = [...registry];
  for (const record of records) {
    const at = next.findIndex((t) => t.id === record.id);
    if (at >= 0) next[at] = record;
    else next.push(record);
  }
  registry = next;
}

export function unregisterTheme(id: string): void {
  if (isBuiltinTheme(id)) return;
  registry = registry.filter((t) => t.id !== id);
}

export function unregisterCustomThemes(): void {
  registry = registry.filter((t) => t.source === "builtin");
}
