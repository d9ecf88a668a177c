// Activation and deactivation of plug-ins, and the operations the manager, the
// command palette and the sidebar use. A plug-in is absent, registered and
// inactive, or registered and active; switching it off lasts until the page
// reloads.

import { createContext } from "./context";
import { withdrawPlugin } from "./registry";
import { safeCall } from "./safeCall";
import { cancelSettings, loadSettings } from "./settings";
import {
  active,
  pluginSignal,
  registered,
  settingsOpeners,
  type ActivationRecord,
} from "./state";
import type { PluginDefinition, PluginRecord } from "./types";

const quoted = (id: string) => `"${id}"`;

// Everything a plug-in holds in the interface, whatever way it was registered.
function withdrawEverything(record: ActivationRecord): void {
  const id = record.definition.id;
  record.open = false;
  for (const dispose of record.disposers) {
    try {
      dispose();
    } catch (err) {
      console.error(`[plugin-manager] disposable for ${quoted(id)} threw`, err);
    }
  }
  record.disposers = [];
  withdrawPlugin(id);
  cancelSettings(id);
  settingsOpeners.delete(id);
}

export function activatePlugin(definition: PluginDefinition): void {
  const id = definition.id;
  registered.set(id, definition);
  if (active.has(id)) {
    console.warn(
      `[plugin-manager] plugin ${quoted(id)} already active — skipping`,
    );
    return;
  }
  const record: ActivationRecord = { definition, disposers: [], open: true };
  loadSettings(id);
  const context = createContext(definition, record);
  let result: unknown;
  try {
    result = definition.activate(context);
  } catch (err) {
    console.error(
      `[plugin-manager] plugin ${quoted(id)} failed to activate`,
      err,
    );
    // Nothing of a failed activation stays behind.
    withdrawEverything(record);
    pluginSignal.raise();
    return;
  }
  if (typeof result === "function") record.deactivate = result as () => void;
  active.set(id, record);
  pluginSignal.raise();
}

export function deactivatePlugin(id: string): void {
  const record = active.get(id);
  if (!record) return;
  if (record.deactivate) {
    try {
      record.deactivate();
    } catch (err) {
      console.error(
        `[plugin-manager] plugin ${quoted(id)} deactivate threw`,
        err,
      );
    }
  }
  withdrawEverything(record);
  active.delete(id);
  pluginSignal.raise();
}

export function setPluginEnabled(id: string, on: boolean): void {
  const definition = registered.get(id);
  if (!definition) return;
  if (on) activatePlugin(definition);
  else deactivatePlugin(id);
}

export function removePlugin(id: string): void {
  deactivatePlugin(id);
  if (registered.delete(id)) pluginSignal.raise();
}

export function isActive(id: string): boolean {
  return active.has(id);
}

export function listPlugins(): PluginRecord[] {
  return [...registered.values()]
    .map((d) => ({
      id: d.id,
      version: d.version,
      name: d.name || d.id,
      description: d.description ?? "",
      active: active.has(d.id),
      category: d.category ?? "built-in",
    }))
    .sort((a, b) => a.name.localeCompare(b.name));
}

export function hasSettingsOpener(id: string): boolean {
  return settingsOpeners.has(id);
}

export function openPluginSettings(id: string): boolean {
  const open = settingsOpeners.get(id);
  if (!open) return false;
  safeCall(`plugin:${id} settings-opener`, open);
  return true;
}
