// Notifications in the lower right corner, offered to every screen. The look
// follows the active theme: dark toasts over a dark theme, light over a light.

import type { ReactNode } from "react";
import { ToastContainer, toast, type Id } from "react-toastify";
import { useAppStore } from "../state/store";
import { isDarkTheme } from "../themes/registry";

export function showInfo(text: ReactNode): Id {
  return toast.info(text);
}

export function showSuccess(text: ReactNode, onClick?: () => void): Id {
  return toast.success(
    text,
    onClick ? { onClick, style: { cursor: "pointer" } } : undefined,
  );
}

export function showError(
  text: string,
  onClick?: (message: string) => void,
): Id {
  return toast.error(
    text,
    onClick
      ? { onClick: () => onClick(text), style: { cursor: "pointer" } }
      : undefined,
  );
}

/**
 * A warning that stays until dismissed; a second one with the same id is not
 * shown. A question that must be answered has no close button of its own.
 */
export function showSticky(
  id: string,
  content: ReactNode,
  options: { question?: boolean } = {},
): void {
  if (toast.isActive(id)) return;
  toast.warning(content, {
    toastId: id,
    autoClose: false,
    closeOnClick: false,
    ...(options.question ? { closeButton: false } : {}),
  });
}

export function dismissToast(id: Id): void {
  toast.dismiss(id);
}

export function ToastHost() {
  const theme = useAppStore((s) => s.theme);
  return (
    <ToastContainer
      position="bottom-right"
      theme={isDarkTheme(theme) ? "dark" : "light"}
      newestOnTop
    />
  );
}
