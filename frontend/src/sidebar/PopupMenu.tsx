// A menu that opens below its button, right-aligned with it, and stays inside
// the window: drawn over everything in a portal, placed again on every resize
// and scroll, closed by Escape or a press outside. Arrow keys move between
// its items.

import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";

const GAP = 4;
const MARGIN = 8;

interface Box {
  top: number;
  bottom: number;
  right: number;
}

/** Below the anchor and right-aligned with it; above it when it would run past the bottom edge. */
export function placeMenu(
  anchor: Box,
  size: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  const clamp = (value: number, low: number, high: number) =>
    Math.max(low, Math.min(value, high));
  const left = clamp(
    anchor.right - size.width,
    MARGIN,
    view.width - MARGIN - size.width,
  );
  let top = anchor.bottom + GAP;
  if (top + size.height > view.height - MARGIN)
    top = anchor.top - GAP - size.height;
  return { left, top: clamp(top, MARGIN, view.height - MARGIN - size.height) };
}

const focusables = (menu: HTMLElement) =>
  Array.from(
    menu.querySelectorAll<HTMLElement>(
      '[role="menuitem"]:not([disabled]), input',
    ),
  );

export function PopupMenu(props: {
  anchor: HTMLElement;
  onClose: () => void;
  label?: string;
  /** What takes the focus back when Escape closes the menu; the anchor by default. */
  returnFocus?: HTMLElement | null;
  children: ReactNode;
}) {
  const { anchor, onClose } = props;
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(
    null,
  );

  const reposition = useCallback(() => {
    const menu = ref.current;
    if (!menu) return;
    const size = { width: menu.offsetWidth, height: menu.offsetHeight };
    const next = placeMenu(anchor.getBoundingClientRect(), size, {
      width: window.innerWidth,
      height: window.innerHeight,
    });
    setPlace((old) =>
      old && old.left === next.left && old.top === next.top ? old : next,
    );
  }, [anchor]);

  useLayoutEffect(reposition);

  useEffect(() => {
    const onPress = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!ref.current?.contains(target) && !anchor.contains(target)) onClose();
    };
    window.addEventListener("resize", reposition);
    window.addEventListener("scroll", reposition, true);
    document.addEventListener("pointerdown", onPress, true);
    return () => {
      window.removeEventListener("resize", reposition);
      window.removeEventListener("scroll", reposition, true);
      document.removeEventListener("pointerdown", onPress, true);
    };
  }, [anchor, onClose, reposition]);

  // The first item takes the focus once the menu is placed (a hidden element
  // cannot take it); the name field focuses itself.
  const focused = useRef(false);
  useEffect(() => {
    const menu = ref.current;
    if (!place || !menu || focused.current) return;
    focused.current = true;
    if (!menu.contains(document.activeElement)) focusables(menu)[0]?.focus();
  }, [place]);

  const onKeyDown = (event: React.KeyboardEvent) => {
    const menu = ref.current;
    if (!menu) return;
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onClose();
      (props.returnFocus ?? anchor).focus();
      return;
    }
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    if ((event.target as HTMLElement).tagName === "INPUT") return;
    event.preventDefault();
    const items = focusables(menu);
    const at = items.indexOf(document.activeElement as HTMLElement);
    const step = event.key === "ArrowDown" ? 1 : -1;
    items[(at + step + items.length) % items.length]?.focus();
  };

  return createPortal(
    <div
      ref={ref}
      role="menu"
      aria-label={props.label}
      className="popover-panel sidebar-menu"
      style={{
        position: "fixed",
        left: place?.left ?? 0,
        top: place?.top ?? 0,
        visibility: place ? "visible" : "hidden",
      }}
      onKeyDown={onKeyDown}
      onClick={(e) => e.stopPropagation()}
    >
      {props.children}
    </div>,
    document.body,
  );
}

export function MenuItem(props: {
  onSelect: () => void;
  danger?: boolean;
  disabled?: boolean;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      disabled={props.disabled}
      className={`menu-item sidebar-menu-item${props.danger ? " sidebar-menu-danger" : ""}`}
      onClick={props.onSelect}
    >
      {props.children}
    </button>
  );
}

export const MenuSeparator = () => (
  <div role="separator" className="sidebar-menu-separator" />
);

/** The name field that takes a menu's place for a new file or folder. */
export function NameField(props: {
  placeholder: string;
  confirmLabel: string;
  onSubmit: (name: string) => void;
}) {
  const [name, setName] = useState("");
  const submit = () => {
    if (name.trim() !== "") props.onSubmit(name);
  };
  return (
    <div className="sidebar-name-field">
      <input
        className="input-dark"
        autoFocus
        value={name}
        placeholder={props.placeholder}
        aria-label={props.placeholder}
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => {
          // Escape goes on to the menu, which closes.
          if (e.key === "Enter") {
            e.preventDefault();
            submit();
          }
        }}
      />
      <button
        type="button"
        className="btn btn-primary"
        disabled={name.trim() === ""}
        onClick={submit}
      >
        {props.confirmLabel}
      </button>
    </div>
  );
}
