// The sidebar's frame: its body, the footer and the handle that resizes it.

import { useRef } from "react";
import { exportEntry } from "../archive/exportZip";
import { useImportSlot } from "../archive/ImportProgress";
import { docsUrl } from "../bridge/util";
import { getLocale, translate } from "../i18n";
import { askFeedback, openExternal } from "../news/feedback";
import { SIDEBAR_MIN_WIDTH, useLayoutStore } from "../state/layout";
import { Sidebar as SidebarContent } from "../sidebar/Sidebar";
import { openFile } from "../tabs/openFile";
import { Icon } from "../ui/icons";

function ResizeHandle() {
  const start = useRef<{ x: number; width: number } | null>(null);
  const onPointerDown = (e: React.PointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    start.current = {
      x: e.clientX,
      width: useLayoutStore.getState().sidebarWidth,
    };
    e.currentTarget.setPointerCapture(e.pointerId);
    document.body.style.cursor = "col-resize";
    document.body.style.userSelect = "none";
    document.body.classList.add("sidebar-resizing");
  };
  const onPointerMove = (e: React.PointerEvent) => {
    // Laid out right to left, the sidebar sits at the right edge and grows leftwards.
    const step = document.documentElement.dir === "rtl" ? -1 : 1;
    if (start.current)
      useLayoutStore
        .getState()
        .setSidebarWidth(
          start.current.width + step * (e.clientX - start.current.x),
        );
  };
  const end = () => {
    if (!start.current) return;
    start.current = null;
    document.body.style.cursor = "";
    document.body.style.userSelect = "";
    document.body.classList.remove("sidebar-resizing");
  };
  return (
    <div
      className="sidebar-resize-handle"
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize sidebar"
      tabIndex={0}
      onKeyDown={(e) => {
        const step =
          e.key === "ArrowLeft" ? -16 : e.key === "ArrowRight" ? 16 : 0;
        if (step)
          useLayoutStore
            .getState()
            .setSidebarWidth(useLayoutStore.getState().sidebarWidth + step);
      }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={end}
      onPointerCancel={end}
      data-testid="sidebar-resize"
    />
  );
}

/** What a narrow window keeps for the note beside the sidebar, as far as the sidebar's least width allows. */
const NOTE_LEAST_WIDTH = 280;

/**
 * The width the sidebar takes on screen: its own, but in a narrow window no
 * more than leaves the note its least width (never under the sidebar's own
 * least width), so the note keeps the larger part.
 */
export const drawnSidebarWidth = (width: number): string =>
  `min(${width}px, max(${SIDEBAR_MIN_WIDTH}px, 100vw - ${NOTE_LEAST_WIDTH}px))`;

export function Sidebar() {
  const importSlot = useImportSlot();
  const width = useLayoutStore((s) => s.sidebarWidth);
  const shown = useLayoutStore((s) => s.sidebarShown);
  const openDialog = useLayoutStore((s) => s.openDialog);
  return (
    <aside
      className={`sidebar${shown ? "" : " sidebar-collapsed"}`}
      style={{ width: drawnSidebarWidth(width) }}
      data-testid="sidebar"
      aria-hidden={!shown}
      inert={!shown}
    >
      <SidebarContent
        onOpenFile={openFile}
        onExport={exportEntry}
        importZip={importSlot}
      />
      <div className="sidebar-footer">
        <button
          type="button"
          className="sidebar-footer-item icon-btn"
          title={translate("APP_MAIN_SETTINGS")}
          aria-label={translate("APP_MAIN_SETTINGS")}
          onClick={() => openDialog("settings")}
        >
          <Icon name="gear" />
        </button>
        <button
          type="button"
          className="sidebar-footer-item"
          onClick={() => openDialog("news")}
        >
          {translate("APP_MAIN_WHATS_NEW")}
        </button>
        <button
          type="button"
          className="sidebar-footer-item"
          onClick={() => void askFeedback()}
        >
          {translate("APP_MAIN_FEEDBACK")}
        </button>
        <a
          className="sidebar-footer-item icon-btn"
          href={docsUrl(getLocale() || "en-US")}
          target="_blank"
          rel="noreferrer"
          title={translate("APP_MAIN_USER_GUIDE")}
          aria-label={translate("APP_MAIN_USER_GUIDE")}
          onClick={(e) => {
            e.preventDefault();
            openExternal(docsUrl(getLocale() || "en-US"));
          }}
        >
          <Icon name="book" />
        </a>
      </div>
      <ResizeHandle />
    </aside>
  );
}
