// The few line icons of the sidebar and the switcher, drawn in the current
// text colour so that every theme colours them.

import type { ReactNode } from "react";
import { LineSvg } from "../ui/icons";

function Icon({
  size = 14,
  children,
  filled = false,
}: {
  size?: number;
  children: ReactNode;
  filled?: boolean;
}) {
  return (
    <LineSvg size={size} filled={filled} strokeWidth={2}>
      {children}
    </LineSvg>
  );
}

export const ChevronIcon = ({ open }: { open: boolean }) => (
  <Icon size={12}>
    {open ? <path d="m6 9 6 6 6-6" /> : <path d="m9 6 6 6-6 6" />}
  </Icon>
);

export const StarIcon = ({
  filled = false,
  size,
}: {
  filled?: boolean;
  size?: number;
}) => (
  <Icon filled={filled} size={size}>
    <path d="m12 3 2.8 5.7 6.2.9-4.5 4.4 1 6.2-5.5-2.9-5.5 2.9 1-6.2L3 9.6l6.2-.9z" />
  </Icon>
);

export const SearchIcon = () => (
  <Icon>
    <circle cx="11" cy="11" r="7" />
    <path d="m20 20-3.5-3.5" />
  </Icon>
);

export const CollapseIcon = () => (
  <Icon>
    <rect x="3" y="4" width="18" height="16" rx="2" />
    <path d="M9 4v16M16 10l-2 2 2 2" />
  </Icon>
);

export const MoreIcon = () => (
  <Icon>
    <circle cx="5" cy="12" r="1" />
    <circle cx="12" cy="12" r="1" />
    <circle cx="19" cy="12" r="1" />
  </Icon>
);

export const PlusIcon = () => (
  <Icon>
    <path d="M12 5v14M5 12h14" />
  </Icon>
);

export const FileIcon = () => (
  <Icon>
    <path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z" />
    <path d="M14 3v5h5" />
  </Icon>
);

export const FolderIcon = () => (
  <Icon>
    <path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />
  </Icon>
);

export const CommandIcon = () => (
  <Icon>
    <path d="m5 8 4 4-4 4M12 16h7" />
  </Icon>
);

export const PlugIcon = () => (
  <Icon>
    <path d="M9 3v5M15 3v5M6 8h12v3a6 6 0 0 1-12 0zM12 17v4" />
  </Icon>
);

export const LinkIcon = () => (
  <Icon size={12}>
    <path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1" />
    <path d="M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1" />
  </Icon>
);

export const TrashIcon = () => (
  <Icon size={12}>
    <path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3" />
  </Icon>
);
