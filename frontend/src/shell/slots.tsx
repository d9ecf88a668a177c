// Dialogs of the main layout that are loaded only while open.

import { lazy, Suspense } from "react";
import { useLayoutStore } from "../state/layout";
import { useAppStore } from "../state/store";

const SettingsDialog = lazy(() => import("../settings"));
const NewsDialog = lazy(() => import("../news"));
const PluginManagerDialog = lazy(() => import("../plugins/manager"));
const ExportDialog = lazy(() => import("../export"));

/** The export dialog works on the active tab's text. */
function ExportDialogHost({ onClose }: { onClose: () => void }) {
  const tab = useAppStore((s) =>
    s.activeTabPath ? s.tabsById[s.activeTabPath] : undefined,
  );
  return tab ? (
    <ExportDialog
      content={tab.content ?? ""}
      fileName={tab.file_name}
      path={tab.file_path}
      onClose={onClose}
    />
  ) : null;
}

export function LayoutDialogs() {
  const dialog = useLayoutStore((s) => s.dialog);
  const close = () => useLayoutStore.getState().openDialog(null);
  return (
    <Suspense fallback={null}>
      {dialog === "settings" ? <SettingsDialog onClose={close} /> : null}
      {dialog === "news" ? <NewsDialog onClose={close} /> : null}
      {dialog === "plugins" ? <PluginManagerDialog onClose={close} /> : null}
      {dialog === "export" ? <ExportDialogHost onClose={close} /> : null}
    </Suspense>
  );
}
