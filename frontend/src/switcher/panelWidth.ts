// The width of a side panel (the raw-Markdown panel and the plug-ins'
// panels) in viewport-width units, dragged by a handle on its inner edge and
// kept in local storage.

import { useCallback, useEffect, useRef, useState } from "react";
import { localStore, type LocalKey } from "../platform/storage";

export const MIN_WIDTH_VW = 20;
export const MAX_WIDTH_VW = 80;

export type PanelSide = "left" | "right";

/** The stored width when it is a finite number, else the initial one. */
export function storedWidth(key: LocalKey, initial: number): number {
  const text = localStore.get(key);
  const value = text === null || text.trim() === "" ? NaN : Number(text);
  return Number.isFinite(value) ? value : initial;
}

/** The width for a pointer at `x`: its distance from the panel's own window edge, in per cent of the window. */
export function widthAt(
  x: number,
  windowWidth: number,
  side: PanelSide,
): number {
  const distance = side === "right" ? windowWidth - x : x;
  const percent = (distance / windowWidth) * 100;
  return Math.min(MAX_WIDTH_VW, Math.max(MIN_WIDTH_VW, percent));
}

export interface ResizableWidth {
  width: number;
  /** Handlers for the handle element. */
  handle: {
    onPointerDown(event: React.PointerEvent<HTMLElement>): void;
    onPointerMove(event: React.PointerEvent<HTMLElement>): void;
    onPointerUp(event: React.PointerEvent<HTMLElement>): void;
    onPointerCancel(event: React.PointerEvent<HTMLElement>): void;
  };
  /** Moves the width by `step` units (the handle's arrow keys). */
  nudge(step: number): void;
}

export function useResizableWidth(
  key: LocalKey,
  side: PanelSide,
  initial: number,
): ResizableWidth {
  const [width, setWidth] = useState(() => storedWidth(key, initial));
  const dragging = useRef(false);
  const current = useRef(width);

  useEffect(() => {
    current.current = width;
    // Dragging stores once, on release; any other change is stored at once.
    if (!dragging.current) localStore.set(key, String(width));
  }, [key, width]);

  const onPointerDown = useCallback(
    (event: React.PointerEvent<HTMLElement>) => {
      event.preventDefault();
      dragging.current = true;
      event.currentTarget.setPointerCapture(event.pointerId);
    },
    [],
  );
  const onPointerMove = useCallback(
    (event: React.PointerEvent<HTMLElement>) => {
      if (dragging.current)
        setWidth(widthAt(event.clientX, window.innerWidth, side));
    },
    [side],
  );
  const end = useCallback(() => {
    if (!dragging.current) return;
    dragging.current = false;
    localStore.set(key, String(current.current));
  }, [key]);
  const nudge = useCallback(
    (step: number) =>
      setWidth((w) => Math.min(MAX_WIDTH_VW, Math.max(MIN_WIDTH_VW, w + step))),
    [],
  );
  return {
    width,
    handle: {
      onPointerDown,
      onPointerMove,
      onPointerUp: end,
      onPointerCancel: end,
    },
    nudge,
  };
}
