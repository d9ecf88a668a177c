// The settings dialog: four tabs over one footer button. It exists only while
// open, so every opening starts on General with the storage flow at rest.

import { useId, useState, type KeyboardEvent } from "react";
import { Modal } from "../dialogs/Modal";
import { translate, useLocaleVersion } from "../i18n";
import { EditorTab } from "./EditorTab";
import { GeneralTab } from "./GeneralTab";
import { ShortcutsTab } from "./ShortcutsTab";
import { StorageTab } from "./StorageTab";
import { useStorageFlow } from "./storageFlow";
import "./settings.css";

export type SettingsTab = "General" | "Editor" | "Shortcuts" | "Storage";

const TABS: ReadonlyArray<readonly [SettingsTab, string]> = [
  ["General", "SETTING_TAB_GENERAL"],
  ["Editor", "SETTING_TAB_EDITOR"],
  ["Shortcuts", "SETTING_TAB_SHORTCUTS"],
  ["Storage", "SETTING_TAB_STORAGE"],
];

export function SettingsDialog({ onClose }: { onClose: () => void }) {
  useLocaleVersion();
  const titleId = useId();
  const [tab, setTab] = useState<SettingsTab>("General");
  const flow = useStorageFlow(onClose);

  const show = (next: SettingsTab) => {
    // Coming to the storage tab always starts its flow afresh.
    if (next === "Storage") flow.reset();
    setTab(next);
  };

  const onTabKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "ArrowRight" && event.key !== "ArrowLeft") return;
    const at = TABS.findIndex(([id]) => id === tab);
    const next =
      TABS[
        (at + (event.key === "ArrowRight" ? 1 : TABS.length - 1)) % TABS.length
      ][0];
    show(next);
    event.currentTarget
      .querySelector<HTMLButtonElement>(`[data-tab="${next}"]`)
      ?.focus();
  };

  const footer =
    tab !== "Storage" ? (
      <button type="button" className="dialog-btn" onClick={onClose}>
        {translate("TEXT_OK")}
      </button>
    ) : flow.state === "idle" ? (
      <button
        type="button"
        className="dialog-btn"
        onClick={() => void flow.save()}
      >
        {translate("TEXT_SAVE")}
      </button>
    ) : null;

  return (
    <Modal
      onClose={onClose}
      backdropOpacity={0.3}
      durationMs={300}
      labelledBy={titleId}
      panelClassName="settings-panel"
    >
      <div id={titleId} className="dialog-title">
        {translate("APP_MAIN_SETTINGS")}
      </div>
      <div className="dialog-tabs" role="tablist" onKeyDown={onTabKey}>
        {TABS.map(([id, key]) => (
          <button
            key={id}
            type="button"
            role="tab"
            data-tab={id}
            aria-selected={tab === id}
            tabIndex={tab === id ? 0 : -1}
            className={`dialog-tab${tab === id ? " dialog-tab-active" : ""}`}
            onClick={() => show(id)}
          >
            {translate(key)}
          </button>
        ))}
      </div>
      <div
        className="dialog-body dialog-section settings-body"
        role="tabpanel"
        data-testid={`settings-${tab.toLowerCase()}`}
      >
        {tab === "General" ? <GeneralTab /> : null}
        {tab === "Editor" ? <EditorTab /> : null}
        {tab === "Shortcuts" ? <ShortcutsTab /> : null}
        {tab === "Storage" ? (
          <StorageTab flow={flow} onClose={onClose} />
        ) : null}
      </div>
      {footer ? <div className="settings-footer">{footer}</div> : null}
    </Modal>
  );
}
