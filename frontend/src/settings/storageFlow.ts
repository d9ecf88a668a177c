// The storage tab's flow: from plain files to the database vault (a fresh
// migration or an existing database) and back to plain files, each taking
// effect at once: the app keeps working on the store the vault moved to, and
// what is typed while it moves waits and goes there. Closing the dialog drops
// this state, but a move already started still runs to its end and records
// its result.

import { useCallback, useRef, useState } from "react";
import { checkDbPassphrase, migrateFsToDb } from "../bridge/commands";
import { showConfirm } from "../dialogs/confirm";
import { countText, translate } from "../i18n";
import { commands, errorText } from "../platform/ipc";
import type { DbToFsPlan } from "../platform/types";
import { showError } from "../ui/toasts";
import { textOr } from "../ui/texts";
import { useAppStore } from "../state/store";
import type { StorageBackend } from "../state/types";
import { moveVaultStore } from "../tabs/tabActions";
import { writeVaultKeys } from "./writes";

export type FlowState =
  | "idle"
  | "db_exists"
  | "enter_passphrase"
  | "confirm"
  | "migrating"
  | "done"
  | "connected"
  | "moving_to_disk"
  | "on_disk";

/** How many of the files the way back to plain files replaces are named in its question. */
export const REPLACED_SHOWN = 12;

/** The question before the database's notes are written into the folder, naming what they replace. */
export function toDiskQuestion(plan: DbToFsPlan, dir: string): string {
  if (plan.replaced.length === 0)
    return translate("STORAGE_TO_DISK_BODY", {
      files: countText("FILES", plan.files),
      dir,
    });
  const named = plan.replaced.slice(0, REPLACED_SHOWN);
  const rest = plan.replaced.length - named.length;
  const list = [
    ...named,
    ...(rest > 0 ? [translate("STORAGE_AND_MORE", { count: rest })] : []),
  ].join("\n");
  return translate("STORAGE_TO_DISK_REPLACES", {
    files: countText("FILES", plan.files),
    dir,
    list,
  });
}

/** The store now serving the vault, as the rest of the page reads it. */
function storeSwitched(backend: StorageBackend, encrypted: boolean): void {
  const store = useAppStore.getState();
  store.setStorageBackend(backend);
  store.setEncryptionEnabled(encrypted);
}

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
    if (selected === "filesystem" && current !== "filesystem") {
      await moveToDisk();
      return;
    }
    await writeVaultKeys({ storageBackend: selected });
    onClose();
  }

  /**
   * Back to plain files: the database's notes and pictures are written into
   * the vault folder first, after the user agreed to what they replace there;
   * a refusal keeps the database. The database file stays, so it can be
   * connected again later.
   */
  async function moveToDisk(): Promise<void> {
    const vault = useAppStore.getState().vaultPath;
    let plan: DbToFsPlan;
    try {
      plan = await commands.planDbToFs();
    } catch (err) {
      setError(errorText(err));
      return;
    }
    if (plan.files > 0) {
      const sure = await showConfirm({
        title: translate("STORAGE_TO_DISK_TITLE"),
        message: toDiskQuestion(plan, vault),
        danger: plan.replaced.length > 0,
      });
      if (!sure) return;
    }
    setState("moving_to_disk");
    try {
      await moveVaultStore(vault, () => commands.moveDbToFs());
    } catch (err) {
      console.error("Move to plain files failed:", err);
      showError(`${translate("MSG_MOVE_TO_DISK_FAILED")}: ${errorText(err)}`);
      setState("idle");
      return;
    }
    // Plain files are not encrypted.
    await writeVaultKeys({
      storageBackend: "filesystem",
      encryptionEnabled: false,
    });
    storeSwitched("filesystem", false);
    setState("on_disk");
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
      const secret = passphrase;
      try {
        await moveVaultStore(useAppStore.getState().vaultPath, () =>
          commands.useExistingDb(secret),
        );
      } catch (err) {
        console.error("use_existing_db failed:", err);
        setError(errorText(err));
        return;
      }
      await recordDatabaseVault(secret);
      storeSwitched("libsql", secret !== "");
      setPassphrase("");
      setState("connected");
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
      await moveVaultStore(useAppStore.getState().vaultPath, () =>
        migrateFsToDb(secret, true),
      );
    } catch (err) {
      console.error("Migration failed:", err);
      showError(`${translate("MSG_MIGRATION_FAILED")}: ${errorText(err)}`);
      setState("idle");
      return;
    }
    await recordDatabaseVault(secret);
    storeSwitched("libsql", secret !== "");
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
