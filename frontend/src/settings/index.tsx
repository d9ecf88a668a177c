// The settings dialog, loaded when the shell first opens it.
export { SettingsDialog as default } from "./SettingsDialog";
