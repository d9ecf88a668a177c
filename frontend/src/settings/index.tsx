// The settings dialog. It shows nothing yet: the shell opens it from the
// sidebar footer, Ctrl+, and the application menu.

export default function SettingsDialog(_props: { onClose: () => void }) {
  return null;
}
