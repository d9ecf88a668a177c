// Moving tree entries by drag and drop: a row (with the selection it belongs
// to) dropped onto a folder, or onto the tree's empty space for the vault root.

import { useRef, useState } from "react";
import type { FileEntry } from "../platform/types";
import { isInSubtree } from "../tabs/paths";
import { moveEntries, type OpsContext } from "./fileOps";
import type { Selection } from "./selection";
import type { DropHandlers } from "./TreeRow";

export interface TreeDrag {
  /** The folder a drop would go into now, for its highlight. */
  target: string | null;
  start(entry: FileEntry, event: React.DragEvent): void;
  end(): void;
  /** Handlers that make `folder` take drops. */
  into(folder: string): DropHandlers;
  /** The pointer left the tree. */
  leave(): void;
}

export function useTreeDrag(ctx: OpsContext, selection: Selection): TreeDrag {
  const [target, setTarget] = useState<string | null>(null);
  const dragged = useRef<FileEntry[]>([]);

  const canDropInto = (folder: string) =>
    dragged.current.length > 0 &&
    !dragged.current.some((e) => e.is_dir && isInSubtree(folder, e.file_path));

  const dropInto = async (folder: string) => {
    const entries = dragged.current;
    dragged.current = [];
    setTarget(null);
    if (entries.length === 0) return;
    selection.clear();
    await moveEntries(ctx, entries, folder);
  };

  return {
    target,
    start(entry, event) {
      dragged.current = selection.with(entry);
      event.dataTransfer.effectAllowed = "move";
      event.dataTransfer.setData("text/plain", entry.file_path);
    },
    end() {
      dragged.current = [];
      setTarget(null);
    },
    into: (folder) => ({
      onDragOver(event) {
        if (!canDropInto(folder)) return;
        event.preventDefault();
        event.stopPropagation();
        event.dataTransfer.dropEffect = "move";
        setTarget(folder);
      },
      onDrop(event) {
        if (!canDropInto(folder)) return;
        event.preventDefault();
        event.stopPropagation();
        void dropInto(folder);
      },
    }),
    leave: () => setTarget(null),
  };
}
