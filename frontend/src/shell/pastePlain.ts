// "Paste as plain text": the clipboard's text goes in at the caret of the
// focused field or editor as if typed, so undo takes it back in one step.

import { listen } from "../platform/ipc";
import { clipboard } from "../platform/plugins";

let registered = false;

function isEditable(el: Element | null): boolean {
  if (!el) return false;
  if ((el as HTMLElement).isContentEditable) return true;
  return el instanceof HTMLTextAreaElement || el instanceof HTMLInputElement;
}

export async function pastePlain(): Promise<void> {
  let text = "";
  try {
    text = await clipboard.readText();
  } catch {
    return;
  }
  if (!text || !isEditable(document.activeElement)) return;
  document.execCommand("insertText", false, text);
}

export function registerPastePlain(): void {
  if (registered) return;
  registered = true;
  listen("paste-plain", () => void pastePlain()).catch(() => {
    registered = false;
  });
}
