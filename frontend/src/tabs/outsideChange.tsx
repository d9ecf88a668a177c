// The question shown when a note changed on disk while some of the tab's text
// is not saved yet: take the disk's text, or keep the tab's.

import { translate } from "../i18n";
import { dismissToast, showSticky } from "../ui/toasts";
import { useAppStore } from "../state/store";
import { baseName } from "./paths";
import { takeDiskText } from "./loading";

export function askAboutDiskText(
  path: string,
  diskText: string,
  writesBefore: number,
): void {
  const id = `file-changed-${path}`;
  const name =
    useAppStore.getState().tabsById[path]?.file_name ?? baseName(path);
  showSticky(
    id,
    <div data-testid="file-changed">
      <div>{translate("FILE_CHANGED_EXTERNALLY", { fileName: name })}</div>
      <div className="mt-2 flex gap-2">
        <button
          type="button"
          className="btn btn-primary"
          onClick={() => {
            takeDiskText(path, diskText, writesBefore);
            dismissToast(id);
          }}
        >
          {translate("FILE_CHANGED_LOAD_DISK")}
        </button>
        <button type="button" className="btn" onClick={() => dismissToast(id)}>
          {translate("FILE_CHANGED_KEEP_MINE")}
        </button>
      </div>
    </div>,
  );
}
