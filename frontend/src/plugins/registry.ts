// What plug-ins add to the interface: status-bar items, side panels, palette
// commands, shortcuts and file-menu entries. The plug-in host fills these
// tables; the status bar, the panel layer and the sidebar's row menus read
// them, the quick switcher and the page's keys the command registry that holds
// the palette commands and the shortcuts. Each table
// has a change signal, so readers render again only when their own table
// changed.

import type { ReactNode } from "react";
import { logLine, LogLevel } from "../platform/plugins";
import type { Command } from "../ui/commands";
import type { AppServices } from "../ui/services";
import { Signal } from "../ui/signal";

export type StatusAlign = "left" | "right";

export interface HoverAction {
  id: string;
  label: string;
  onClick: () => void;
}

export interface StatusBarItem {
  id: string;
  source: string;
  text: string;
  tooltip?: string;
  align: StatusAlign | string;
  priority: number;
  onClick?: () => void;
  hoverActions?: HoverAction[];
  visible?: () => boolean;
}

export interface PluginPanel {
  id: string;
  source: string;
  unscopedId: string;
  title: string;
  render: (api: { close: () => void }) => ReactNode;
  widthPct: number;
  side: "left" | "right";
  visible: boolean;
}

export interface FileMenuTarget {
  path: string;
  isDir: boolean;
}

export interface FileMenuItem {
  id: string;
  pluginId: string;
  label: string;
  appliesTo: "file" | "folder" | "both";
  visible?: (target: FileMenuTarget) => boolean;
  onSelect: (target: FileMenuTarget) => void;
}

/** A plug-in's key combination (canonical form) and what it runs. */
export interface PluginShortcut {
  id: string;
  pluginId: string;
  combination: string;
  when: () => boolean;
  run: () => void;
}

export interface PluginCommand {
  id: string;
  pluginId: string;
  label: string;
  onSelect: () => void;
  icon?: ReactNode;
  shortcut?: string;
}

export { Signal };

export const statusSignal = new Signal();
export const panelSignal = new Signal();
export const fileMenuSignal = new Signal();

const statusItems = new Map<string, StatusBarItem>();
let panels: PluginPanel[] = [];
const fileMenu = new Map<string, FileMenuItem>();

export const STATUS_ITEMS_PER_SIDE = 6;
const STATUS_TEXT_MAX = 30;

/** Status texts show no markup and at most 30 characters. */
export function cleanStatusText(text: string): string {
  const plain = text.replace(/<[^>]*>/g, "");
  return plain.length > STATUS_TEXT_MAX
    ? `${plain.slice(0, STATUS_TEXT_MAX - 1)}…`
    : plain;
}

// ---- status bar --------------------------------------------------------------

/** Adds or replaces (in its place) the item with this scoped id. */
export function putStatusItem(item: StatusBarItem): void {
  statusItems.set(item.id, { ...item, text: cleanStatusText(item.text) });
  statusSignal.raise();
}

export function patchStatusItem(
  id: string,
  patch: Partial<Omit<StatusBarItem, "id" | "source">>,
): void {
  const item = statusItems.get(id);
  if (!item) return;
  statusItems.set(id, {
    ...item,
    ...patch,
    ...(patch.text !== undefined ? { text: cleanStatusText(patch.text) } : {}),
  });
  statusSignal.raise();
}

export function removeStatusItem(id: string): void {
  if (statusItems.delete(id)) statusSignal.raise();
}

/** The items shown on one side: visible ones, highest priority first, at most six. */
export function listStatusItems(side: StatusAlign): StatusBarItem[] {
  const shown = [...statusItems.values()].filter((item) => {
    if (item.align !== side) return false;
    if (!item.visible) return true;
    try {
      return item.visible();
    } catch (err) {
      console.error(`[status-bar] visible() threw for "${item.id}"`, err);
      return false;
    }
  });
  // A stable sort keeps insertion order among equal priorities.
  return shown
    .sort((a, b) => b.priority - a.priority)
    .slice(0, STATUS_ITEMS_PER_SIDE);
}

// ---- panels ------------------------------------------------------------------

export function putPanel(panel: PluginPanel): void {
  const at = panels.findIndex((p) => p.id === panel.id);
  panels =
    at < 0 ? [...panels, panel] : panels.map((p, i) => (i === at ? panel : p));
  panelSignal.raise();
}

export function setPanelVisible(id: string, visible: boolean): void {
  if (!panels.some((p) => p.id === id && p.visible !== visible)) return;
  panels = panels.map((p) => (p.id === id ? { ...p, visible } : p));
  panelSignal.raise();
}

export function removePanel(id: string): void {
  const next = panels.filter((p) => p.id !== id);
  if (next.length === panels.length) return;
  panels = next;
  panelSignal.raise();
}

export function listPanels(): readonly PluginPanel[] {
  return panels;
}

// ---- palette commands --------------------------------------------------------

// Plug-in commands and shortcuts live in the application's command registry,
// beside its own, and plug-ins read the open note through the application's
// note texts; the host is handed both when it starts.
type HostServices = Pick<AppServices, "commands" | "notes">;
let app: HostServices | null = null;

/** Gives the plug-ins the application's services; answers the function that takes them back. */
export function attachAppServices(services: HostServices): () => void {
  app = services;
  return () => {
    if (app === services) app = null;
  };
}

function appServices(): HostServices {
  if (!app)
    throw new Error("the plug-in host was started without its services");
  return app;
}

const commandRegistry = () => appServices().commands;

/** An open note's newest text, with the last key typed; null when it is not open. */
export function noteText(path: string): string | null {
  return appServices().notes.current(path);
}

/** Adds the command under its scoped id (one already there is replaced in its place); answers its withdrawal. */
export function putCommand(command: PluginCommand): () => void {
  return commandRegistry().add(
    {
      id: command.id,
      label: () => command.label,
      icon: command.icon,
      shortcutText: command.shortcut,
      owner: command.pluginId,
      run: () => command.onSelect(),
    },
    { replace: true },
  );
}

/**
 * Adds a plug-in's shortcut, read ahead of everything else on the page: the
 * one added last on a combination runs and nobody else sees the key, unless
 * it is one of the application's. Answers its withdrawal.
 */
export function putShortcut(shortcut: PluginShortcut): () => void {
  return commandRegistry().add({
    id: shortcut.id,
    owner: shortcut.pluginId,
    combination: shortcut.combination,
    early: true,
    when: shortcut.when,
    run: (trigger) => {
      // Neither the editor nor the application's own handlers see it.
      if (trigger.via === "key") trigger.event.stopPropagation();
      shortcut.run();
    },
  });
}

/** The palette commands the plug-ins added. */
export function listPluginCommands(): PluginCommand[] {
  return (app?.commands.list() ?? []).flatMap((c) =>
    c.owner && c.label
      ? [
          {
            id: c.id,
            pluginId: c.owner,
            label: c.label?.() ?? c.id,
            icon: c.icon,
            shortcut: c.shortcutText,
            onSelect: () => void c.run({ via: "palette" }),
          },
        ]
      : [],
  );
}

/** The application's command whose keys a combination (canonical form) is, if any. */
export function appCommandOnKey(combination: string): Command | undefined {
  return app?.commands.holderOf(combination);
}

// ---- file menu ---------------------------------------------------------------

// A tag that tells this page's registry apart in the application log.
const INSTANCE = Math.random().toString(36).slice(2, 8).padEnd(6, "0");
let announced = false;

function logFileMenu(message: string): void {
  if (!announced) {
    announced = true;
    void logLine(
      LogLevel.Info,
      `[file-menu-registry] module loaded inst=${INSTANCE}`,
    );
  }
  void logLine(LogLevel.Info, `[file-menu-registry] ${message}`);
}

/** Adds an entry under its scoped id (plug-in id, ":", local id). */
export function putFileMenuItem(item: FileMenuItem): void {
  const scoped = `${item.pluginId}:${item.id}`;
  fileMenu.set(scoped, item);
  logFileMenu(`register inst=${INSTANCE} id=${scoped} count=${fileMenu.size}`);
  fileMenuSignal.raise();
}

export function removeFileMenuItem(pluginId: string, id: string): void {
  if (fileMenu.delete(`${pluginId}:${id}`)) fileMenuSignal.raise();
}

export function listFileMenuItems(target: FileMenuTarget): FileMenuItem[] {
  const all = [...fileMenu.values()];
  const out = all.filter((item) => {
    if (item.appliesTo === "file" && target.isDir) return false;
    if (item.appliesTo === "folder" && !target.isDir) return false;
    if (!item.visible) return true;
    try {
      return item.visible(target);
    } catch {
      void logLine(LogLevel.Info, "[file-menu-registry] visible() threw");
      return false;
    }
  });
  logFileMenu(
    `listFor inst=${INSTANCE} target=${target.path} isDir=${target.isDir} total=${all.length} returned=${out.length}`,
  );
  return out;
}

// ---- withdrawal --------------------------------------------------------------

/** Removes every status item and panel a plug-in's source tag owns, and its commands and file-menu entries. */
export function withdrawPlugin(pluginId: string): void {
  const source = `plugin:${pluginId}`;
  for (const [id, item] of [...statusItems])
    if (item.source === source) statusItems.delete(id);
  statusSignal.raise();
  panels = panels.filter((p) => p.source !== source);
  panelSignal.raise();
  app?.commands.withdrawOwner(pluginId);
  for (const [id, f] of [...fileMenu])
    if (f.pluginId === pluginId) fileMenu.delete(id);
  fileMenuSignal.raise();
}
