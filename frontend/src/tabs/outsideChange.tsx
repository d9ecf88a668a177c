// The question shown when a note changed on disk while some of the tab's text
// is not saved yet: take the disk's text, or keep the tab's. Nothing of the
// tab is written until it is answered.

import { translate } from "../i18n";
import { dismissToast, showSticky } from "../ui/toasts";
import { useAppStore } from "../state/store";
import { baseName } from "./paths";

export interface DiskTextAnswers {
  takeDisk(): void;
  keepMine(): void;
}

export function askAboutDiskText(path: string, answers: DiskTextAnswers): void {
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
            dismissToast(id);
            answers.takeDisk();
          }}
        >
          {translate("FILE_CHANGED_LOAD_DISK")}
        </button>
        <button
          type="button"
          className="btn"
          onClick={() => {
            dismissToast(id);
            answers.keepMine();
          }}
        >
          {translate("FILE_CHANGED_KEEP_MINE")}
        </button>
      </div>
    </div>,
    { question: true },
  );
}
