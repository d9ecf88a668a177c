// Small shared functions: names, lists, links and keys.

import type { FileEntry } from "../platform/types";
import { PRODUCT_SITE } from "../platform/plugins";

export const LIST_LIMIT = 11;

export function uniqueName(existing: string[], name: string): string {
  const taken = new Set(existing.map((n) => n.toLowerCase()));
  if (!taken.has(name.toLowerCase())) return name;
  for (let i = 2; i <= 9999; i++) {
    const candidate = `${name} (${i})`;
    if (!taken.has(candidate.toLowerCase())) return candidate;
  }
  return `${name} (${Date.now()})`;
}

export function stripZipExtension(name: string): string {
  return name.replace(/\.zip$/i, "");
}

export function sanitizeFileName(name: string): string {
  return name
    .replace(/[!@#$%^&*()+=.<>{}[\]:;'"|~`]/g, "_")
    .replace(/_+/g, "_")
    .trim();
}

const HIDDEN_ENTRIES = new Set([".quillory", ".DS_Store"]);

export function isEmptyListing(entries: FileEntry[]): boolean {
  return entries.every((e) => HIDDEN_ENTRIES.has(e.file_name));
}

export function focusEditor(delayed = false): void {
  // The rich editor, or the plain text view's editable text when the note shows as text.
  const focus = () =>
    document
      .querySelector<HTMLElement>(
        '.ProseMirror.editor, [data-testid="text-view"] .cm-content',
      )
      ?.focus();
  setTimeout(focus, delayed ? 50 : 0);
}

/** An entry of the recent and favourite lists: a listing entry without its times and size. */
export type ListEntry = Pick<
  FileEntry,
  "file_path" | "file_name" | "file_text" | "is_dir" | "is_file"
>;

export function updateRecent<T extends { file_path: string }>(
  list: T[],
  entry: T,
  add = true,
): T[] {
  const rest = list.filter((e) => e.file_path !== entry.file_path);
  return (add ? [entry, ...rest] : rest).slice(0, LIST_LIMIT);
}

export function addRecent<T extends { file_path: string }>(
  list: T[],
  entry: T,
): T[] {
  return updateRecent(list, entry);
}

export function isLocalLink(address: string): boolean {
  const cut = address.indexOf("//");
  if (cut < 0) return false;
  const rest = address.slice(cut + 2);
  if (rest === "") return false;
  return rest.split("/")[0].includes("localhost");
}

export function isExternalLink(address: string): boolean {
  const a = address.trim();
  return a.startsWith("http") && !a.includes("localhost");
}

export function browserLanguage(): string {
  return navigator.languages?.[0] ?? "";
}

export function docsUrl(locale = "en-US"): string {
  return `${PRODUCT_SITE}/docs?lang=${encodeURIComponent(locale)}`;
}

export type OsName = "UNKNOWN" | "WIN" | "MAC" | "LINUX";

export function detectOs(userAgent: string = navigator.userAgent): OsName {
  const ua = userAgent.toUpperCase();
  let os: OsName = "UNKNOWN";
  if (ua.includes("WIN")) os = "WIN";
  if (ua.includes("MAC")) os = "MAC";
  if (ua.includes("LINUX")) os = "LINUX";
  return os;
}

/** Whether the key that shortcuts hold is down: Command on macOS, Control elsewhere. */
export function primaryModifierHeld(
  event: Pick<KeyboardEvent, "metaKey" | "ctrlKey">,
  os: OsName = detectOs(),
): boolean {
  return os === "MAC" ? event.metaKey : event.ctrlKey;
}

const SHORTCUT_KEYS = new Set([",", ".", "\\", "/", "p"]);

export function isAppShortcutKey(
  event: Pick<KeyboardEvent, "key" | "metaKey" | "ctrlKey">,
  os: OsName = detectOs(),
): boolean {
  return primaryModifierHeld(event, os) && SHORTCUT_KEYS.has(event.key);
}

function suffixOf(name: string): string | null {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? null : name.slice(dot).toLowerCase();
}

const IMAGE_SUFFIXES = new Set([
  ".bmp",
  ".png",
  ".apng",
  ".jpg",
  ".jpeg",
  ".gif",
  ".ico",
  ".svg",
  ".webp",
  ".avif",
]);
const MEDIA_SUFFIXES = new Set([
  ".mp4",
  ".webm",
  ".mov",
  ".mkv",
  ".mp3",
  ".ogg",
  ".wav",
  ".m4a",
  ".flac",
]);

export function isImageFile(name: string): boolean {
  const s = suffixOf(name);
  return s !== null && IMAGE_SUFFIXES.has(s);
}

export function isMediaFile(name: string): boolean {
  const s = suffixOf(name);
  return s !== null && (IMAGE_SUFFIXES.has(s) || MEDIA_SUFFIXES.has(s));
}

const CODE_LANGUAGES: ReadonlyArray<readonly [string[], string]> = [
  [[".json"], "json"],
  [[".js", ".jsx", ".ts", ".tsx"], "javascript"],
  [[".html", ".htm"], "html"],
  [[".css"], "css"],
  [[".java"], "java"],
  [[".py"], "shell"],
  [[".rb"], "ruby"],
  [[".rs"], "rust"],
  [[".yaml"], "yaml"],
  [[".sh"], "bash"],
  [[".bat"], "batch"],
  [[".ps1", ".psm1"], "powershell"],
  [[".h", ".cpp", ".cs"], "c"],
  [[".php"], "php"],
  [[".sql"], "sql"],
  [[".go"], "go"],
];

/** The highlighting language of a code file, or "" for anything that is not one. */
export function codeLanguageOf(fileName: string): string {
  for (const [needles, language] of CODE_LANGUAGES) {
    if (needles.some((n) => fileName.includes(n))) return language;
  }
  return "";
}

export interface Debounced<A extends unknown[], R> {
  (...args: A): void;
  cancel(): void;
  flush(): R | undefined;
}

export function debounce<A extends unknown[], R>(
  fn: (...args: A) => R,
  delay: number,
): Debounced<A, R> {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let lastArgs: A | null = null;
  const debounced = ((...args: A) => {
    lastArgs = args;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      const a = lastArgs as A;
      lastArgs = null;
      fn(...a);
    }, delay);
  }) as Debounced<A, R>;
  debounced.cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    lastArgs = null;
  };
  debounced.flush = () => {
    if (timer === null || lastArgs === null) return undefined;
    clearTimeout(timer);
    timer = null;
    const a = lastArgs;
    lastArgs = null;
    return fn(...a);
  };
  return debounced;
}
