// The modal frame shared by the application's small dialogs: a backdrop that
// closes on click, Escape to close, and the panel fading and scaling in.

import { useEffect, type ReactNode } from "react";

export function Modal(props: {
  onClose: () => void;
  backdropOpacity: number;
  durationMs: number;
  labelledBy?: string;
  children: ReactNode;
}) {
  const { onClose } = props;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.stopPropagation();
        onClose();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onClose]);
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center p-4" role="presentation">
      <div
        className="dialog-backdrop"
        data-testid="dialog-backdrop"
        style={{ background: `rgba(0, 0, 0, ${props.backdropOpacity})`, animationDuration: `${props.durationMs}ms` }}
        onClick={onClose}
      />
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={props.labelledBy}
        className="dialog-panel relative w-full max-w-sm"
        style={{ animationDuration: `${props.durationMs}ms` }}
      >
        {props.children}
      </div>
    </div>
  );
}
