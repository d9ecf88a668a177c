// The status bar under the editor area: vault label and plug-in items on the
// left; plug-in items, image size, cursor position, editor mode and the save
// dot on the right. Each part observes only what it shows.

import { Menu, MenuButton, MenuItem, MenuItems } from "@headlessui/react";
import { Fragment, useRef, useState, useSyncExternalStore } from "react";
import { translate } from "../i18n";
import {
  listStatusItems,
  statusSignal,
  type StatusAlign,
  type StatusBarItem,
} from "../plugins/registry";
import { shortcutText } from "../ui/shortcuts";
import { useAppStore } from "../state/store";
import type { EditorMode } from "../state/types";
import { useCursorStore, useShownImage } from "../state/viewStores";

const HIDE_ACTIONS_MS = 120;

function VaultLabel() {
  const vault = useAppStore((s) => s.vaultPath || s.dataDir);
  const libsql = useAppStore((s) => s.storageBackend === "libsql");
  const kind = libsql
    ? translate("STATUS_DATABASE") || "Encrypted database storage"
    : translate("STATUS_FILESYSTEM") || "Filesystem";
  const name = vault.split(/[\\/]/).filter(Boolean).pop() ?? "";
  return (
    <span
      className="status-bar-item status-bar-vault"
      title={vault ? `${vault} — ${kind}` : kind}
      data-testid="status-vault"
    >
      {vault ? `${name} (${libsql ? "DB" : "FS"})` : ""}
    </span>
  );
}

function PluginItem({ item }: { item: StatusBarItem }) {
  const [open, setOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const actions = item.hoverActions ?? [];
  const enter = () => {
    if (timer.current) clearTimeout(timer.current);
    if (actions.length) setOpen(true);
  };
  const leave = () => {
    timer.current = setTimeout(() => setOpen(false), HIDE_ACTIONS_MS);
  };
  const classes = ["status-bar-item"];
  if (item.onClick) classes.push("status-bar-item-clickable");
  if (actions.length) classes.push("status-bar-item-has-actions");
  return (
    <span
      className={classes.join(" ")}
      title={open ? undefined : item.tooltip}
      onMouseEnter={enter}
      onMouseLeave={leave}
      onClick={item.onClick}
      role={item.onClick ? "button" : undefined}
      tabIndex={item.onClick ? 0 : undefined}
      onKeyDown={(e) => {
        if (item.onClick && (e.key === "Enter" || e.key === " "))
          item.onClick();
      }}
    >
      {item.text}
      {open ? (
        <span
          className="status-bar-item-actions"
          style={{ display: "flex" }}
          onMouseEnter={enter}
          onMouseLeave={leave}
        >
          {actions.map((a) => (
            <button
              key={a.id}
              type="button"
              className="status-bar-action-btn"
              onClick={(e) => {
                e.stopPropagation();
                setOpen(false);
                try {
                  a.onClick();
                } catch {
                  // A plug-in's action failing must not break the bar.
                }
              }}
            >
              {a.label}
            </button>
          ))}
        </span>
      ) : null}
    </span>
  );
}

function usePluginItems(side: StatusAlign): StatusBarItem[] {
  useSyncExternalStore(statusSignal.subscribe, () => statusSignal.version);
  return listStatusItems(side);
}

function ImageSize() {
  const active = useAppStore((s) => s.activeTabPath);
  const { path, width, height } = useShownImage();
  if (!active || path !== active || width <= 0 || height <= 0) return null;
  return (
    <span
      className="status-bar-item"
      title={
        translate("STATUS_IMAGE_DIMENSIONS") || "Image dimensions (pixels)"
      }
    >
      {`${width} × ${height}`}
    </span>
  );
}

function CursorPosition() {
  const active = useAppStore((s) => s.activeTabPath !== null);
  const { line, col } = useCursorStore();
  if (!active || line <= 0) return null;
  return <span className="status-bar-item">{`Ln ${line}, Col ${col}`}</span>;
}

const MODE_LABEL: Record<EditorMode, string> = {
  md: "MD",
  "md-text": "MD Text",
};

function ModeSwitch() {
  const path = useAppStore((s) => s.activeTabPath);
  const mode = useAppStore((s) =>
    s.activeTabPath ? (s.tabsById[s.activeTabPath]?.editorMode ?? "md") : "md",
  );
  const setMode = useAppStore((s) => s.setTabEditorMode);
  if (!path || !/\.(md|txt)$/i.test(path)) return null;
  return (
    <Menu>
      <MenuButton
        className="status-bar-item status-bar-item-clickable"
        data-testid="mode-switch"
      >
        {MODE_LABEL[mode]}
      </MenuButton>
      <MenuItems
        anchor={{ to: "top end", gap: 6 }}
        className="popover-panel menu-popover"
      >
        {(["md", "md-text"] as const).map((m) => (
          <MenuItem key={m}>
            <button
              type="button"
              className="menu-item"
              style={{ fontWeight: m === mode ? 700 : 400 }}
              onClick={() => setMode(path, m)}
            >
              {MODE_LABEL[m]}
            </button>
          </MenuItem>
        ))}
        <div className="menu-divider" />
        <div className="menu-item menu-item-static">
          {shortcutText("toggle-editor-mode")}
        </div>
      </MenuItems>
    </Menu>
  );
}

function SaveDot() {
  const status = useAppStore((s) => s.saveStatus);
  const label =
    status === "saving"
      ? translate("STATUS_SAVING")
      : status === "saved"
        ? translate("STATUS_SAVED")
        : "";
  const colour =
    status === "saving"
      ? "var(--status-saving, #b88600)"
      : status === "saved"
        ? "var(--status-saved, #3a7d3a)"
        : "transparent";
  return (
    <span
      className="status-bar-item save-dot"
      role="status"
      title={label}
      aria-label={label}
      data-status={status}
      style={{ background: colour, opacity: status === "idle" ? 0 : 0.7 }}
    />
  );
}

export function StatusBar() {
  const hidden = useAppStore((s) => s.settingJson.showStatusBar === false);
  const left = usePluginItems("left");
  const right = usePluginItems("right");
  if (hidden) return null;
  return (
    <footer className="status-bar" data-testid="status-bar">
      <div className="status-bar-section">
        <VaultLabel />
        {left.map((item) => (
          <Fragment key={item.id}>
            <span className="status-bar-sep" />
            <PluginItem item={item} />
          </Fragment>
        ))}
      </div>
      <div className="status-bar-section">
        {right.map((item) => (
          <Fragment key={item.id}>
            <PluginItem item={item} />
            <span className="status-bar-sep" />
          </Fragment>
        ))}
        <ImageSize />
        <CursorPosition />
        <ModeSwitch />
        <SaveDot />
      </div>
    </footer>
  );
}
