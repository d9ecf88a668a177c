// Shown when the vault's settings choose the database but its file is gone.

import { quitApp } from "../bridge/commands";
import { Icon } from "../ui/icons";
import { resetToFilesystemAndQuit } from "../tabs/quit";

export function DatabaseMissing() {
  return (
    <div
      className="db-missing"
      role="alertdialog"
      aria-modal="true"
      aria-labelledby="db-missing-title"
      data-testid="db-missing"
    >
      <div className="dialog-panel db-missing-panel">
        <div className="db-missing-icon">
          <Icon name="warning" size={32} />
        </div>
        <h1 id="db-missing-title" className="dialog-title">
          Database Not Found
        </h1>
        <p className="dialog-body text-sm">
          Your storage is set to Database mode, but the database file could not
          be found. It may have been moved or deleted.
        </p>
        <div className="mt-5 flex justify-end gap-2">
          <button
            type="button"
            className="dialog-btn"
            onClick={() => void resetToFilesystemAndQuit()}
          >
            Reset to Disk &amp; Restart
          </button>
          <button
            type="button"
            className="dialog-btn dialog-btn-danger"
            onClick={() => void quitApp()}
          >
            Close App
          </button>
        </div>
      </div>
    </div>
  );
}
