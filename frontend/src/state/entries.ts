// Entry lists as the settings files keep them (favourites, recent files).

import type { Entry } from "./types";

/** The entries of a stored list; anything that is not an entry is dropped. */
export const asList = (value: unknown): Entry[] =>
  Array.isArray(value)
    ? value
        .filter(
          (e): e is Record<string, unknown> =>
            !!e && typeof e === "object" && typeof e.file_path === "string",
        )
        .map((e) => ({
          file_path: e.file_path as string,
          file_name: String(e.file_name ?? ""),
          file_text: "",
          is_dir: e.is_dir === true,
          is_file: e.is_file !== false,
        }))
    : [];
