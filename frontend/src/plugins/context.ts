// The context one activation of a plug-in receives. Everything it registers is
// stored under the scoped id "{plugin}:{local id}" and withdrawn when the
// plug-in is switched off; once that has happened (or the activation failed)
// every call on the context and on its handles does nothing.

import { loadLocale, translate } from "../i18n";
import { useAppStore } from "../state/store";
import { canonicalCombination } from "../ui/keys";
import {
  appCommandOnKey,
  listPanels,
  noteText,
  patchStatusItem,
  putCommand,
  putFileMenuItem,
  putPanel,
  putShortcut,
  putStatusItem,
  removeFileMenuItem,
  removePanel,
  removeStatusItem,
  setPanelVisible,
} from "./registry";
import { safeCall } from "./safeCall";
import {
  getSettings,
  onSettingsChange,
  replaceSettings,
  setSettings,
} from "./settings";
import { pluginSignal, settingsOpeners, type ActivationRecord } from "./state";
import type {
  ActiveDocument,
  PanelHandle,
  PluginContext,
  PluginDefinition,
  StatusItemHandle,
} from "./types";

const noop = () => {};
export const DEFAULT_PANEL_WIDTH = 40;

const tabText = (path: string) =>
  useAppStore.getState().tabsById[path]?.content ?? null;

/** The active tab's path and its text as `text` reads it; nothing while the vault is locked. */
function activeDocument(text: (path: string) => string | null): ActiveDocument {
  const s = useAppStore.getState();
  if (s.isLocked || !s.activeTabPath) return { path: null, content: "" };
  return { path: s.activeTabPath, content: text(s.activeTabPath) ?? "" };
}

/** Replaces every "{name}" of each given parameter. */
function fill(text: string, params?: Record<string, unknown>): string {
  if (!params) return text;
  let out = text;
  for (const [name, value] of Object.entries(params))
    out = out.split(`{${name}}`).join(String(value));
  return out;
}

export function translateFor(
  definition: PluginDefinition,
  key: string,
  params?: Record<string, unknown>,
): string {
  const locale = useAppStore.getState().lang || "en-US";
  const own =
    definition.locales?.[locale]?.[key] ?? definition.locales?.["en-US"]?.[key];
  if (own !== undefined) return fill(own, params);
  const app = translate(key, params);
  return app !== "" && app !== key ? app : key;
}

export function createContext(
  definition: PluginDefinition,
  record: ActivationRecord,
): PluginContext {
  const id = definition.id;
  const source = `plugin:${id}`;
  const scoped = (local: string) => `${id}:${local}`;
  const live = () => record.open;
  let shortcuts = 0;
  // Records a withdrawal and answers it; a context no longer live registers nothing.
  const keep = (withdraw: () => void) => {
    let done = false;
    const once = () => {
      if (done) return;
      done = true;
      withdraw();
    };
    record.disposers.push(once);
    return once;
  };

  const registerCommand: PluginContext["commands"]["register"] = (command) => {
    if (!live()) return noop;
    const withdraw = putCommand({
      id: scoped(command.id),
      pluginId: id,
      label: command.label,
      icon: command.icon,
      shortcut: command.shortcut,
      onSelect: () =>
        void safeCall(`plugin:${id} cmd:${command.id}`, command.onSelect),
    });
    return keep(withdraw);
  };

  const panelHandle = (scopedId: string): PanelHandle => {
    let disposed = false;
    const panel = () =>
      disposed || !live()
        ? undefined
        : listPanels().find((p) => p.id === scopedId);
    const show = (visible: boolean) => {
      if (panel()) setPanelVisible(scopedId, visible);
    };
    return {
      toggle: () => show(!panel()?.visible),
      show: () => show(true),
      hide: () => show(false),
      isVisible: () => panel()?.visible === true,
      dispose: () => {
        if (panel()) removePanel(scopedId);
        disposed = true;
      },
    };
  };

  return {
    id,
    statusBar: {
      create(options): StatusItemHandle {
        const itemId = scoped(options.id);
        const given = options.visible;
        let hidden = false;
        let disposed = !live();
        if (!disposed) {
          putStatusItem({
            id: itemId,
            source,
            text: options.text ?? "",
            tooltip: options.tooltip,
            align: options.align ?? "left",
            priority: options.priority ?? 0,
            onClick:
              options.onClick &&
              (() =>
                void safeCall(
                  `plugin:${id}:${options.id} onClick`,
                  options.onClick!,
                )),
            hoverActions: options.hoverActions,
            visible: given,
          });
        }
        const usable = () => !disposed && live();
        return {
          set(fields) {
            if (!usable()) return;
            const patch = { ...fields } as Parameters<
              typeof patchStatusItem
            >[1];
            if (fields.onClick) {
              const click = fields.onClick;
              patch.onClick = () =>
                void safeCall(`plugin:${id}:${options.id} onClick`, click);
            }
            patchStatusItem(itemId, patch);
          },
          hide() {
            if (!usable()) return;
            hidden = true;
            patchStatusItem(itemId, { visible: () => false });
          },
          show() {
            if (!usable() || !hidden) return;
            hidden = false;
            patchStatusItem(itemId, { visible: given });
          },
          dispose() {
            if (disposed) return;
            disposed = true;
            removeStatusItem(itemId);
          },
        };
      },
    },
    panel: {
      register(options) {
        const scopedId = scoped(options.id);
        if (!live()) return panelHandle(scopedId);
        putPanel({
          id: scopedId,
          source,
          unscopedId: options.id,
          title: options.title,
          render: options.render,
          widthPct: options.widthPct ?? DEFAULT_PANEL_WIDTH,
          side: options.side === "left" ? "left" : "right",
          visible: false,
        });
        const handle = panelHandle(scopedId);
        if (options.registerCommand !== false) {
          registerCommand({
            id: `panel:${options.id}`,
            label: `Toggle ${options.title}`,
            onSelect: () =>
              void safeCall(`plugin:${id} panel-toggle`, handle.toggle),
          });
        }
        return handle;
      },
      find(localId) {
        const scopedId = scoped(localId);
        return live() && listPanels().some((p) => p.id === scopedId)
          ? panelHandle(scopedId)
          : undefined;
      },
    },
    settings: {
      get: () => getSettings(id),
      set: (patch) => {
        if (live()) setSettings(id, patch);
      },
      replace: (value) => {
        if (live()) replaceSettings(id, value);
      },
      onChange: (listener) => (live() ? onSettingsChange(id, listener) : noop),
    },
    registerSettingsOpener(open) {
      if (!live()) return noop;
      const opener = () => void safeCall(`plugin:${id} settings-opener`, open);
      settingsOpeners.set(id, opener);
      pluginSignal.raise();
      return keep(() => {
        if (settingsOpeners.get(id) !== opener) return;
        settingsOpeners.delete(id);
        pluginSignal.raise();
      });
    },
    fileMenu: {
      register(options) {
        if (!live()) return noop;
        putFileMenuItem({
          id: options.id,
          pluginId: id,
          label: options.label,
          appliesTo: options.appliesTo ?? "both",
          visible: options.visible,
          onSelect: (target) =>
            void safeCall(`plugin:${id} fileMenu:${options.id}`, () =>
              options.onSelect(target),
            ),
        });
        return keep(() => removeFileMenuItem(id, options.id));
      },
    },
    commands: { register: registerCommand },
    shortcuts: {
      register(combination, callback) {
        if (!live()) return noop;
        const canonical = canonicalCombination(combination);
        // The application's own keys stay its own: a plug-in cannot take them.
        const taken = appCommandOnKey(canonical);
        if (taken) {
          console.warn(
            `[plugin-manager] plugin "${id}" cannot take the shortcut "${combination}": the application runs "${taken.id}" on it`,
          );
          return noop;
        }
        shortcuts += 1;
        const withdraw = putShortcut({
          id: `${id}/shortcut/${shortcuts}`,
          pluginId: id,
          combination: canonical,
          // While the vault is locked plug-ins take no key.
          when: () => !useAppStore.getState().isLocked,
          run: () =>
            void safeCall(`plugin:${id} shortcut:${combination}`, callback),
        });
        return keep(withdraw);
      },
    },
    editor: {
      // Asked for, the note ends with the last key typed.
      getActiveDocument: () => activeDocument(noteText),
      onDocumentChange(listener) {
        if (!live()) return noop;
        let last: ActiveDocument = { path: null, content: "" };
        const stop = useAppStore.subscribe(() => {
          // The tab's text, which a store change brings.
          const now = activeDocument(tabText);
          if (now.path === last.path && now.content === last.content) return;
          last = now;
          safeCall(`plugin:${id} onDocumentChange`, () => listener(now));
        });
        return keep(stop);
      },
    },
    t: (key, params) => translateFor(definition, key, params),
    onLocaleChange(listener) {
      if (!live()) return noop;
      let last = useAppStore.getState().lang;
      const stop = useAppStore.subscribe((s) => {
        if (s.lang === last) return;
        const locale = (last = s.lang);
        const tell = () => {
          if (live() && useAppStore.getState().lang === locale)
            safeCall(`plugin:${id} onLocaleChange`, () => listener(locale));
        };
        tell();
        // Once more when the application's own table has arrived, for texts taken from it.
        void loadLocale(locale).then(tell, () => {});
      });
      return keep(stop);
    },
    log: (...values) => {
      console.log(`[plugin:${id}]`, ...values);
    },
  };
}
