// The modal frame shared by the application's dialogs: a backdrop that closes
// on click, Escape to close, Tab kept inside the panel, and the panel fading
// and scaling in. A dialog opened over another (a confirmation over the
// settings) takes the keys alone.

import { useEffect, useRef, type ReactNode } from "react";

// Open modals, oldest first; only the last one answers the keys.
const openModals: object[] = [];

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [href], [tabindex]:not([tabindex="-1"])';

// Tab from the last control goes to the first, Shift+Tab from the first to the last.
function keepFocusInside(
  panel: HTMLElement | null,
  event: KeyboardEvent,
): void {
  if (!panel) return;
  const controls = [...panel.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el.tabIndex >= 0,
  );
  if (controls.length === 0) return;
  const first = controls[0];
  const last = controls[controls.length - 1];
  const inside = panel.contains(document.activeElement);
  if (event.shiftKey && (!inside || document.activeElement === first)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (!inside || document.activeElement === last)) {
    event.preventDefault();
    first.focus();
  }
}

export function Modal(props: {
  onClose: () => void;
  backdropOpacity: number;
  durationMs: number;
  labelledBy?: string;
  /** Width classes of the panel; a small dialog's by default. */
  panelClassName?: string;
  children: ReactNode;
}) {
  const { onClose } = props;
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const panelRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    // Registered once per opening, so a redraw never moves this dialog to the top.
    const me = {};
    openModals.push(me);
    const onKey = (event: KeyboardEvent) => {
      if (openModals[openModals.length - 1] !== me) return;
      if (event.key === "Tab") keepFocusInside(panelRef.current, event);
      if (event.key !== "Escape") return;
      event.stopPropagation();
      closeRef.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      openModals.splice(openModals.indexOf(me), 1);
    };
  }, []);
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center p-4"
      role="presentation"
    >
      <div
        className="dialog-backdrop"
        data-testid="dialog-backdrop"
        style={{
          background: `rgba(0, 0, 0, ${props.backdropOpacity})`,
          animationDuration: `${props.durationMs}ms`,
        }}
        onClick={onClose}
      />
      <div
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby={props.labelledBy}
        className={`dialog-panel relative ${props.panelClassName ?? "w-full max-w-sm"}`}
        style={{ animationDuration: `${props.durationMs}ms` }}
      >
        {props.children}
      </div>
    </div>
  );
}
