// The storage tab's flow: from plain files to the database vault (a fresh
// migration or an existing database), back to plain files, and the restart
// that makes a change take effect. Closing the dialog drops this state, but a
// migration already started still runs to its end and records its result.

import { useCallback, useRef, useState } from "react";
import { checkDbPassphrase, migrateFsToDb } from "../bridge/commands";
import { translate } from "../i18n";
import { commands, errorText } from "../platform/ipc";
import { showError } from "../ui/toasts";
import { textOr } from "../ui/texts";
import { useAppStore } from "../state/store";
import type { StorageBackend } from "../state/types";
import { writeVaultKeys } from "./writes";

export type FlowState =
  | "idle"
  | "db_exists"
  | "enter_passphrase"
  | "confirm"
  | "migrating"
  | "done"
  | "restart_required";

export const MIN_PASSPHRASE_LENGTH = 8;
export const SHAKE_MS = 350;

/**
 * The vault settings after the vault became a database vault. They say whether
 * it is encrypted either way: a flag left from an earlier encrypted database
 * would otherwise lock a plain one at the next start.
 */
function recordDatabaseVault(passphrase: string): Promise<void> {
  return writeVaultKeys({
    storageBackend: "libsql",
    encryptionEnabled: passphrase !== "",
  });
}

export function useStorageFlow(onClose: () => void) {
  const current = useAppStore((s) => s.storageBackend);
  const [state, setState] = useState<FlowState>("idle");
  const [selected, setSelected] = useState<StorageBackend>(current);
  const [passphrase, setPassphrase] = useState("");
  // Typed twice: a typo in the only copy would lock the notes away for good.
  const [repeated, setRepeated] = useState("");
  const [error, setError] = useState("");
  const [shake, setShake] = useState(false);
  const shakeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const switchingToDatabase = selected === "libsql" && current !== "libsql";

  const reset = useCallback(() => {
    setSelected(useAppStore.getState().storageBackend);
    setPassphrase("");
    setRepeated("");
    setError("");
    setState("idle");
  }, []);

  const choose = (backend: StorageBackend) => {
    setSelected(backend);
    if (backend !== "libsql") {
      setPassphrase("");
      setRepeated("");
    }
    setError("");
  };

  const editPassphrase = (text: string) => {
    setPassphrase(text);
    setError("");
  };

  const editRepeated = (text: string) => {
    setRepeated(text);
    setError("");
  };

  async function save(): Promise<void> {
    if (switchingToDatabase) {
      if (passphrase !== "" && passphrase.length < MIN_PASSPHRASE_LENGTH) {
        setError(translate("MSG_PASSPHRASE_MIN_LENGTH"));
        return;
      }
      if (passphrase !== repeated) {
        setError(
          textOr(
            "MSG_PASSPHRASE_MISMATCH",
            "The two passphrases differ. Type the same passphrase in both fields.",
          ),
        );
        return;
      }
      let answer: string;
      try {
        answer = await checkDbPassphrase("");
      } catch (err) {
        console.error("check_db_passphrase failed:", err);
        return;
      }
      setState(answer === "db_exists" ? "db_exists" : "confirm");
      return;
    }
    // Back to plain files the vault is not encrypted any more; the database file
    // stays, so it can be connected again later.
    const leavingDatabase =
      selected === "filesystem" && current !== "filesystem";
    await writeVaultKeys(
      leavingDatabase
        ? { storageBackend: selected, encryptionEnabled: false }
        : { storageBackend: selected },
    );
    if (selected === current) {
      onClose();
      return;
    }
    useAppStore.getState().setStorageBackend(selected);
    setState("restart_required");
  }

  async function unlock(): Promise<void> {
    setError("");
    let answer: string;
    try {
      // An empty text (not null) makes the back-end open the database without a
      // key: "unlocked" for a plain database, "locked" for an encrypted one.
      answer = await commands.checkDbPassphrase(passphrase);
    } catch (err) {
      console.error("check_db_passphrase failed:", err);
      return;
    }
    if (answer === "unlocked") {
      await recordDatabaseVault(passphrase);
      setPassphrase("");
      setState("restart_required");
      return;
    }
    setError(translate("MSG_INCORRECT_PASSPHRASE"));
    setPassphrase("");
    setShake(true);
    if (shakeTimer.current !== null) clearTimeout(shakeTimer.current);
    shakeTimer.current = setTimeout(() => setShake(false), SHAKE_MS);
  }

  async function migrate(): Promise<void> {
    const secret = passphrase;
    setState("migrating");
    try {
      await migrateFsToDb(secret, true);
    } catch (err) {
      console.error("Migration failed:", err);
      showError(`${translate("MSG_MIGRATION_FAILED")}: ${errorText(err)}`);
      setState("idle");
      return;
    }
    await recordDatabaseVault(secret);
    setPassphrase("");
    setState("done");
  }

  return {
    current,
    state,
    setState,
    selected,
    passphrase,
    repeated,
    error,
    shake,
    switchingToDatabase,
    reset,
    choose,
    editPassphrase,
    editRepeated,
    save,
    unlock,
    migrate,
    /** "Use existing DB": a passphrase for that database is asked afresh. */
    useExisting: () => {
      setPassphrase("");
      setError("");
      setState("enter_passphrase");
    },
    /** The forgotten-passphrase link: a fresh, unencrypted migration. */
    forgotPassphrase: () => {
      setPassphrase("");
      setState("confirm");
    },
  };
}

export type StorageFlow = ReturnType<typeof useStorageFlow>;
