// The row of open files. It renders again only when a tab's path, name or
// unsaved mark changes, never while the user types.

import {
  DragDropContext,
  Draggable,
  Droppable,
  type DropResult,
} from "@hello-pangea/dnd";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { getCurrentVault, relativeToRoot } from "../bridge/vault";
import { useShallow } from "zustand/react/shallow";
import { translate } from "../i18n";
import { useAppStore } from "../state/store";
import { displayName } from "./fileKinds";

const SEP = "\u0000";

interface TabMenu {
  path: string;
  x: number;
  y: number;
}

function ContextMenu(props: { menu: TabMenu; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const { closeTab, closeOtherTabs, closeAllTabs } = useAppStore(
    useShallow((s) => ({
      closeTab: s.closeTab,
      closeOtherTabs: s.closeOtherTabs,
      closeAllTabs: s.closeAllTabs,
    })),
  );
  const { onClose } = props;
  useEffect(() => {
    ref.current?.querySelector<HTMLButtonElement>("button")?.focus();
    const outside = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) onClose();
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [onClose]);
  const items: Array<[string, () => void]> = [
    [translate("TAB_CLOSE") || "Close", () => closeTab(props.menu.path)],
    [
      translate("TAB_CLOSE_OTHERS") || "Close Others",
      () => closeOtherTabs(props.menu.path),
    ],
    [translate("TAB_CLOSE_ALL") || "Close All", () => closeAllTabs()],
  ];
  const onKeyDown = (e: React.KeyboardEvent) => {
    const buttons = [...(ref.current?.querySelectorAll("button") ?? [])];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    if (e.key === "Escape") onClose();
    else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const step = e.key === "ArrowDown" ? 1 : -1;
      buttons[(at + step + buttons.length) % buttons.length]?.focus();
    }
  };
  return (
    <div
      ref={ref}
      role="menu"
      className="popover-panel menu-popover"
      style={{
        position: "fixed",
        left: props.menu.x,
        top: props.menu.y,
        zIndex: 100,
      }}
      onKeyDown={onKeyDown}
    >
      {items.map(([label, run]) => (
        <button
          key={label}
          type="button"
          role="menuitem"
          className="menu-item"
          onClick={() => {
            run();
            onClose();
          }}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

/** Scrolls the bar just enough to show all of `tab`. */
function keepInView(bar: HTMLElement, tab: HTMLElement): void {
  const left = tab.offsetLeft - bar.offsetLeft;
  const right = left + tab.offsetWidth;
  if (left < bar.scrollLeft) bar.scrollLeft = left;
  else if (right > bar.scrollLeft + bar.clientWidth)
    bar.scrollLeft = right - bar.clientWidth;
}

/**
 * The folder that tells tabs of the same name apart: the file's folder inside the
 * vault, or the vault's own name for a file at its root.
 */
function folderOf(path: string): string {
  const vault = getCurrentVault().replace(/\/+$/, "");
  const inside = relativeToRoot(path, vault);
  const cut = inside.lastIndexOf("/");
  if (cut > 0) return inside.slice(0, cut);
  return vault.slice(vault.lastIndexOf("/") + 1);
}

export function TabBar() {
  const rows = useAppStore(
    useShallow((s) =>
      s.tabs.map(
        (t) => `${t.file_path}${SEP}${t.file_name}${SEP}${t.isDirty ? 1 : 0}`,
      ),
    ),
  );
  const activeTabPath = useAppStore((s) => s.activeTabPath);
  const { setActiveTab, closeTab, reorderTab } = useAppStore(
    useShallow((s) => ({
      setActiveTab: s.setActiveTab,
      closeTab: s.closeTab,
      reorderTab: s.reorderTab,
    })),
  );
  const [menu, setMenu] = useState<TabMenu | null>(null);
  const bar = useRef<HTMLDivElement | null>(null);
  // The active tab stays in sight however many are open.
  useLayoutEffect(() => {
    const active = bar.current?.querySelector<HTMLElement>(".tab-item-active");
    if (bar.current && active) keepInView(bar.current, active);
  }, [activeTabPath, rows.length]);
  if (rows.length === 0) return null;

  const names = rows.map((row) => row.split(SEP)[1]);
  const shared = new Set(names.filter((n, i) => names.indexOf(n) !== i));

  const onDragEnd = (result: DropResult) => {
    if (
      result.destination &&
      result.destination.index !== result.source.index
    ) {
      reorderTab(result.source.index, result.destination.index);
    }
  };

  return (
    <>
      <DragDropContext onDragEnd={onDragEnd}>
        <Droppable droppableId="tabs" direction="horizontal">
          {(drop) => (
            <div
              ref={(el) => {
                drop.innerRef(el);
                bar.current = el;
              }}
              {...drop.droppableProps}
              className="tab-bar"
              role="tablist"
              data-testid="tab-bar"
            >
              {rows.map((row, index) => {
                const [path, name, dirty] = row.split(SEP);
                const active = path === activeTabPath;
                return (
                  <Draggable key={path} draggableId={path} index={index}>
                    {(drag, snapshot) => (
                      <div
                        ref={drag.innerRef}
                        {...drag.draggableProps}
                        {...drag.dragHandleProps}
                        role="tab"
                        aria-selected={active}
                        title={relativeToRoot(path, getCurrentVault())}
                        className={`tab-item${active ? " tab-item-active" : ""}${snapshot.isDragging ? " tab-item-dragging" : ""}`}
                        onClick={() => setActiveTab(path)}
                        onKeyDown={(e) => {
                          if (e.key === "Enter") setActiveTab(path);
                          else if (e.key === "Delete") closeTab(path);
                        }}
                        onMouseDown={(e) => {
                          // Keeps the browser's middle-click scrolling from starting.
                          if (e.button === 1) e.preventDefault();
                        }}
                        onAuxClick={(e) => {
                          if (e.button === 1) closeTab(path);
                        }}
                        onContextMenu={(e) => {
                          e.preventDefault();
                          setMenu({ path, x: e.clientX, y: e.clientY });
                        }}
                      >
                        {dirty === "1" ? (
                          <span
                            className="tab-item-dirty"
                            aria-label="unsaved"
                          />
                        ) : null}
                        <span className="tab-item-label">
                          {displayName(name)}
                        </span>
                        {shared.has(name) ? (
                          <span className="tab-item-folder">
                            {folderOf(path)}
                          </span>
                        ) : null}
                        <button
                          type="button"
                          className="tab-item-close"
                          title={translate("TAB_CLOSE")}
                          aria-label={`${translate("TAB_CLOSE")} ${displayName(name)}`}
                          onClick={(e) => {
                            e.stopPropagation();
                            closeTab(path);
                          }}
                        >
                          ×
                        </button>
                      </div>
                    )}
                  </Draggable>
                );
              })}
              {drop.placeholder}
            </div>
          )}
        </Droppable>
      </DragDropContext>
      {menu ? <ContextMenu menu={menu} onClose={() => setMenu(null)} /> : null}
    </>
  );
}
