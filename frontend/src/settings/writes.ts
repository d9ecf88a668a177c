// The settings dialog's writes: each changes its own keys on the file as it is
// when written, and resolves once that write has been made. Outside the desktop
// shell there are no settings files, so nothing is written.

import {
  updateGlobalSettings,
  updateVaultSettings,
  type SettingsObject,
} from "../bridge/commands";
import { isDesktop } from "../platform/ipc";

export function writeVaultKeys(keys: SettingsObject): Promise<void> {
  if (!isDesktop) return Promise.resolve();
  return updateVaultSettings((current) => ({ ...current, ...keys }));
}

export function writeGlobalKeys(keys: SettingsObject): Promise<void> {
  if (!isDesktop) return Promise.resolve();
  return updateGlobalSettings((current) => ({ ...current, ...keys }));
}

/** Sets the font inside the global `editor` object, keeping its other members. */
export function writeEditorFont(font: string): Promise<void> {
  if (!isDesktop) return Promise.resolve();
  return updateGlobalSettings((current) => {
    const editor =
      current.editor &&
      typeof current.editor === "object" &&
      !Array.isArray(current.editor)
        ? current.editor
        : {};
    return { ...current, editor: { ...editor, font } };
  });
}
