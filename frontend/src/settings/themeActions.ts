// The theme library actions offered by the settings dialog. They report
// through the notifier the caller hands in (the shell's toasts), ask through
// the application's own confirmation dialog, and never throw.

import { showConfirm } from "../dialogs/confirm";
import { countText, translate } from "../i18n";
import { dialog } from "../platform/plugins";
import { useAppStore } from "../state/store";
import {
  queueGlobalSettingsWrite,
  currentGlobalSettings,
} from "../bridge/commands";
import {
  buildStarterTheme,
  deleteThemeFile,
  installThemeFromFile,
  openThemesFolder,
  refreshCustomThemes,
  revealThemeFile,
  saveStarterTheme,
} from "../themes/library";
import {
  DEFAULT_THEME_ID,
  getTheme,
  getThemeCss,
  unregisterTheme,
} from "../themes/registry";

export interface Notifier {
  success(text: string): void;
  error(text: string): void;
}

const INSTALL_ERRORS: Record<string, string> = {
  no_metadata: "TEXT_INSTALL_ERR_METADATA",
  bad_id: "TEXT_INSTALL_ERR_ID",
  too_large: "TEXT_INSTALL_ERR_SIZE",
};

export { openThemesFolder };

export async function refreshThemeList(notify: Notifier): Promise<void> {
  const loaded = await refreshCustomThemes();
  notify.success(
    translate("TEXT_THEMES_REFRESHED", {
      count: countText("THEMES", loaded.length),
    }),
  );
}

export async function installThemeAction(notify: Notifier): Promise<void> {
  const chosen = await dialog
    .open({ multiple: false, filters: [{ name: "CSS", extensions: ["css"] }] })
    .catch((err) => {
      console.error("[themes] file dialog failed:", err);
      return null;
    });
  const sourcePath = Array.isArray(chosen) ? chosen[0] : chosen;
  if (!sourcePath) return;
  let result = await installThemeFromFile({
    sourcePath,
    overwriteIfExists: false,
  });
  if (!result.ok && result.reason === "exists") {
    if (
      !(await showConfirm({
        message: translate("TEXT_INSTALL_OVERWRITE_CONFIRM"),
      }))
    )
      return;
    result = await installThemeFromFile({
      sourcePath,
      overwriteIfExists: true,
    });
  }
  if (!result.ok) {
    if (!INSTALL_ERRORS[result.reason])
      console.error("[themes] install failed:", result.reason);
    notify.error(
      translate(INSTALL_ERRORS[result.reason] ?? "TEXT_INSTALL_ERR_GENERIC"),
    );
    return;
  }
  await refreshCustomThemes();
  notify.success(translate("TEXT_INSTALL_OK", { name: result.id }));
}

export async function exportStarterAction(
  notify: Notifier,
  appVersion: string,
): Promise<void> {
  const id = useAppStore.getState().theme;
  const theme = getTheme(id);
  const css = getThemeCss(id);
  if (!theme || css === undefined) {
    notify.error(translate("TEXT_EXPORT_FAILED"));
    return;
  }
  const newId = `${theme.id}-copy`;
  const starter = buildStarterTheme({
    sourceCSS: css,
    oldId: theme.id,
    oldName: theme.name,
    newId,
    newName: `${theme.name} (Copy)`,
    variant: theme.variant,
    accent: theme.accentColor,
    appVersion,
  });
  const saved = await saveStarterTheme(newId, starter);
  if (!saved) return;
  await refreshCustomThemes();
  notify.success(translate("TEXT_EXPORT_SAVED", { path: saved }));
}

export async function revealActiveTheme(): Promise<void> {
  const filePath = getTheme(useAppStore.getState().theme)?.filePath;
  if (filePath) await revealThemeFile(filePath);
}

export async function uninstallActiveTheme(notify: Notifier): Promise<void> {
  const theme = getTheme(useAppStore.getState().theme);
  if (!theme || theme.source !== "custom" || !theme.filePath) return;
  const confirmed = await showConfirm({
    message: translate("TEXT_UNINSTALL_CONFIRM", { name: theme.name }),
    danger: true,
  });
  if (!confirmed) return;
  if (!(await deleteThemeFile(theme.filePath))) {
    notify.error(translate("TEXT_UNINSTALL_FAILED"));
    return;
  }
  unregisterTheme(theme.id);
  const fallback = theme.variant === "light" ? "light-white" : DEFAULT_THEME_ID;
  useAppStore.getState().setTheme(fallback);
  const settings = await currentGlobalSettings();
  void queueGlobalSettingsWrite({ ...settings, theme: fallback });
  notify.success(translate("TEXT_UNINSTALL_OK", { name: theme.name }));
}
