// The plug-in manager dialog. It shows nothing yet: the quick switcher opens it.

export default function PluginManagerDialog(_props: { onClose: () => void }) {
  return null;
}
