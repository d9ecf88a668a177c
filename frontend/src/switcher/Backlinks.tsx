// The notes that link to the open one, listed under it. Computed afresh for
// every file shown; the answer for a file the user has already left is dropped.

import { useEffect, useState } from "react";
import { vaultFilePath } from "../bridge/vault";
import { commands, isDesktop } from "../platform/ipc";
import type { FileEntry } from "../platform/types";
import { ChevronIcon, LinkIcon } from "../sidebar/icons";
import { countText } from "../i18n";
import { textOr } from "../ui/texts";
import { backlinksAmong, linkName } from "./backlinks";
import { createLatest } from "../ui/latest";
import "./switcher.css";

export interface BacklinksState {
  entries: FileEntry[];
  loading: boolean;
}

export function useBacklinks(path: string | null): BacklinksState {
  const [state, setState] = useState<BacklinksState>({
    entries: [],
    loading: false,
  });
  const [latest] = useState(createLatest);
  useEffect(() => {
    const current = latest.next();
    const name = path ? linkName(path) : "";
    if (!path || name === "" || !isDesktop) {
      setState({ entries: [], loading: false });
      return;
    }
    setState((s) => ({ entries: s.entries, loading: true }));
    commands.findFiles(vaultFilePath(""), name.toLowerCase()).then(
      (listing) => {
        if (current())
          setState({
            entries: backlinksAmong(listing.files, path, name),
            loading: false,
          });
      },
      (err: unknown) => {
        console.error("find_files failed:", err);
        if (current()) setState({ entries: [], loading: false });
      },
    );
  }, [latest, path]);
  return state;
}

export function Backlinks(props: {
  path: string;
  onOpenFile(entry: FileEntry): void;
}) {
  const { entries, loading } = useBacklinks(props.path);
  const [expanded, setExpanded] = useState(true);
  if (entries.length === 0 && !loading) return null;
  return (
    <section
      className="backlinks"
      aria-label={textOr("TEXT_BACKLINKS", "Backlinks")}
    >
      <button
        type="button"
        className="backlinks-toggle"
        aria-expanded={expanded}
        onClick={() => setExpanded((e) => !e)}
      >
        <ChevronIcon open={expanded} />
        <LinkIcon />
        <span>{countText("BACKLINKS", entries.length)}</span>
      </button>
      {expanded ? (
        <>
          {loading ? (
            <div className="backlinks-loading">
              {textOr("TEXT_LOADING", "Loading...")}
            </div>
          ) : null}
          <ul className="backlinks-list">
            {entries.map((entry) => (
              <li key={entry.file_path}>
                <button
                  type="button"
                  className="backlinks-item"
                  onClick={() => props.onOpenFile(entry)}
                >
                  {entry.file_name}
                </button>
              </li>
            ))}
          </ul>
        </>
      ) : null}
    </section>
  );
}
