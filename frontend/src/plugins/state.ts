// The plug-in host's own state, for one page: which plug-ins are known and
// active, their settings openers and their shortcuts. What they add to the
// interface lives in the registry. Nothing here is stored.

import { Signal } from "./registry";
import type { PluginDefinition } from "./types";

export interface ActivationRecord {
  definition: PluginDefinition;
  deactivate?: () => void;
  /** Withdrawals of single registrations, in registration order. */
  disposers: Array<() => void>;
  /** False once the plug-in is switched off (or its activation failed): its context then does nothing. */
  open: boolean;
}

export interface ShortcutRegistration {
  pluginId: string;
  combination: string;
  callback: () => void;
}

/** Registered plug-ins in order of first activation. */
export const registered = new Map<string, PluginDefinition>();
export const active = new Map<string, ActivationRecord>();
export const settingsOpeners = new Map<string, () => void>();
/** Canonical combination -> registrations, oldest first. */
export const shortcutTable = new Map<string, ShortcutRegistration[]>();

/** Raised when activation states or settings openers change. */
export const pluginSignal = new Signal();

export function removeShortcutsOf(pluginId: string): void {
  for (const [combo, list] of [...shortcutTable]) {
    const rest = list.filter((r) => r.pluginId !== pluginId);
    if (rest.length) shortcutTable.set(combo, rest);
    else shortcutTable.delete(combo);
  }
}
