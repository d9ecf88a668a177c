// Dialogs of the main layout that are loaded only while open.

import { lazy, Suspense } from "react";
import { useLayoutStore } from "../state/layout";

const SettingsDialog = lazy(() => import("../settings"));
const NewsDialog = lazy(() => import("../news"));
const PluginManagerDialog = lazy(() => import("../plugins/manager"));

export function LayoutDialogs() {
  const dialog = useLayoutStore((s) => s.dialog);
  const close = () => useLayoutStore.getState().openDialog(null);
  return (
    <Suspense fallback={null}>
      {dialog === "settings" ? <SettingsDialog onClose={close} /> : null}
      {dialog === "news" ? <NewsDialog onClose={close} /> : null}
      {dialog === "plugins" ? <PluginManagerDialog onClose={close} /> : null}
    </Suspense>
  );
}
