// The lock screen: the passphrase, and after three failures the way out of
// resetting the vault to plain files. The vault stays hidden until unlock_db
// accepts the passphrase. The back-end counts the wrong ones and slows a run of
// them down; the screen shows what it answers, nothing counted here.

import { useEffect, useRef, useState } from "react";
import { unlockDb } from "../bridge/commands";
import { translate, useLocaleVersion } from "../i18n";
import { ipcError } from "../platform/ipc";
import { applyTheme, DEFAULT_THEME_ID, refreshCustomThemes } from "../themes";
import { Icon } from "../ui/icons";
import { resetToFilesystemAndQuit } from "../tabs/quit";
import { useAppStore } from "../state/store";

// Failures after which the screen offers the reset.
const RESET_OFFERED_AFTER = 3;
const SHAKE_MS = 350;

export function LockScreen() {
  useLocaleVersion();
  const [passphrase, setPassphrase] = useState("");
  const [clear, setClear] = useState(false);
  const [error, setError] = useState("");
  const [failures, setFailures] = useState(0);
  const [shaking, setShaking] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (confirming) return;
    const t = setTimeout(() => field.current?.focus(), 50);
    return () => clearTimeout(t);
  }, [confirming]);

  const unlock = async () => {
    if (busy) return;
    setBusy(true);
    setError("");
    try {
      await unlockDb(passphrase);
      const store = useAppStore.getState();
      store.setIsLocked(false);
      store.setRefreshFolder(true);
      // No file is within reach while the vault is locked, the custom themes' folder
      // included: a start behind the lock shows them only now.
      void refreshCustomThemes().then(() =>
        applyTheme(useAppStore.getState().theme || DEFAULT_THEME_ID),
      );
    } catch (err) {
      setFailures((n) => n + 1);
      setError(ipcError(err).message || translate("MSG_INCORRECT_PASSPHRASE"));
      setShaking(true);
      setTimeout(() => setShaking(false), SHAKE_MS);
      setPassphrase("");
      field.current?.focus();
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="lock-screen" data-testid="lock-screen">
      <div
        className="lock-card"
        role="dialog"
        aria-modal="true"
        aria-labelledby="lock-title"
      >
        <div className="lock-icon">
          <Icon name="lock" size={28} />
        </div>
        <h1 id="lock-title" className="lock-title">
          {translate("LOCK_TITLE")}
        </h1>
        {confirming ? (
          <div>
            <p className="lock-warning">
              {translate("LOCK_CONFIRM_RESET_MSG")}
              <br />
              {translate("LOCK_CONFIRM_RESET_DB")}
              <br />
              <strong>{translate("LOCK_CONFIRM_ARE_YOU_SURE")}</strong>
            </p>
            <div className="mt-4 flex gap-2">
              <button
                type="button"
                className="dialog-btn dialog-btn-danger flex-1"
                onClick={() => void resetToFilesystemAndQuit()}
              >
                {translate("LOCK_YES_RESET")}
              </button>
              <button
                type="button"
                className="dialog-btn flex-1"
                onClick={() => setConfirming(false)}
              >
                {translate("TEXT_CANCEL")}
              </button>
            </div>
          </div>
        ) : (
          <form
            onSubmit={(e) => {
              e.preventDefault();
              void unlock();
            }}
          >
            <div className={`lock-field${shaking ? " shake" : ""}`}>
              <input
                ref={field}
                type={clear ? "text" : "password"}
                className="dialog-input"
                placeholder={translate("LOCK_ENTER_PASSPHRASE")}
                aria-label={translate("LOCK_ENTER_PASSPHRASE")}
                autoComplete="current-password"
                value={passphrase}
                onChange={(e) => setPassphrase(e.target.value)}
              />
              <button
                type="button"
                className="lock-eye icon-btn"
                tabIndex={-1}
                aria-label={clear ? "Hide passphrase" : "Show passphrase"}
                onClick={() => setClear((c) => !c)}
              >
                <Icon name={clear ? "eyeOff" : "eye"} />
              </button>
            </div>
            {error ? (
              <div className="lock-error" role="alert" data-testid="lock-error">
                {error}
              </div>
            ) : null}
            <button
              type="submit"
              className="dialog-btn lock-unlock"
              disabled={busy}
            >
              {translate("TEXT_UNLOCK")}
            </button>
            {failures < RESET_OFFERED_AFTER ? (
              <div className="lock-hint">
                <div>{translate("LOCK_SUBTITLE")}</div>
                <div>{translate("LOCK_FORGOT_PASSPHRASE")}</div>
              </div>
            ) : (
              <button
                type="button"
                className="link-btn lock-reset"
                onClick={() => setConfirming(true)}
              >
                {translate("LOCK_RESET_TO_FS")}
              </button>
            )}
          </form>
        )}
      </div>
    </div>
  );
}
