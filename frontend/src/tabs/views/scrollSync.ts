// Keeps the editor area and the raw-Markdown panel scrolled alike: each pane
// reports its position (0 to 1) once per frame and follows the other's.

import { useEffect, type RefObject } from "react";

export const EDITOR_SCROLL_EVENT = "editor-panel-scroll";
export const RAW_PANEL_SCROLL_EVENT = "raw-panel-scroll";

export function useScrollSync(
  ref: RefObject<HTMLElement | null>,
  report: string,
  follow: string,
): void {
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    let frame = 0;
    let applying = false;
    const onScroll = () => {
      if (applying) {
        applying = false;
        return;
      }
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        const range = el.scrollHeight - el.clientHeight;
        if (range > 0)
          window.dispatchEvent(
            new CustomEvent(report, {
              detail: { ratio: el.scrollTop / range },
            }),
          );
      });
    };
    const onFollow = (event: Event) => {
      const ratio = (event as CustomEvent<{ ratio?: number }>).detail?.ratio;
      if (typeof ratio !== "number") return;
      applying = true;
      el.scrollTop = ratio * (el.scrollHeight - el.clientHeight);
    };
    el.addEventListener("scroll", onScroll);
    window.addEventListener(follow, onFollow);
    return () => {
      if (frame) cancelAnimationFrame(frame);
      el.removeEventListener("scroll", onScroll);
      window.removeEventListener(follow, onFollow);
    };
  }, [ref, report, follow]);
}
