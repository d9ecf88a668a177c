// The few line icons the shell, the lock screen and the editor area draw.

import type { ReactNode, SVGProps } from "react";

const PATHS = {
  gear: "M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6Zm7.4-3a7.4 7.4 0 0 0-.1-1.2l2-1.6-2-3.4-2.4 1a7.5 7.5 0 0 0-2-1.2L14.5 3h-5l-.4 2.6a7.5 7.5 0 0 0-2 1.2l-2.4-1-2 3.4 2 1.6a7.4 7.4 0 0 0 0 2.4l-2 1.6 2 3.4 2.4-1a7.5 7.5 0 0 0 2 1.2l.4 2.6h5l.4-2.6a7.5 7.5 0 0 0 2-1.2l2.4 1 2-3.4-2-1.6c.1-.4.1-.8.1-1.2Z",
  book: "M4 5a2 2 0 0 1 2-2h13v16H6a2 2 0 0 0-2 2V5Zm0 16a2 2 0 0 1 2-2h13v2",
  star: "m12 3 2.8 5.7 6.2.9-4.5 4.4 1 6.2L12 17.3 6.5 20.2l1-6.2L3 9.6l6.2-.9L12 3Z",
  more: "M5 12h.01M12 12h.01M19 12h.01",
  lock: "M6 11h12v10H6V11Zm2 0V8a4 4 0 1 1 8 0v3",
  eye: "M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12Zm10 3a3 3 0 1 0 0-6 3 3 0 0 0 0 6Z",
  eyeOff:
    "M3 3l18 18M10.6 5.1A9.9 9.9 0 0 1 12 5c6.4 0 10 7 10 7a17 17 0 0 1-3.2 4M6.6 6.6C3.9 8.4 2 12 2 12s3.6 7 10 7c1.8 0 3.3-.5 4.6-1.2M9.9 9.9a3 3 0 0 0 4.2 4.2",
  warning: "M12 3 2 20h20L12 3Zm0 6v5m0 3h.01",
  close: "M6 6l12 12M18 6 6 18",
  sidebar: "M4 4h16v16H4V4Zm5 0v16",
  chevronUp: "m6 15 6-6 6 6",
  chevronDown: "m6 9 6 6 6-6",
} as const;

export type IconName = keyof typeof PATHS;

type LineSvgProps = {
  size: number;
  filled?: boolean;
  children: ReactNode;
} & SVGProps<SVGSVGElement>;

/** The frame of every line icon: a 24-unit square stroked, and filled on request, in the text colour. */
export function LineSvg({
  size,
  filled = false,
  strokeWidth,
  children,
  ...rest
}: LineSvgProps) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill={filled ? "currentColor" : "none"}
      stroke="currentColor"
      strokeWidth={strokeWidth}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      {...rest}
    >
      {children}
    </svg>
  );
}

export function Icon({
  name,
  filled,
  size = 16,
  ...rest
}: {
  name: IconName;
  filled?: boolean;
  size?: number;
} & SVGProps<SVGSVGElement>) {
  return (
    <LineSvg
      size={size}
      filled={filled}
      strokeWidth={name === "more" ? 3 : 1.8}
      {...rest}
    >
      <path d={PATHS[name]} />
    </LineSvg>
  );
}
