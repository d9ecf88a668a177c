// Keeps the editor area and the raw-Markdown panel scrolled alike: each pane
// reports its position (0 to 1) once per frame and follows the other's.

import { useEffect, type RefObject } from "react";
import { sendAppEvent } from "../../platform/appEvents";
import { useAppServices } from "../../ui/services";

type ScrollEvent = "editor-panel-scroll" | "raw-panel-scroll";

export function useScrollSync(
  ref: RefObject<HTMLElement | null>,
  report: ScrollEvent,
  follow: ScrollEvent,
): void {
  const { events } = useAppServices();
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
        if (range > 0) sendAppEvent(report, { ratio: el.scrollTop / range });
      });
    };
    el.addEventListener("scroll", onScroll);
    const stopFollowing = events.on(follow, ({ ratio }) => {
      applying = true;
      el.scrollTop = ratio * (el.scrollHeight - el.clientHeight);
    });
    return () => {
      if (frame) cancelAnimationFrame(frame);
      el.removeEventListener("scroll", onScroll);
      stopFollowing();
    };
  }, [ref, report, follow, events]);
}
