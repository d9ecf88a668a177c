// Each plug-in's settings: the object under its id in the `plugins` entry of
// the vault settings file, cached for the page's life (deactivation keeps the
// cache). Changes are written 250 ms after the last one.
//
// A write replaces only this plug-in's entry in the file as it is when written,
// so the other plug-ins' entries and every other key stay; when the file cannot
// be read nothing is written, since writing blind could drop keys. The writes go
// through the application's one writer of that file, so neither another
// plug-in's write nor the application's own can undo this one.

import { updateVaultSettings } from "../bridge/commands";
import { commands, ipcError, isDesktop } from "../platform/ipc";
import { localStore } from "../platform/storage";
import { useAppStore } from "../state/store";
import type { Settings } from "./types";

export const SETTINGS_DELAY_MS = 250;

type Listener = (value: Settings) => void;

interface Entry {
  value: Settings;
  loaded: boolean;
  loading: Promise<void> | null;
  // The stored entry could not be read: the next write starts from it once it can.
  readFailed: boolean;
  // Changes made before the stored settings arrived, laid over them on arrival.
  early: { replaced: boolean; patch: Settings } | null;
  listeners: Set<Listener>;
  timer: ReturnType<typeof setTimeout> | null;
}

const entries = new Map<string, Entry>();

const isObject = (v: unknown): v is Settings =>
  !!v && typeof v === "object" && !Array.isArray(v);

function entryOf(id: string): Entry {
  let entry = entries.get(id);
  if (!entry) {
    entry = {
      value: {},
      loaded: false,
      loading: null,
      readFailed: false,
      early: null,
      listeners: new Set(),
      timer: null,
    };
    entries.set(id, entry);
  }
  return entry;
}

const webKey = (vault: string) => `quillory.vault-settings.${vault}` as const;

/** The whole vault settings object; rejects when it cannot be read as one. */
async function readVaultObject(vault: string): Promise<Settings> {
  const text = isDesktop
    ? await commands.readVaultSettings(vault)
    : (localStore.get(webKey(vault)) ?? "{}");
  const value: unknown = text.trim() === "" ? {} : JSON.parse(text);
  if (!isObject(value)) throw new Error("vault settings are not a JSON object");
  return value;
}

function notify(entry: Entry): void {
  for (const listener of [...entry.listeners]) {
    try {
      listener(entry.value);
    } catch (err) {
      console.error("[plugin-settings] listener threw", err);
    }
  }
}

/** Starts loading the plug-in's stored settings, once per page life. */
export function loadSettings(id: string): void {
  const entry = entryOf(id);
  if (entry.loaded || entry.loading) return;
  const vault = useAppStore.getState().vaultPath;
  if (!vault) {
    entry.loaded = true;
    return;
  }
  entry.loading = (async () => {
    let stored: Settings = {};
    try {
      const all = await readVaultObject(vault);
      const plugins = all.plugins;
      if (isObject(plugins) && isObject(plugins[id]))
        stored = plugins[id] as Settings;
    } catch (err) {
      console.warn(
        "[plugin-settings] read_vault_settings failed",
        ipcError(err).message,
      );
      entry.readFailed = true;
    }
    const early = entry.early;
    entry.early = null;
    entry.value = !early
      ? stored
      : early.replaced
        ? early.patch
        : { ...stored, ...early.patch };
    entry.loaded = true;
    entry.loading = null;
    notify(entry);
  })();
}

export function getSettings(id: string): Settings {
  return entryOf(id).value;
}

function change(id: string, next: Settings, early: (e: Entry) => void): void {
  const entry = entryOf(id);
  if (!entry.loaded) early(entry);
  entry.value = next;
  notify(entry);
  if (entry.timer !== null) clearTimeout(entry.timer);
  entry.timer = setTimeout(() => {
    entry.timer = null;
    void save(id, entry);
  }, SETTINGS_DELAY_MS);
}

export function setSettings(id: string, patch: Settings): void {
  change(id, { ...entryOf(id).value, ...patch }, (e) => {
    e.early = {
      replaced: e.early?.replaced ?? false,
      patch: { ...e.early?.patch, ...patch },
    };
  });
}

export function replaceSettings(id: string, value: Settings): void {
  change(id, { ...value }, (e) => {
    e.early = { replaced: true, patch: { ...value } };
  });
}

export function onSettingsChange(id: string, listener: Listener): () => void {
  const entry = entryOf(id);
  entry.listeners.add(listener);
  return () => void entry.listeners.delete(listener);
}

/** At deactivation: a change not yet written is dropped, and so are the listeners. */
export function cancelSettings(id: string): void {
  const entry = entries.get(id);
  if (!entry) return;
  if (entry.timer !== null) clearTimeout(entry.timer);
  entry.timer = null;
  entry.listeners.clear();
}

async function save(id: string, entry: Entry): Promise<void> {
  const vault = useAppStore.getState().vaultPath;
  if (!vault) return;
  await entry.loading;
  const withEntry = (all: Settings): Settings => {
    const plugins = isObject(all.plugins) ? all.plugins : {};
    if (entry.readFailed) {
      entry.readFailed = false;
      const stored = plugins[id];
      if (isObject(stored)) entry.value = { ...stored, ...entry.value };
    }
    return { ...all, plugins: { ...plugins, [id]: entry.value } };
  };
  if (isDesktop) {
    await updateVaultSettings(withEntry);
    return;
  }
  try {
    localStore.set(
      webKey(vault),
      JSON.stringify(withEntry(await readVaultObject(vault)), null, 2),
    );
  } catch (err) {
    console.warn(
      "[plugin-settings] read_vault_settings failed",
      ipcError(err).message,
    );
  }
}
