// The main layout: sidebar, tab bar, editor area and status bar, with the
// application's shortcuts and the app-wide events that need an open vault.

import { lazy, Suspense, useEffect } from "react";
import { translate, useLocaleVersion } from "../i18n";
import { isDesktop, listen } from "../platform/ipc";
import { useLayoutStore } from "../state/layout";
import { PluginLayer } from "../plugins/PluginLayer";
import { Backlinks } from "../switcher/Backlinks";
import { QuickSwitcherHost } from "../switcher/QuickSwitcher";
import { RawPanel } from "../switcher/RawPanel";
import { useDiskChanges } from "../tabs/diskChanges";
import { EditorArea } from "../tabs/EditorArea";
import { openFile } from "../tabs/openFile";
import { StatusBar } from "../tabs/StatusBar";
import { TabBar } from "../tabs/TabBar";
import { Icon } from "../ui/icons";
import { useAppServices } from "../ui/services";
import { Sidebar, drawnSidebarWidth } from "./Sidebar";
import { LayoutDialogs } from "./slots";

const FolderPickerHost = lazy(() => import("../dialogs/FolderPicker"));
const ImagePreviewHost = lazy(() => import("../editor/images/preview"));

const backlinks = (path: string) => (
  <Backlinks path={path} onOpenFile={openFile} />
);

function useLayoutEvents(): void {
  const { commands, events } = useAppServices();
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => void commands.runKey(event);
    document.addEventListener("keydown", onKey);
    const stopRawPanel = events.on("toggle-raw-panel", () =>
      useLayoutStore.getState().toggleRawPanel(),
    );
    const stops: Array<Promise<() => void>> = [];
    if (isDesktop) {
      // The window's menu items, as the back-end hands them on.
      for (const [event, id] of [
        ["open-settings", "settings"],
        ["close-tab", "close-tab"],
      ] as const)
        stops.push(listen(event, () => commands.run(id, { via: "menu" })));
    }
    return () => {
      document.removeEventListener("keydown", onKey);
      stopRawPanel();
      for (const stop of stops)
        void stop.then(
          (f) => f(),
          () => {},
        );
    };
  }, [commands, events]);
}

export function MainLayout() {
  useLocaleVersion();
  useLayoutEvents();
  useDiskChanges();
  const shown = useLayoutStore((s) => s.sidebarShown);
  const width = useLayoutStore((s) => s.sidebarWidth);
  const toggleSidebar = useLayoutStore((s) => s.toggleSidebar);
  return (
    <div className="app-layout">
      <Sidebar />
      <main
        className="main-area"
        data-testid="main-area"
        style={{ marginInlineStart: shown ? drawnSidebarWidth(width) : 0 }}
      >
        <div className="top-bar">
          {shown ? null : (
            <button
              type="button"
              className="tab-sidebar-toggle icon-btn"
              title={translate("APP_SHOW_SIDEBAR")}
              aria-label={translate("APP_SHOW_SIDEBAR")}
              onClick={() => toggleSidebar(true)}
            >
              <Icon name="sidebar" />
            </button>
          )}
          <TabBar />
        </div>
        <EditorArea belowNote={backlinks} />
        <StatusBar />
      </main>
      <RawPanel />
      <QuickSwitcherHost />
      <PluginLayer />
      <LayoutDialogs />
      <Suspense fallback={null}>
        <FolderPickerHost />
        <ImagePreviewHost />
      </Suspense>
    </div>
  );
}
