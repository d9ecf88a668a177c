// The root of the interface: start-up, then the main layout with the sidebar,
// the tab bar, the editor area and the status bar, and the dialog hosts.

import { lazy, Suspense, useEffect, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import { clearFlushHook, readFileCached, setFlushHook } from "../bridge/commands";
import { readSampleNote } from "../bridge/web";
import { loadLocale, translate, useLocaleVersion } from "../i18n";
import { isDesktop } from "../platform/ipc";
import { useLayoutStore } from "../state/layout";
import { useAppStore } from "../state/store";
import { Sidebar } from "../sidebar/Sidebar";
import { flushAllSaves, saveQueue } from "../tabs/saves";
import { runStartup } from "./startup";

const ConfirmDialogHost = lazy(() => import("../dialogs/confirm"));
const FolderPickerHost = lazy(() => import("../dialogs/FolderPicker"));

function SidebarColumn() {
  const openTab = useAppStore((s) => s.openTab);
  const { shown, width } = useLayoutStore(useShallow((s) => ({ shown: s.sidebarShown, width: s.sidebarWidth })));
  return (
    <aside className={`sidebar${shown ? "" : " sidebar-collapsed"}`} style={{ width }} data-testid="sidebar">
      <Sidebar onOpenFile={openTab} />
    </aside>
  );
}

function ShowSidebarButton() {
  const { shown, toggleSidebar } = useLayoutStore(useShallow((s) => ({ shown: s.sidebarShown, toggleSidebar: s.toggleSidebar })));
  if (shown) return null;
  return (
    <button type="button" className="tab-sidebar-toggle" title={translate("APP_SHOW_SIDEBAR")} onClick={() => toggleSidebar(true)}>
      »
    </button>
  );
}

function TabBar() {
  const tabs = useAppStore((s) => s.tabs);
  const activeTabPath = useAppStore((s) => s.activeTabPath);
  const { setActiveTab, closeTab } = useAppStore(useShallow((s) => ({ setActiveTab: s.setActiveTab, closeTab: s.closeTab })));
  return (
    <div className="tab-bar" role="tablist">
      <ShowSidebarButton />
      {tabs.map(({ file_path: path, file_name: name, isDirty: dirty }) => (
        <div
          key={path}
          role="tab"
          aria-selected={path === activeTabPath}
          className={`tab-item${path === activeTabPath ? " tab-item-active" : ""}`}
          onClick={() => setActiveTab(path)}
        >
          <span className="tab-item-label">{name}</span>
          {dirty ? <span className="tab-item-dirty" /> : null}
          <button
            type="button"
            className="tab-item-close"
            title={translate("TAB_CLOSE")}
            onClick={(e) => {
              e.stopPropagation();
              closeTab(path);
            }}
          >
            ×
          </button>
        </div>
      ))}
    </div>
  );
}

async function loadText(path: string): Promise<string> {
  return isDesktop ? readFileCached(path) : readSampleNote(path);
}

function EditorArea() {
  const activeTabPath = useAppStore((s) => s.activeTabPath);
  const tab = useAppStore((s) => (s.activeTabPath ? s.tabsById[s.activeTabPath] : undefined));
  const updateTabContent = useAppStore((s) => s.updateTabContent);
  const [failed, setFailed] = useState<string | null>(null);

  useEffect(() => {
    if (!activeTabPath || tab?.content != null) return;
    setFailed(null);
    loadText(activeTabPath).then(
      (text) => updateTabContent(activeTabPath, text),
      (err) => setFailed(String(err)),
    );
  }, [activeTabPath, tab?.content, updateTabContent]);

  useEffect(() => {
    setFlushHook(flushAllSaves);
    return () => clearFlushHook();
  }, []);

  return (
    <section className="editor-area" data-testid="editor-area">
      {!tab ? null : failed ? (
        <div className="p-8 dialog-error">{failed}</div>
      ) : (
        <textarea
          className="plain-editor editor"
          aria-label={tab.file_name}
          value={tab.content ?? ""}
          // A tab whose text has not arrived yet must not be edited (and saved) as empty.
          readOnly={tab.content == null}
          onChange={(e) => {
            updateTabContent(tab.file_path, e.target.value);
            saveQueue.schedule(tab.file_path, e.target.value);
          }}
        />
      )}
    </section>
  );
}

function StatusBar() {
  const saveStatus = useAppStore((s) => s.saveStatus);
  return (
    <footer className="status-bar">
      <div className="status-bar-section">
        <span className="status-bar-item">{isDesktop ? translate("STATUS_FILESYSTEM") : "web"}</span>
      </div>
      <div className="status-bar-section">
        {saveStatus === "saving" ? <span className="status-bar-item">{translate("STATUS_SAVING")}</span> : null}
        {saveStatus === "saved" ? <span className="status-bar-item">{translate("STATUS_SAVED")}</span> : null}
      </div>
    </footer>
  );
}

export function MainLayout() {
  useLocaleVersion();
  return (
    <div className="app-layout">
      <SidebarColumn />
      <main className="main-area" data-testid="main-area">
        <TabBar />
        <EditorArea />
        <StatusBar />
      </main>
      <Suspense fallback={null}>
        <ConfirmDialogHost />
        <FolderPickerHost />
      </Suspense>
    </div>
  );
}

// Start-up runs once per page, even when React mounts the root twice.
let startup: ReturnType<typeof runStartup> | null = null;

export default function App() {
  const [ready, setReady] = useState(false);
  const lang = useAppStore((s) => s.lang);
  const isLocked = useAppStore((s) => s.isLocked);

  useEffect(() => {
    document.getElementById("boot-splash")?.remove();
    startup ??= runStartup();
    startup.then(
      () => setReady(true),
      (err) => console.error("App init failed:", err),
    );
  }, []);

  useEffect(() => {
    if (lang) loadLocale(lang).catch((err) => console.error("[i18n] loading locale failed:", err));
  }, [lang]);

  return ready && !isLocked ? <MainLayout /> : null;
}
