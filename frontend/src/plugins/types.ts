// The plug-in interface: what a plug-in's factory returns and the context its
// activation receives. Built-in and user plug-ins share it.

import type { ReactElement, ReactNode } from "react";
import type { FileMenuTarget, HoverAction } from "./registry";

export type LocaleTexts = Record<string, Record<string, string>>;

export interface PluginDefinition {
  id: string;
  version: string;
  name?: string;
  description?: string;
  /** "built-in" when absent; only "user" plug-ins can be uninstalled or updated. */
  category?: string;
  locales?: LocaleTexts;
  /** A function it returns becomes the deactivate function. */
  activate: (context: PluginContext) => unknown;
}

export interface StatusItemOptions {
  id: string;
  text?: string;
  tooltip?: string;
  align?: string;
  priority?: number;
  onClick?: () => void;
  hoverActions?: HoverAction[];
  visible?: () => boolean;
}

export interface StatusItemHandle {
  set(fields: Partial<Omit<StatusItemOptions, "id">>): void;
  hide(): void;
  show(): void;
  dispose(): void;
}

export interface PanelOptions {
  id: string;
  title: string;
  render: (api: { close: () => void }) => ReactNode;
  widthPct?: number;
  side?: "left" | "right";
  registerCommand?: boolean;
}

export interface PanelHandle {
  toggle(): void;
  show(): void;
  hide(): void;
  isVisible(): boolean;
  dispose(): void;
}

export interface FileMenuOptions {
  id: string;
  label: string;
  appliesTo?: "file" | "folder" | "both";
  visible?: (target: FileMenuTarget) => boolean;
  onSelect: (target: FileMenuTarget) => void;
}

export interface CommandOptions {
  id: string;
  label: string;
  onSelect: () => void;
  icon?: ReactElement;
  shortcut?: string;
}

export interface ActiveDocument {
  path: string | null;
  content: string;
}

export type Settings = Record<string, unknown>;

export interface PluginContext {
  readonly id: string;
  statusBar: { create(options: StatusItemOptions): StatusItemHandle };
  panel: {
    register(options: PanelOptions): PanelHandle;
    find(localId: string): PanelHandle | undefined;
  };
  settings: {
    get(): Settings;
    set(patch: Settings): void;
    replace(value: Settings): void;
    onChange(listener: (value: Settings) => void): () => void;
  };
  registerSettingsOpener(open: () => void): () => void;
  fileMenu: { register(options: FileMenuOptions): () => void };
  commands: { register(command: CommandOptions): () => void };
  shortcuts: {
    register(combination: string, callback: () => void): () => void;
  };
  editor: {
    getActiveDocument(): ActiveDocument;
    onDocumentChange(listener: (doc: ActiveDocument) => void): () => void;
  };
  t(key: string, params?: Record<string, unknown>): string;
  onLocaleChange(listener: (locale: string) => void): () => void;
  log(...values: unknown[]): void;
}

/** One row of the plug-in manager's list. */
export interface PluginRecord {
  id: string;
  version: string;
  name: string;
  description: string;
  active: boolean;
  category: string;
}
