// Loading the user plug-ins of the open vault: each folder's manifest.json and
// main.js are read through the back-end, and main.js is imported as a module
// from an in-memory address, so it can reach nothing of its folder.
//
// A plug-in runs only when this computer allowed its id with the digest of
// exactly the text that is imported. Plug-ins nobody decided on yet are put to
// the user in one question; the ones not allowed wait in the manager.

import * as React from "react";
import { notePluginScript } from "../platform/consoleLog";
import { commands, ipcError, invokeRaw } from "../platform/ipc";
import { useAppStore } from "../state/store";
import { readDecisions, recordDecision, sha256Hex } from "./approvals";
import { activatePlugin, deactivatePlugin, isActive } from "./host";
import { pluginCallRefusal } from "./scope";
import { Signal } from "./registry";
import type { PluginDefinition } from "./types";

/** A plug-in read from its folder, not yet run. */
export interface UserPlugin {
  folder: string;
  id: string;
  name: string;
  version: string;
  code: string;
  sha256: string;
}

export interface LoadResult {
  ok: boolean;
  error?: string;
}

class LoadError extends Error {}

export const NO_VAULT_MESSAGE = "No vault open — cannot load plugin.";

/** Plug-ins of this vault that may not run yet; the manager offers them. */
const waiting = new Map<string, UserPlugin>();

/** A plug-in folder of this vault that could not be loaded, with why. */
export interface FailedPlugin {
  folder: string;
  /** The manifest's id and name once it was read; the folder's name before. */
  id: string;
  name: string;
  error: string;
}

/** By folder: the manager lists them with their error, so they can be uninstalled. */
const failed = new Map<string, FailedPlugin>();

/** Raised when the waiting or the failed plug-ins change. */
export const folderSignal = new Signal();

export function listWaitingPlugins(): UserPlugin[] {
  return [...waiting.values()];
}

export function listFailedPlugins(): FailedPlugin[] {
  return [...failed.values()];
}

function setWaiting(plugin: UserPlugin | null, id: string): void {
  if (plugin) waiting.set(id, plugin);
  else if (!waiting.delete(id)) return;
  folderSignal.raise();
}

function setFailed(folder: string, failure: FailedPlugin | null): void {
  if (failure) failed.set(folder, failure);
  else if (!failed.delete(folder)) return;
  folderSignal.raise();
}

/** The folder's manifest could not be read: the folder is all there is to name it by. */
function failedToRead(folder: string, err: unknown): LoadResult {
  const error = ipcError(err).message;
  console.warn(`[plugin-loader] ${error}`);
  setFailed(folder, { folder, id: folder, name: folder, error });
  return { ok: false, error };
}

// ---- the question put to the user ---------------------------------------------

export type ApprovalAnswer = "allow" | "deny" | "later";

export interface ApprovalRequest {
  plugins: UserPlugin[];
  answer: (answer: ApprovalAnswer) => void;
}

let request: ApprovalRequest | null = null;
export const requestSignal = new Signal();

export function currentApprovalRequest(): ApprovalRequest | null {
  return request;
}

/** Shown by the plug-in layer whenever it is mounted; answered once. */
function ask(plugins: UserPlugin[]): Promise<ApprovalAnswer> {
  return new Promise((resolve) => {
    request = {
      plugins,
      answer: (answer) => {
        request = null;
        requestSignal.raise();
        resolve(answer);
      },
    };
    requestSignal.raise();
  });
}

// ---- the host API --------------------------------------------------------------

export interface HostApi {
  React: typeof React;
  createElement: typeof React.createElement;
  invoke: (cmd: string, args?: object) => Promise<unknown>;
}

declare global {
  interface Window {
    __QUILLORY_PLUGIN_API__?: HostApi;
  }
}

// What plug-ins reach is scope.ts's to say: the vault's content, the publisher
// and the file dialogs. The arguments are copied first, so that what is checked
// is what is sent: a getter cannot answer one path to the check and another to
// the call.
function pluginInvoke(cmd: string, args?: object): Promise<unknown> {
  let copy: object | undefined;
  try {
    copy = args === undefined ? undefined : structuredClone(args);
  } catch (err) {
    return Promise.reject(`invalid arguments: ${ipcError(err).message}`);
  }
  const name = String(cmd);
  const refusal = pluginCallRefusal(
    name,
    copy,
    useAppStore.getState().vaultPath,
  );
  return refusal ? Promise.reject(refusal) : invokeRaw(name, copy);
}

const hostApi: HostApi = {
  React,
  createElement: React.createElement,
  invoke: pluginInvoke,
};

function publishHostApi(): void {
  if (!window.__QUILLORY_PLUGIN_API__) window.__QUILLORY_PLUGIN_API__ = hostApi;
}

// ---- one plug-in -----------------------------------------------------------------

const nonEmpty = (v: unknown): v is string => typeof v === "string" && v !== "";

async function readPlugin(
  vault: string,
  folder: string,
  expectedId?: string,
): Promise<UserPlugin> {
  let manifest: Record<string, unknown> | null = null;
  try {
    const parsed: unknown = JSON.parse(
      await commands.readPluginFile(vault, folder, "manifest.json"),
    );
    if (parsed && typeof parsed === "object")
      manifest = parsed as Record<string, unknown>;
  } catch (err) {
    console.warn(
      "[plugin-loader] Failed to read manifest:",
      folder,
      ipcError(err).message,
    );
  }
  if (
    !manifest ||
    !nonEmpty(manifest.id) ||
    !nonEmpty(manifest.name) ||
    !nonEmpty(manifest.version)
  ) {
    throw new LoadError(`No valid manifest.json for plugin '${folder}'`);
  }
  const id = manifest.id;
  if (expectedId !== undefined && id !== expectedId) {
    throw new LoadError(
      `Manifest id '${id}' does not match expected '${expectedId}'`,
    );
  }
  let code: string;
  try {
    code = await commands.readPluginFile(vault, folder, "main.js");
  } catch (err) {
    console.error(
      "[plugin-loader] Failed to import plugin module:",
      folder,
      ipcError(err).message,
    );
    throw new LoadError(`main.js has no default export factory (${id})`);
  }
  return {
    folder,
    id,
    name: manifest.name,
    version: manifest.version,
    code,
    sha256: await sha256Hex(code),
  };
}

async function importModule(
  code: string,
  id: string,
): Promise<Record<string, unknown>> {
  const url = URL.createObjectURL(
    new Blob([code], { type: "text/javascript" }),
  );
  notePluginScript(url, id);
  try {
    return (await import(/* @vite-ignore */ url)) as Record<string, unknown>;
  } finally {
    URL.revokeObjectURL(url);
  }
}

/** What the engine says of a module it could not load: its kind, its text and, where the engine tells it, its line. */
function moduleFailure(err: unknown): string {
  if (!(err instanceof Error)) return String(err);
  const line = (err as { line?: unknown }).line;
  const where = typeof line === "number" && line > 0 ? ` (line ${line})` : "";
  return `${err.name}: ${err.message}${where}`;
}

async function runPlugin(plugin: UserPlugin): Promise<void> {
  const { id, folder } = plugin;
  let factory: unknown;
  try {
    factory = (await importModule(plugin.code, id)).default;
  } catch (err) {
    console.error(
      "[plugin-loader] Failed to import plugin module:",
      folder,
      err,
    );
    throw new LoadError(
      `main.js of '${id}' could not be loaded: ${moduleFailure(err)}`,
    );
  }
  if (typeof factory !== "function")
    throw new LoadError(`main.js has no default export factory (${id})`);
  let made: unknown;
  try {
    made = factory(hostApi);
  } catch (err) {
    throw new LoadError(`Factory threw for ${id}: ${ipcError(err).message}`);
  }
  if (!made || typeof made !== "object")
    throw new LoadError(`Factory for ${id} did not return a plugin definition`);
  let definition = made as PluginDefinition;
  if (definition.id !== id) {
    console.warn(
      `[plugin-loader] Plugin id mismatch for ${id}: module returned '${String(definition.id)}'. Using manifest id.`,
    );
    definition = { ...definition, id };
  }
  try {
    activatePlugin(definition);
  } catch (err) {
    throw new LoadError(
      `activatePlugin failed for ${id}: ${ipcError(err).message}`,
    );
  }
  // A plug-in whose activation threw stays registered but inactive: that is no success.
  if (!isActive(id)) throw new LoadError(`Plugin '${id}' failed to activate`);
  console.info(
    `[plugin-loader] Activated user plugin '${id}' v${String(definition.version)}.`,
  );
}

async function runLogged(plugin: UserPlugin): Promise<LoadResult> {
  const { folder, id, name } = plugin;
  try {
    await runPlugin(plugin);
    setFailed(folder, null);
    return { ok: true };
  } catch (err) {
    const error = ipcError(err).message;
    console.warn(`[plugin-loader] ${error}`);
    setFailed(folder, { folder, id, name, error });
    return { ok: false, error };
  }
}

// ---- the vault's plug-ins -----------------------------------------------------

let loading: Promise<void> | null = null;

function vaultPathSoon(): Promise<string> {
  const now = useAppStore.getState().vaultPath;
  if (now) return Promise.resolve(now);
  return new Promise((resolve) => {
    const stop = useAppStore.subscribe((s) => {
      if (!s.vaultPath) return;
      stop();
      resolve(s.vaultPath);
    });
  });
}

/** Once per page life: the plug-ins of the first vault the store names. */
export function loadUserPlugins(): Promise<void> {
  loading ??= vaultPathSoon().then(loadFrom);
  return loading;
}

async function loadFrom(vault: string): Promise<void> {
  let folders: string[];
  try {
    folders = await commands.listPluginIds(vault);
  } catch (err) {
    console.info(
      `[plugin-loader] No user plugins found (${ipcError(err).message})`,
    );
    return;
  }
  if (folders.length === 0) {
    console.info("[plugin-loader] No user plugins installed.");
    return;
  }
  publishHostApi();
  console.info(
    `[plugin-loader] Found ${folders.length} plugin folder(s) to try.`,
  );
  const found: UserPlugin[] = [];
  for (const folder of folders) {
    try {
      found.push(await readPlugin(vault, folder));
    } catch (err) {
      failedToRead(folder, err);
    }
  }
  const decisionOf = await readDecisions();
  const undecided: UserPlugin[] = [];
  for (const plugin of found) {
    const decision = decisionOf(plugin.id, plugin.sha256);
    if (decision === "allowed") await runLogged(plugin);
    else if (decision === "denied") setWaiting(plugin, plugin.id);
    else undecided.push(plugin);
  }
  if (undecided.length === 0) return;
  const answer = await ask(undecided);
  if (answer !== "later")
    void recordDecision(undecided, answer === "allow" ? "allowed" : "denied");
  for (const plugin of undecided) {
    if (answer === "allow") await runLogged(plugin);
    else setWaiting(plugin, plugin.id);
  }
}

/** The manager's "allow" of a waiting plug-in: recorded, then run as it was read. */
export async function allowWaitingPlugin(id: string): Promise<LoadResult> {
  const plugin = waiting.get(id);
  if (!plugin) return { ok: false, error: `No plugin '${id}' is waiting` };
  setWaiting(null, id);
  void recordDecision([plugin], "allowed");
  return runLogged(plugin);
}

/** Forgets a waiting or failed plug-in (it was uninstalled). */
export function forgetUserPlugin(folder: string): void {
  setWaiting(null, folder);
  setFailed(folder, null);
}

/**
 * Loads (again) the plug-in installed under `id`. `approve` is the manager's
 * install: the user chose this archive, so its main.js is allowed as read.
 */
export async function reloadUserPlugin(
  id: string,
  options: { approve?: boolean } = {},
): Promise<LoadResult> {
  const vault = useAppStore.getState().vaultPath;
  if (!vault) return { ok: false, error: NO_VAULT_MESSAGE };
  publishHostApi();
  try {
    deactivatePlugin(id);
  } catch (err) {
    console.warn(`[plugin-loader] deactivate of existing '${id}' threw:`, err);
  }
  let plugin: UserPlugin;
  try {
    plugin = await readPlugin(vault, id, id);
  } catch (err) {
    return failedToRead(id, err);
  }
  if (options.approve) {
    void recordDecision([plugin], "allowed");
  } else if ((await readDecisions())(plugin.id, plugin.sha256) !== "allowed") {
    setWaiting(plugin, id);
    return {
      ok: false,
      error: `Plugin '${id}' is not allowed to run on this computer`,
    };
  }
  setWaiting(null, id);
  return runLogged(plugin);
}
