// One file in the RECENT, FAVORITES and SEARCH lists: its name, a star when it
// is a favourite (a click on the star removes it), and a line of context below.

import { useEffect, useRef } from "react";
import { translate } from "../i18n";
import type { FileEntry } from "../platform/types";
import { fileEntry, toggleFavourite } from "../tabs/fileActions";
import { StarIcon } from "./icons";
import { displayName } from "./treeModel";

export interface FileRowProps {
  entry: Pick<FileEntry, "file_path" | "file_name" | "is_dir">;
  favourite: boolean;
  active: boolean;
  /** The keyboard highlight of a filtered list. */
  highlighted?: boolean;
  /** Shown in small type under the name. */
  detail?: string;
  detailTitle?: string;
  /** The name as shown; the file name without ".md" or ".txt" by default. */
  label?: string;
  onOpen(): void;
  onHover?(): void;
}

export function FileRow(props: FileRowProps) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (props.active || props.highlighted)
      ref.current?.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  }, [props.active, props.highlighted]);
  const classes = [
    "sidebar-file",
    "sidebar-list-row",
    props.active ? "sidebar-file-active" : "",
    props.highlighted ? "sidebar-row-highlight" : "",
  ];
  return (
    <div
      ref={ref}
      role="option"
      aria-selected={props.highlighted ?? props.active}
      aria-current={props.active ? "page" : undefined}
      data-path={props.entry.file_path}
      tabIndex={0}
      className={classes.filter(Boolean).join(" ")}
      title={props.detailTitle}
      onClick={props.onOpen}
      onMouseEnter={props.onHover}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          props.onOpen();
        }
      }}
    >
      <div className="sidebar-list-name">
        <span className="sidebar-row-name">
          {props.label ?? displayName(props.entry)}
        </span>
        {props.favourite ? <FavouriteStar entry={props.entry} /> : null}
      </div>
      {props.detail ? (
        <div className="sidebar-list-detail">{props.detail}</div>
      ) : null}
    </div>
  );
}

/** The star after a favourite's name; a click on it ends the favourite. */
export function FavouriteStar(props: {
  entry: Pick<FileEntry, "file_path" | "file_name">;
  focusable?: boolean;
}) {
  return (
    <button
      type="button"
      className="icon-btn sidebar-row-star"
      tabIndex={props.focusable === false ? -1 : undefined}
      title={translate("TEXT_FAVORITE")}
      aria-label={translate("TEXT_FAVORITE")}
      onClick={(e) => {
        e.stopPropagation();
        toggleFavourite(
          fileEntry(props.entry.file_path, props.entry.file_name),
        );
      }}
    >
      <StarIcon filled size={12} />
    </button>
  );
}
