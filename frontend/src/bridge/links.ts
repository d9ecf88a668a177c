// Note links: cleaning addresses, finding the note a link points to, and the
// handler the editor area gives the links of each shown document. The editor draws
// its own pictures and keys; nothing here touches its page elements.

import type { AppEventHub } from "../platform/appEvents";
import { commands, NO_TEXTS } from "../platform/ipc";
import type { FileEntry } from "../platform/types";
import { listDirectoryCached } from "./commands";
import { reportFileError } from "./report";
import { APP_SCHEME, followLink } from "./linkRouter";
import { vaultFilePath } from "./vault";

const DEV_PORT = ":1420";

function removeFirst(text: string, what: string): string {
  const at = text.indexOf(what);
  return at < 0 ? text : text.slice(0, at) + text.slice(at + what.length);
}

export function cleanLink(address: string): string {
  let a = removeFirst(address, "wikilink://");
  a = a.split(`${APP_SCHEME}://localhost`).join("");
  a = a.split(`${APP_SCHEME}.localhost`).join("localhost");
  a = a.split("https://").join("http://");
  a = a.split(DEV_PORT).join("");
  a = removeFirst(a, "http://localhost");
  return a.split("%20").join(" ");
}

const stripMd = (name: string) => name.replace(/\.md$/, "");

export async function findFileByLink(
  link: string,
): Promise<FileEntry | undefined> {
  const parts = cleanLink(link).split("/");
  const target = (parts.pop() ?? "").toLowerCase();
  const folder = (vaultFilePath("") + parts.join("/"))
    .split("%20")
    .join(" ")
    .split("\\\\")
    .join("");
  const listing = await listDirectoryCached(folder);
  const bare = stripMd(target);
  // The exact note name wins over a note whose name merely contains it.
  const inFolder =
    listing.files.find(
      (e) => target !== "" && stripMd(e.file_name.toLowerCase()) === bare,
    ) ?? listing.files.find((e) => e.file_name.toLowerCase().includes(target));
  if (inFolder) return inFolder;
  if (target === "") return undefined;
  try {
    const hits = (await commands.findFiles(vaultFilePath(""), bare, NO_TEXTS))
      .files;
    return (
      hits.find((e) => stripMd(e.file_name.toLowerCase()) === bare) ??
      hits.find((e) => e.file_name.toLowerCase().includes(target))
    );
  } catch (err) {
    reportFileError(err);
    return undefined;
  }
}

type InternalLinkHandler = (target: EventTarget | null, href: string) => void;

/**
 * Connects the links of the documents shown: a click on a link that is not a
 * web link calls `onInternalLink` with the element it came from and the
 * address. Link events bubble up from the rich editor to the page, so one
 * connection serves every editor, also one built again after it was made.
 * Answers the function that disconnects it.
 */
export function attachEditorLinkHandlers(options: {
  events: AppEventHub;
  /** Called with the event's target and the address the link leads to. */
  onInternalLink: InternalLinkHandler;
}): () => void {
  return options.events.on("link-navigate", ({ href }, origin) =>
    followLink(href, () => options.onInternalLink(origin, href)),
  );
}
