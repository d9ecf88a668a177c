// What the editor area does with a file, decided by the final extension of
// its name (any letter case). Media files are never read as text.

import { isImageFile, isMediaFile } from "../bridge/util";

export type FileKind =
  "markdown" | "video" | "audio" | "image" | "code" | "other";

const extensionOf = (name: string) => {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot).toLowerCase();
};

const KINDS: ReadonlyArray<readonly [FileKind, readonly string[]]> = [
  ["markdown", [".md", ".txt"]],
  ["video", [".mp4", ".webm"]],
  ["audio", [".mp3", ".ogg", ".wav"]],
  [
    "code",
    [
      ".js",
      ".jsx",
      ".ts",
      ".tsx",
      ".html",
      ".htm",
      ".css",
      ".java",
      ".py",
      ".rb",
      ".rs",
      ".yaml",
      ".json",
      ".sh",
      ".bat",
      ".ps1",
      ".psm1",
      ".h",
      ".cpp",
      ".cs",
      ".php",
      ".sql",
      ".go",
    ],
  ],
];

export function fileKindOf(name: string): FileKind {
  if (isImageFile(name)) return "image";
  const ext = extensionOf(name);
  for (const [kind, extensions] of KINDS)
    if (extensions.includes(ext)) return kind;
  return "other";
}

export const isSavable = (name: string) => {
  const kind = fileKindOf(name);
  return kind === "markdown" || kind === "code";
};

export { isMediaFile };

/** The label of a tab or tree row: the name without a final ".md" or ".txt". */
export const displayName = (name: string) => name.replace(/\.(md|txt)$/i, "");

/**
 * Notes above this size open in the plain text view, saying why: the rich
 * editor opens a note of 1 MB in several times stock Milkdown's time and
 * takes keys there at several times its delay (fair editor bench).
 */
export const RICH_EDITOR_LIMIT_BYTES = 256 * 1024;
