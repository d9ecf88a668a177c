// The window is the application's, not a browser's: the web view's own menu
// (Back, Forward, Reload) never opens, and Ctrl+A outside text does not select
// the whole interface. Text fields and the editors keep both: their menu
// (cut, copy, paste) and their select-all.

import { useEffect } from "react";
import { primaryModifierHeld } from "../bridge/util";
import { keyOf } from "../ui/keys";

// Input types whose value is text the user edits.
const TEXT_INPUTS = new Set([
  "text",
  "search",
  "url",
  "email",
  "password",
  "tel",
  "number",
]);

/** Whether `target` is, or lies inside, a field or editor whose text the user edits. */
export function isInEditableText(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const field = target.closest("input, textarea, [contenteditable]");
  if (field instanceof HTMLInputElement) return TEXT_INPUTS.has(field.type);
  if (field instanceof HTMLTextAreaElement) return true;
  return field instanceof HTMLElement && field.isContentEditable;
}

function isSelectAll(event: KeyboardEvent): boolean {
  return (
    primaryModifierHeld(event) &&
    !event.shiftKey &&
    !event.altKey &&
    keyOf(event) === "a"
  );
}

export function useAppOnlyDefaults(): void {
  useEffect(() => {
    // Bubbling, so the application's own menus (a tree row's) have opened by then.
    const onMenu = (event: MouseEvent) => {
      if (!isInEditableText(event.target)) event.preventDefault();
    };
    const onKey = (event: KeyboardEvent) => {
      if (isSelectAll(event) && !isInEditableText(event.target))
        event.preventDefault();
    };
    document.addEventListener("contextmenu", onMenu);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("contextmenu", onMenu);
      document.removeEventListener("keydown", onKey);
    };
  }, []);
}
