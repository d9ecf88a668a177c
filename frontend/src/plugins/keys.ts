// Key combinations of plug-in shortcuts, written as text by the plug-in and
// compared in one canonical form: modifiers in the order cmd, ctrl, alt, shift,
// then the key, joined by "+". "cmd" is the primary modifier: Command on macOS,
// Control everywhere else.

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

type KeyInput = Pick<
  KeyboardEvent,
  "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey"
>;

export function eventCombination(
  event: KeyInput,
  os: OsName = detectOs(),
): string {
  const held = new Set<string>();
  if (os === "MAC") {
    if (event.metaKey) held.add("cmd");
    if (event.ctrlKey) held.add("ctrl");
  } else if (event.ctrlKey) {
    held.add("cmd");
  }
  if (event.altKey) held.add("alt");
  if (event.shiftKey) held.add("shift");
  return join(held, event.key.toLowerCase());
}
