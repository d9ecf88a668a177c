// The sample vault of the stand-alone web page. Edits live in the tab's
// sessionStorage, so they survive a reload and vanish with the tab.

import type { DirListing, FileEntry } from "../platform/types";
import { sessionStore } from "../platform/storage";
import { EXAMPLE_NOTE_NAME, EXAMPLE_NOTE_TEXT } from "./exampleNote";

const TODO_TEXT = [
  "# Todo List",
  "",
  "## Today",
  "",
  "- [x] Try the editor",
  "- [ ] Pick a theme",
  "- [ ] Write the first real note",
  "",
  "## This Week",
  "",
  "- [ ] Sort notes into folders",
  "- [ ] Install a plug-in",
  "",
  "> Small steps, every day.",
  "",
].join("\n");

const IDEAS_TEXT = [
  "# Ideas",
  "",
  "## Projects",
  "",
  "1. **Garden log**: track what grows where, season by season",
  "2. **Recipe box**: family recipes with photos",
  "3. **Reading notes**: one note per book, linked by topic",
  "",
  "## Reading list",
  "",
  "- *The Pragmatic Programmer*",
  "- *How to Take Smart Notes*",
  "",
].join("\n");

export const SAMPLE_FOLDER = "/mock";

const SAMPLE_NOTES: ReadonlyArray<readonly [string, string]> = [
  [EXAMPLE_NOTE_NAME, EXAMPLE_NOTE_TEXT],
  ["Todo.md", TODO_TEXT],
  ["Ideas.md", IDEAS_TEXT],
];

const builtIn = new Map(
  SAMPLE_NOTES.map(([name, text]) => [`${SAMPLE_FOLDER}/${name}`, text]),
);

/** The same three notes, whatever folder is asked for; the sample vault has no folders. */
export function sampleListing(): DirListing {
  const files: FileEntry[] = SAMPLE_NOTES.map(([name]) => ({
    file_name: name,
    file_path: `${SAMPLE_FOLDER}/${name}`,
    file_text: "",
    is_file: true,
    is_dir: false,
  }));
  return { files, number_of_files: files.length };
}

export function readSampleNote(path: string): string {
  return sessionStore.get(`mock:${path}`) ?? builtIn.get(path) ?? "";
}

export function writeSampleNote(path: string, text: string): void {
  sessionStore.set(`mock:${path}`, text);
}
