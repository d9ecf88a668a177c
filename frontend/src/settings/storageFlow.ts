// The storage tab's flow: from plain files to the database vault (a fresh
// migration or an existing database) and back to plain files, each taking
// effect at once: the app keeps working on the store the vault moved to, and
// what is typed while it moves waits and goes there. Closing the dialog drops
// this state, but a move already started still runs to its end and records
// its result.
//
// The flow is one reducer over explicit events (`reduce` of storageSteps.ts,
// pure) and one set of effects here that call the back-end and report what
// happened as events (every failure is shown, none is left to the console).
// The back-end alone writes the vault settings' `storageBackend` and
// `encryptionEnabled` as the moves change them; the page reads them back
// afterwards.

import { useCallback, useReducer, useRef } from "react";
import {
  checkDbPassphrase,
  migrateFsToDb,
  readVaultSettings,
} from "../bridge/commands";
import { showConfirm } from "../dialogs/confirm";
import { countText, translate } from "../i18n";
import { commands, ipcError } from "../platform/ipc";
import type { DbToFsPlan, FolderNewerThanDb } from "../platform/types";
import { showError } from "../ui/toasts";
import { textOr } from "../ui/texts";
import { useAppStore } from "../state/store";
import type { StorageBackend } from "../state/types";
import { moveVaultStore } from "../tabs/tabActions";
import { initialFlow, reduce } from "./storageSteps";

/** How many of the files a question names before "and N more". */
export const REPLACED_SHOWN = 12;

/** Up to REPLACED_SHOWN paths, one a line, and "and N more" for the rest. */
export function namedPaths(paths: readonly string[]): string {
  const named = paths.slice(0, REPLACED_SHOWN);
  const rest = paths.length - named.length;
  return [
    ...named,
    ...(rest > 0 ? [translate("STORAGE_AND_MORE", { count: rest })] : []),
  ].join("\n");
}

/** The question before the database's notes are written into the folder, naming what they replace. */
export function toDiskQuestion(plan: DbToFsPlan, dir: string): string {
  if (plan.replaced.length === 0)
    return translate("STORAGE_TO_DISK_BODY", {
      files: countText("FILES", plan.files),
      dir,
    });
  return translate("STORAGE_TO_DISK_REPLACES", {
    files: countText("FILES", plan.files),
    dir,
    list: namedPaths(plan.replaced),
  });
}

export const MIN_PASSPHRASE_LENGTH = 8;
export const SHAKE_MS = 350;

/**
 * The store reads what the back-end wrote into the vault settings after a
 * move: the page never writes the two keys itself.
 */
async function followVaultSettings(): Promise<void> {
  const settings = await readVaultSettings();
  const store = useAppStore.getState();
  store.setStorageBackend(
    settings.storageBackend === "libsql" ? "libsql" : "filesystem",
  );
  store.setEncryptionEnabled(settings.encryptionEnabled === true);
}

function reportCheckFailed(err: unknown): void {
  showError(
    textOr("MSG_DB_CHECK_FAILED", "Could not look at the database: {reason}", {
      reason: ipcError(err).message,
    }),
  );
}

function reportConnectFailed(err: unknown): void {
  showError(
    textOr(
      "MSG_CONNECT_DB_FAILED",
      "Could not use the existing database: {reason}",
      { reason: ipcError(err).message },
    ),
  );
}

export function useStorageFlow(onClose: () => void) {
  const current = useAppStore((s) => s.storageBackend);
  const [flow, dispatch] = useReducer(reduce, current, initialFlow);
  // The effects read the flow as it is when they run, not as it was rendered.
  const latest = useRef(flow);
  latest.current = flow;
  const shakeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const wrongPassphrase = () => {
    dispatch({ type: "wrong passphrase" });
    if (shakeTimer.current !== null) clearTimeout(shakeTimer.current);
    shakeTimer.current = setTimeout(
      () => dispatch({ type: "shaken" }),
      SHAKE_MS,
    );
  };

  const reset = useCallback(
    () =>
      dispatch({
        type: "reset",
        current: useAppStore.getState().storageBackend,
      }),
    [],
  );

  // ---- effects: every call of the back-end the flow makes ----

  async function save(): Promise<void> {
    const { selected, passphrase, repeated } = latest.current;
    const backend = useAppStore.getState().storageBackend;
    if (selected === "libsql" && backend !== "libsql") {
      if (passphrase !== "" && passphrase.length < MIN_PASSPHRASE_LENGTH) {
        dispatch({
          type: "refused",
          error: { key: "MSG_PASSPHRASE_MIN_LENGTH" },
        });
        return;
      }
      if (passphrase !== repeated) {
        dispatch({
          type: "refused",
          error: {
            key: "MSG_PASSPHRASE_MISMATCH",
            english:
              "The two passphrases differ. Type the same passphrase in both fields.",
          },
        });
        return;
      }
      try {
        const answer = await checkDbPassphrase("");
        dispatch({ type: "checked", dbExists: answer === "db_exists" });
      } catch (err) {
        reportCheckFailed(err);
      }
      return;
    }
    if (selected === "filesystem" && backend !== "filesystem") {
      await moveToDisk();
      return;
    }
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
      dispatch({ type: "refused", error: { text: ipcError(err).message } });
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
    dispatch({ type: "moving", to: "disk" });
    try {
      await moveVaultStore(vault, () => commands.moveDbToFs());
    } catch (err) {
      showError(
        `${translate("MSG_MOVE_TO_DISK_FAILED")}: ${ipcError(err).message}`,
      );
      dispatch({ type: "failed" });
      return;
    }
    await followVaultSettings();
    dispatch({ type: "moved", to: "disk" });
  }

  /**
   * The passphrase for the existing database: once it opens the file, what the
   * folder holds that is newer is asked about before the database is used.
   */
  async function unlock(): Promise<void> {
    const secret = latest.current.passphrase;
    dispatch({ type: "passphrase", text: secret });
    let answer: string;
    try {
      // An empty text (not null) makes the back-end open the database without a
      // key: "unlocked" for a plain database, "locked" for an encrypted one.
      answer = await commands.checkDbPassphrase(secret);
    } catch (err) {
      reportCheckFailed(err);
      return;
    }
    if (answer !== "unlocked") {
      wrongPassphrase();
      return;
    }
    let newer: FolderNewerThanDb;
    try {
      newer = await commands.compareExistingDb(secret);
    } catch (err) {
      if (ipcError(err).code === "wrong_passphrase") wrongPassphrase();
      else reportConnectFailed(err);
      return;
    }
    if (newer.changed.length > 0 || newer.missing.length > 0) {
      dispatch({ type: "folder newer", newer });
      return;
    }
    await connect(true);
  }

  /** Uses the existing database, the folder's newer notes brought in first or not. */
  async function connect(bringIn: boolean): Promise<void> {
    const secret = latest.current.passphrase;
    try {
      await moveVaultStore(useAppStore.getState().vaultPath, () =>
        commands.useExistingDb(secret, bringIn),
      );
    } catch (err) {
      if (ipcError(err).code === "wrong_passphrase") wrongPassphrase();
      else reportConnectFailed(err);
      return;
    }
    await followVaultSettings();
    dispatch({ type: "moved", to: "existing database" });
  }

  async function migrate(): Promise<void> {
    const secret = latest.current.passphrase;
    dispatch({ type: "moving", to: "database" });
    try {
      await moveVaultStore(useAppStore.getState().vaultPath, () =>
        migrateFsToDb(secret, true),
      );
    } catch (err) {
      console.error("Migration failed:", err);
      showError(
        `${translate("MSG_MIGRATION_FAILED")}: ${ipcError(err).message}`,
      );
      dispatch({ type: "failed" });
      return;
    }
    await followVaultSettings();
    dispatch({ type: "moved", to: "database" });
  }

  return {
    ...flow,
    current,
    switchingToDatabase: flow.selected === "libsql" && current !== "libsql",
    reset,
    choose: (backend: StorageBackend) => dispatch({ type: "choose", backend }),
    editPassphrase: (text: string) => dispatch({ type: "passphrase", text }),
    editRepeated: (text: string) => dispatch({ type: "repeated", text }),
    save,
    unlock,
    migrate,
    /** The folder's newer notes go into the database first (the default). */
    bringIn: () => connect(true),
    /** The database is used as it is; the folder's copies stay in the folder. */
    keepDatabase: () => connect(false),
    /** "Use existing DB": a passphrase for that database is asked afresh. */
    useExisting: () => dispatch({ type: "use existing" }),
    startFresh: () => dispatch({ type: "start fresh" }),
    back: () => dispatch({ type: "back" }),
    /** The forgotten-passphrase link: a fresh, unencrypted migration. */
    forgotPassphrase: () => dispatch({ type: "forgot passphrase" }),
  };
}

export type StorageFlow = ReturnType<typeof useStorageFlow>;
