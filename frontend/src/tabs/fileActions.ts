// Actions on the active file shared by the editor header and the commands.

import { updateRecent } from "../bridge/util";
import { translate } from "../i18n";
import { isDesktop } from "../platform/ipc";
import { opener } from "../platform/plugins";
import { showInfo } from "../ui/toasts";
import { useAppStore } from "../state/store";
import type { Entry } from "../state/types";

export function fileEntry(path: string, name: string): Entry {
  return {
    file_path: path,
    file_name: name,
    file_text: "",
    is_dir: false,
    is_file: true,
  };
}

export function toggleFavourite(entry: Entry): void {
  const store = useAppStore.getState();
  store.setFavourites((list) =>
    updateRecent(list, entry, !store.isFavourite(entry)),
  );
}

/** Shows the file in the system file manager; a database vault has no file to show. */
export function showFileLocation(path: string): void {
  if (!isDesktop) return;
  if (useAppStore.getState().storageBackend !== "filesystem") {
    showInfo(translate("APP_SHOW_FILE_LOCATION_DB"));
    return;
  }
  opener.revealItemInDir(path).catch((err) => {
    console.error("reveal failed:", err);
  });
}
