// A note's Markdown as a sanitised HTML body: the back-end's converter in the
// desktop shell (wikilinks styled), the page's own outside it.

import { commands, isDesktop } from "../platform/ipc";
import { sanitizeFragment } from "./sanitize";

export async function noteBodyHtml(markdown: string): Promise<string> {
  const raw = isDesktop
    ? await commands.publishMdToHtml(markdown, { wikilink_mode: "styled" })
    : (await import("./webMarkdown")).webMarkdownToHtml(markdown);
  return sanitizeFragment(raw);
}
