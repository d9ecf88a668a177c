// The plug-in host's own state, for one page: which plug-ins are known and
// active, and their settings openers. What they add to the interface (their
// shortcuts among it) lives in the registry. Nothing here is stored.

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

/** Registered plug-ins in order of first activation. */
export const registered = new Map<string, PluginDefinition>();
export const active = new Map<string, ActivationRecord>();
export const settingsOpeners = new Map<string, () => void>();

/** Raised when activation states or settings openers change. */
export const pluginSignal = new Signal();
