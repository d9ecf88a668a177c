// The editor tab: font, theme with its library actions, and the Enter key.

import { useEffect, useState } from "react";
import { translate } from "../i18n";
import { commands, isDesktop } from "../platform/ipc";
import { APP_VERSION } from "../platform/version";
import { showError, showSuccess } from "../ui/toasts";
import { useAppStore } from "../state/store";
import type { EnterMode } from "../state/types";
import { EDITOR_FONTS, fontChoices } from "../styles/fonts";
import { getThemes } from "../themes";
import {
  exportStarterAction,
  installThemeAction,
  openThemesFolder,
  refreshThemeList,
  revealActiveTheme,
  uninstallActiveTheme,
  type Notifier,
} from "./themeActions";
import { writeEditorFont, writeGlobalKeys, writeVaultKeys } from "./writes";

const notify: Notifier = {
  success: (text) => void showSuccess(text),
  error: (text) => void showError(text),
};

function ThemeSelect() {
  const theme = useAppStore((s) => s.theme);
  const themes = getThemes();
  const groups = [
    [
      "TEXT_THEME_DARK",
      themes.filter((t) => t.source === "builtin" && t.variant === "dark"),
    ],
    [
      "TEXT_THEME_LIGHT",
      themes.filter((t) => t.source === "builtin" && t.variant === "light"),
    ],
    ["TEXT_THEME_CUSTOM", themes.filter((t) => t.source !== "builtin")],
  ] as const;
  return (
    <select
      className="dialog-select"
      aria-label={translate("TEXT_THEME")}
      value={theme}
      onChange={(e) => {
        useAppStore.getState().setTheme(e.target.value);
        void writeGlobalKeys({ theme: e.target.value });
      }}
    >
      {groups.map(([label, list]) =>
        list.length === 0 ? null : (
          <optgroup key={label} label={translate(label)}>
            {list.map((t) => (
              <option key={t.id} value={t.id}>
                {t.name}
              </option>
            ))}
          </optgroup>
        ),
      )}
    </select>
  );
}

function LinkRow(props: {
  heading: string;
  links: ReadonlyArray<{
    label: string;
    run: () => unknown;
    disabled?: boolean;
    danger?: boolean;
  }>;
}) {
  return (
    <div className="settings-link-row">
      <span className="dialog-version">{props.heading}:</span>
      {props.links.map((link, i) => (
        <span key={link.label}>
          {i > 0 ? <span className="settings-link-sep"> · </span> : null}
          <button
            type="button"
            className={`link-btn${link.danger ? " link-btn-danger" : ""}`}
            disabled={link.disabled}
            onClick={() => void link.run()}
          >
            {link.label}
          </button>
        </span>
      ))}
    </div>
  );
}

/** The installed font families, or null until (and unless) the back-end has listed them. */
function useInstalledFamilies(): readonly string[] | null {
  const [families, setFamilies] = useState<readonly string[] | null>(null);
  useEffect(() => {
    if (!isDesktop) return;
    let open = true;
    commands.listFontFamilies().then(
      (list) => {
        if (open) setFamilies(list);
      },
      (err) => {
        console.error("font families unknown:", err);
      },
    );
    return () => {
      open = false;
    };
  }, []);
  return families;
}

export function EditorTab() {
  const editorFont = useAppStore((s) => s.editorFont);
  const enterMode = useAppStore((s) => s.enterMode);
  const theme = useAppStore((s) => s.theme);
  const fonts = fontChoices(useInstalledFamilies(), editorFont);
  // Raised after a library action changed the list, so the select is drawn again.
  const [, setRevision] = useState(0);
  const redraw = () => setRevision((n) => n + 1);
  const after = (action: () => Promise<void>) => async () => {
    try {
      await action();
    } catch (err) {
      console.error("[themes] action failed:", err);
    }
    redraw();
  };
  const active = getThemes().find((t) => t.id === theme);
  const hasFile = !!active?.filePath;

  return (
    <>
      <label className="dialog-field">
        <span className="dialog-label">{translate("SETTING_MAIN_FONT")}</span>
        <select
          className="dialog-select settings-select-third"
          value={editorFont || EDITOR_FONTS[0]}
          onChange={(e) => {
            useAppStore.getState().setEditorFont(e.target.value);
            void writeEditorFont(e.target.value);
          }}
        >
          {fonts.map((font) => (
            <option key={font} value={font}>
              {font}
            </option>
          ))}
        </select>
      </label>
      <div className="dialog-field">
        <span className="dialog-label">{translate("TEXT_THEME")}</span>
        <ThemeSelect />
        <LinkRow
          heading={translate("TEXT_THEMES_LIBRARY")}
          links={[
            {
              label: translate("TEXT_OPEN_THEMES_FOLDER"),
              run: openThemesFolder,
            },
            {
              label: translate("TEXT_REFRESH"),
              run: after(() => refreshThemeList(notify)),
            },
            {
              label: translate("TEXT_INSTALL_FROM_FILE"),
              run: after(() => installThemeAction(notify)),
            },
          ]}
        />
        <LinkRow
          heading={translate("TEXT_THEMES_ACTIVE")}
          links={[
            {
              label: translate("TEXT_EXPORT_AS_STARTER"),
              run: after(() => exportStarterAction(notify, APP_VERSION)),
            },
            {
              label: translate("TEXT_REVEAL_IN_FINDER"),
              run: revealActiveTheme,
              disabled: !hasFile,
            },
            {
              label: translate("TEXT_UNINSTALL_THEME"),
              run: after(() => uninstallActiveTheme(notify)),
              disabled: !hasFile,
              danger: true,
            },
          ]}
        />
      </div>
      <div className="dialog-field">
        <span className="dialog-label">
          {translate("SETTING_ENTER_KEY_BEHAVIOR")}
        </span>
        <div className="dialog-radio-group" role="radiogroup">
          {(
            [
              ["normal", "SETTING_ENTER_NORMAL", "SETTING_ENTER_NORMAL_DESC"],
              [
                "paragraph",
                "SETTING_ENTER_PARAGRAPH",
                "SETTING_ENTER_PARAGRAPH_DESC",
              ],
            ] as ReadonlyArray<readonly [EnterMode, string, string]>
          ).map(([mode, label, description]) => (
            <label key={mode} className="settings-radio">
              <input
                type="radio"
                name="enterMode"
                value={mode}
                checked={enterMode === mode}
                onChange={() => {
                  useAppStore.getState().setEnterMode(mode);
                  void writeVaultKeys({ enterMode: mode });
                }}
              />
              <strong>{translate(label)}</strong> —{" "}
              <span>{translate(description)}</span>
            </label>
          ))}
        </div>
      </div>
    </>
  );
}
