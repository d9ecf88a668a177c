// Key combinations in one canonical form: the modifiers in the order cmd,
// ctrl, alt, shift, then the key, joined by "+" ("cmd+shift+p"). "cmd" is the
// primary modifier: Command on macOS, Control everywhere else. The
// application's shortcut table and the plug-ins' shortcuts are both written in
// it, so that the one can be checked against the other.
//
// A key press is read in two ways. The application's shortcuts name a Latin
// letter by itself, punctuation and digits by their position (Ctrl+Shift+] is
// the "]" key even where the layout reports "}" with Shift), and letters typed
// on another script's layout by their position too. A plug-in's shortcut names the key
// press's own key value: Shift with 1 on a US layout is "!".

import { detectOs, type OsName } from "../bridge/util";

const MODIFIERS: Record<string, "cmd" | "ctrl" | "alt" | "shift"> = {
  cmd: "cmd",
  meta: "cmd",
  command: "cmd",
  ctrl: "ctrl",
  control: "ctrl",
  alt: "alt",
  option: "alt",
  opt: "alt",
  shift: "shift",
};
const ORDER = ["cmd", "ctrl", "alt", "shift"] as const;

function join(held: Set<string>, key: string): string {
  return [...ORDER.filter((m) => held.has(m)), key].join("+");
}

/** The canonical form of a combination written as text ("Shift + Cmd + P" gives "cmd+shift+p"). */
export function canonicalCombination(text: string): string {
  const held = new Set<string>();
  let key = "";
  for (const raw of text.split("+")) {
    const piece = raw.trim().toLowerCase();
    if (piece === "") continue;
    const modifier = MODIFIERS[piece];
    if (modifier) held.add(modifier);
    else key = piece;
  }
  return join(held, key);
}

export type KeyInput = Pick<
  KeyboardEvent,
  "key" | "code" | "shiftKey" | "ctrlKey" | "metaKey" | "altKey"
>;

// On macOS Command is the primary modifier and Control a modifier of its own;
// elsewhere Control is the primary one and nothing gives "ctrl".
function heldModifiers(
  event: Omit<KeyInput, "key" | "code">,
  os: OsName,
): Set<string> {
  const held = new Set<string>();
  if (os === "MAC") {
    if (event.metaKey) held.add("cmd");
    if (event.ctrlKey) held.add("ctrl");
  } else if (event.ctrlKey) {
    held.add("cmd");
  }
  if (event.altKey) held.add("alt");
  if (event.shiftKey) held.add("shift");
  return held;
}

/** A key press as a plug-in's combination names it: by the key value it reports. */
export function eventCombination(
  event: Omit<KeyInput, "code">,
  os: OsName = detectOs(),
): string {
  return join(heldModifiers(event, os), event.key.toLowerCase());
}

// Physical keys whose character Shift (or the layout) changes.
const CODE_KEYS: Record<string, string> = {
  BracketLeft: "[",
  BracketRight: "]",
  Comma: ",",
  Period: ".",
  Slash: "/",
  Backslash: "\\",
  Semicolon: ";",
};

/** The key as the application's shortcuts name it: Latin letters lower-cased, punctuation and digits by their position. */
export function keyOf(event: Pick<KeyInput, "key" | "code">): string {
  // A Latin letter is that letter wherever the layout puts it (V on the
  // position of "." in Dvorak is Ctrl+V, not Ctrl+.).
  if (/^[a-z]$/i.test(event.key)) return event.key.toLowerCase();
  if (CODE_KEYS[event.code]) return CODE_KEYS[event.code];
  if (/^Digit[0-9]$/.test(event.code)) return event.code.slice(5);
  // A letter typed on another script's layout is matched by its key position.
  if (
    event.key.length === 1 &&
    event.key.charCodeAt(0) > 127 &&
    /^Key[A-Z]$/.test(event.code)
  ) {
    return event.code.slice(3).toLowerCase();
  }
  return event.key.toLowerCase();
}

/**
 * A key press as the application's shortcut table names it. Only the primary
 * modifier, Alt and Shift count: Control held beside Command on macOS changes
 * nothing, as the table has no combination with both.
 */
export function shortcutCombination(
  event: KeyInput,
  os: OsName = detectOs(),
): string {
  const held = heldModifiers(event, os);
  held.delete("ctrl");
  return join(held, keyOf(event));
}
