// The main layout: sidebar, tab bar, editor area and status bar, with the
// application's shortcuts and the app-wide events that need an open vault.

import { lazy, Suspense, useEffect } from "react";
import { translate, useLocaleVersion } from "../i18n";
import { isDesktop, listen } from "../platform/ipc";
import { useLayoutStore } from "../state/layout";
import { useAppStore } from "../state/store";
import { PluginLayer } from "../plugins/PluginLayer";
import { Backlinks } from "../switcher/Backlinks";
import { QuickSwitcherHost } from "../switcher/QuickSwitcher";
import { RawPanel } from "../switcher/RawPanel";
import { useDiskChanges } from "../tabs/diskChanges";
import { EditorArea } from "../tabs/EditorArea";
import { RAW_PANEL_EVENT } from "../tabs/fileActions";
import { openFile } from "../tabs/openFile";
import { StatusBar } from "../tabs/StatusBar";
import { TabBar } from "../tabs/TabBar";
import { runShortcut } from "./actions";
import { Icon } from "../ui/icons";
import { matchShortcut } from "../ui/shortcuts";
import { Sidebar } from "./Sidebar";
import { LayoutDialogs } from "./slots";

const FolderPickerHost = lazy(() => import("../dialogs/FolderPicker"));
const ImagePreviewHost = lazy(() => import("../editor/images/preview"));

const backlinks = (path: string) => (
  <Backlinks path={path} onOpenFile={openFile} />
);

function useLayoutEvents(): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const match = matchShortcut(event);
      if (match && runShortcut(match, event)) event.preventDefault();
    };
    const onRawPanel = () => useLayoutStore.getState().toggleRawPanel();
    document.addEventListener("keydown", onKey);
    window.addEventListener(RAW_PANEL_EVENT, onRawPanel);
    const stops: Array<Promise<() => void>> = [];
    if (isDesktop) {
      stops.push(
        listen("open-settings", () =>
          useLayoutStore.getState().openDialog("settings"),
        ),
      );
      stops.push(
        listen("close-tab", () => {
          const { activeTabPath, closeTab } = useAppStore.getState();
          if (activeTabPath) closeTab(activeTabPath);
        }),
      );
    }
    return () => {
      document.removeEventListener("keydown", onKey);
      window.removeEventListener(RAW_PANEL_EVENT, onRawPanel);
      for (const stop of stops)
        void stop.then(
          (f) => f(),
          () => {},
        );
    };
  }, []);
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
        style={{ marginInlineStart: shown ? width : 0 }}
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
