// The storage tab: the backend choice, the passphrase, the database vault's
// auto-lock options and export, and the screens of the switch to a database.

import { useEffect, useRef, useState } from "react";
import { countText, translate } from "../i18n";
import { commands, ipcError } from "../platform/ipc";
import type { FolderNewerThanDb } from "../platform/types";
import { dialog } from "../platform/plugins";
import { showConfirm } from "../dialogs/confirm";
import { showError, showSuccess } from "../ui/toasts";
import { textOr } from "../ui/texts";
import { useAppStore } from "../state/store";
import { namedPaths, type StorageFlow } from "./storageFlow";
import type { FlowMessage } from "./storageSteps";
import { writeVaultKeys } from "./writes";

export const AUTO_LOCK_CHOICES: ReadonlyArray<readonly [number, string]> = [
  [0, "STORAGE_AUTO_LOCK_OFF"],
  [1, "STORAGE_AUTO_LOCK_1MIN"],
  [5, "STORAGE_AUTO_LOCK_5MIN"],
  [15, "STORAGE_AUTO_LOCK_15MIN"],
  [30, "STORAGE_AUTO_LOCK_30MIN"],
  [60, "STORAGE_AUTO_LOCK_1HOUR"],
];

/** A message of the flow as the user reads it, in the current locale. */
function messageText(message: FlowMessage): string {
  if ("text" in message) return message.text;
  return message.english
    ? textOr(message.key, message.english)
    : translate(message.key);
}

function ErrorLine({ error }: { error: FlowMessage | null }) {
  return error ? (
    <div className="dialog-error" role="alert">
      {messageText(error)}
    </div>
  ) : null;
}

function countOf(summary: Record<string, unknown>, key: string): number {
  return typeof summary[key] === "number" ? (summary[key] as number) : 0;
}

function useDatabaseExport() {
  const [exporting, setExporting] = useState(false);
  const run = async () => {
    let target: string | string[] | null;
    try {
      target = await dialog.open({
        title: "Select export directory",
        directory: true,
        multiple: false,
      });
    } catch (err) {
      console.error("DB export failed:", err);
      return;
    }
    const dir = Array.isArray(target) ? target[0] : target;
    if (!dir) return;
    const sure = await showConfirm({
      title: translate("STORAGE_EXPORT_CONFIRM_TITLE"),
      message: translate("STORAGE_EXPORT_CONFIRM_BODY", { dir }),
      danger: true,
    });
    if (!sure) return;
    setExporting(true);
    try {
      const summary = (await commands.exportDbToFs(dir)) as Record<
        string,
        unknown
      >;
      showSuccess(
        translate("MSG_EXPORT_SUCCESS", {
          files: countText("FILES", countOf(summary, "files_exported")),
          dirs: countText("FOLDERS", countOf(summary, "dirs_exported")),
        }),
      );
    } catch (err) {
      console.error("DB export failed:", err);
      showError(`${translate("MSG_EXPORT_FAILED")}: ${ipcError(err).message}`);
    } finally {
      setExporting(false);
    }
  };
  return { exporting, run };
}

function AdvancedSection() {
  const [open, setOpen] = useState(false);
  const timeout = useAppStore((s) => s.autoLockTimeout);
  const onMinimize = useAppStore((s) => s.autoLockOnMinimize);
  const exporter = useDatabaseExport();
  return (
    <div className="dialog-field">
      <button
        type="button"
        className="link-btn settings-advanced-toggle"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        {translate("STORAGE_ADVANCED")}{" "}
        <span aria-hidden="true">{open ? "▾" : "▸"}</span>
      </button>
      {open ? (
        <div className="settings-advanced">
          <label className="settings-row">
            <span>{translate("STORAGE_AUTO_LOCK")}</span>
            <select
              className="dialog-select settings-select-third"
              value={timeout}
              onChange={(e) => {
                const minutes = Number(e.target.value);
                useAppStore.getState().setAutoLockTimeout(minutes);
                void writeVaultKeys({ autoLockTimeout: minutes });
              }}
            >
              {AUTO_LOCK_CHOICES.map(([minutes, key]) => (
                <option key={minutes} value={minutes}>
                  {translate(key)}
                </option>
              ))}
            </select>
          </label>
          <label className="settings-row">
            <span>{translate("STORAGE_LOCK_MINIMIZE")}</span>
            <input
              type="checkbox"
              checked={onMinimize}
              onChange={(e) => {
                useAppStore.getState().setAutoLockOnMinimize(e.target.checked);
                void writeVaultKeys({ autoLockOnMinimize: e.target.checked });
              }}
            />
          </label>
          <div className="settings-row">
            <span>{translate("STORAGE_EXPORT_ALL")}</span>
            <button
              type="button"
              className="dialog-btn"
              disabled={exporter.exporting}
              onClick={() => void exporter.run()}
            >
              {exporter.exporting
                ? translate("TEXT_EXPORTING")
                : translate("STORAGE_EXPORT_TO_DIR")}
            </button>
          </div>
        </div>
      ) : null}
    </div>
  );
}

function PassphraseField(props: {
  flow: StorageFlow;
  placeholder: string;
  autoFocus?: boolean;
  onEnter?: () => void;
  /** The second field, where the passphrase is typed again. */
  repeat?: boolean;
}) {
  const { flow } = props;
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (props.autoFocus) field.current?.focus();
  }, [props.autoFocus]);
  return (
    <input
      ref={field}
      type="password"
      className={`dialog-input${flow.shake ? " shake" : ""}`}
      placeholder={props.placeholder}
      value={props.repeat ? flow.repeated : flow.passphrase}
      aria-label={props.placeholder}
      autoComplete="new-password"
      onChange={(e) =>
        (props.repeat ? flow.editRepeated : flow.editPassphrase)(e.target.value)
      }
      onKeyDown={(e) => {
        if (e.key === "Enter" && props.onEnter) {
          e.preventDefault();
          props.onEnter();
        }
      }}
    />
  );
}

function IdleForm({ flow }: { flow: StorageFlow }) {
  const vaultPath = useAppStore((s) => s.vaultPath);
  const isDatabase = flow.current === "libsql";
  const options = [
    ["filesystem", "STORAGE_DISK", "STORAGE_DISK_DESC"],
    ["libsql", "STORAGE_SECURED_DB", "STORAGE_SECURED_DB_DESC"],
  ] as const;
  return (
    <>
      <div className="dialog-field">
        <span className="dialog-label">{translate("SETTING_TAB_STORAGE")}</span>
        <div className="dialog-radio-group" role="radiogroup">
          {options.map(([value, label, description]) => (
            <label key={value} className="settings-radio">
              <input
                type="radio"
                name="storageBackend"
                value={value}
                checked={flow.selected === value}
                onChange={() => flow.choose(value)}
              />
              <strong>{translate(label)}</strong> —{" "}
              <span>{translate(description)}</span>
            </label>
          ))}
        </div>
      </div>
      {flow.switchingToDatabase ? (
        <div className="dialog-field">
          <span className="dialog-label">
            {translate("STORAGE_PASSPHRASE")}{" "}
            {translate("STORAGE_PASSPHRASE_OPTIONAL")}
          </span>
          <PassphraseField
            flow={flow}
            placeholder={translate("STORAGE_PASSPHRASE_PLACEHOLDER")}
          />
          {flow.passphrase !== "" ? (
            <PassphraseField
              flow={flow}
              repeat
              placeholder={textOr(
                "STORAGE_PASSPHRASE_REPEAT",
                "Type the passphrase again",
              )}
            />
          ) : null}
          <ErrorLine error={flow.error} />
          <div className="dialog-version">
            {translate("STORAGE_PASSPHRASE_NOTE")}
          </div>
        </div>
      ) : null}
      {isDatabase && flow.selected === "libsql" ? (
        <>
          <AdvancedSection />
          <div className="dialog-version settings-db-path">
            DB: {vaultPath}/.quillory/quillory.db
          </div>
        </>
      ) : null}
      {flow.switchingToDatabase ? null : <ErrorLine error={flow.error} />}
    </>
  );
}

function Buttons(props: {
  items: ReadonlyArray<readonly [string, () => void]>;
}) {
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => first.current?.focus(), []);
  return (
    <div className="settings-buttons">
      {props.items.map(([label, action], i) => (
        <button
          key={label}
          ref={i === 0 ? first : undefined}
          type="button"
          className="dialog-btn"
          onClick={action}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

// The vault moved: the app works on from the new store at once.
function MovedScreen({
  text,
  note,
  onClose,
}: {
  text: string;
  note?: string;
  onClose: () => void;
}) {
  return (
    <div className="settings-flow" data-testid="storage-moved">
      <p>{text}</p>
      {note ? <p className="dialog-version">{note}</p> : null}
      <Buttons items={[[translate("TEXT_CLOSE"), onClose]]} />
    </div>
  );
}

/**
 * Before an existing database is used: the folder's notes that are newer than
 * the database's copies, or missing from it, named; bringing them in is the
 * first choice.
 */
function FolderNewer({
  flow,
  newer,
}: {
  flow: StorageFlow;
  newer: FolderNewerThanDb;
}) {
  return (
    <div className="settings-flow" data-testid="folder-newer">
      <p>
        {textOr(
          "STORAGE_FOLDER_NEWER",
          "The folder holds notes that are newer than the database, or that it lacks:",
        )}
      </p>
      <p className="settings-paths" data-testid="folder-newer-list">
        {namedPaths([...newer.changed, ...newer.missing])}
      </p>
      <p className="dialog-version">
        {textOr(
          "STORAGE_FOLDER_NEWER_DESC",
          "Bring them into the database first, or keep the database as it is: its older text is then what the vault shows, and the folder's copies stay in the folder.",
        )}
      </p>
      <Buttons
        items={[
          [
            textOr("STORAGE_BRING_IN", "Bring them in first"),
            () => void flow.bringIn(),
          ],
          [
            textOr("STORAGE_KEEP_DB", "Keep the database as it is"),
            () => void flow.keepDatabase(),
          ],
          [translate("TEXT_BACK"), flow.back],
        ]}
      />
    </div>
  );
}

function Progress({ text }: { text: string }) {
  return (
    <div className="settings-flow" aria-busy="true">
      <p>{text}</p>
      <div className="settings-progress" role="progressbar" aria-label={text}>
        <div className="settings-progress-bar" />
      </div>
    </div>
  );
}

export function StorageTab({
  flow,
  onClose,
}: {
  flow: StorageFlow;
  onClose: () => void;
}) {
  const vaultPath = useAppStore((s) => s.vaultPath);
  switch (flow.state) {
    case "idle":
      return <IdleForm flow={flow} />;
    case "db_exists":
      return (
        <div className="settings-flow">
          <p>{translate("STORAGE_DB_FOUND")}</p>
          <p className="dialog-version">{translate("STORAGE_DB_FOUND_DESC")}</p>
          <Buttons
            items={[
              [translate("STORAGE_USE_EXISTING_DB"), flow.useExisting],
              [translate("STORAGE_START_FRESH"), flow.startFresh],
              [translate("TEXT_CANCEL"), flow.back],
            ]}
          />
        </div>
      );
    case "enter_passphrase":
      return (
        <div className="settings-flow">
          <p>{translate("STORAGE_ENTER_PASSPHRASE_TITLE")}</p>
          <p className="dialog-version">
            {translate("STORAGE_LEAVE_EMPTY_DB")}
          </p>
          <PassphraseField
            flow={flow}
            placeholder={translate("STORAGE_PASSPHRASE_OR_EMPTY")}
            autoFocus
            onEnter={() => void flow.unlock()}
          />
          <ErrorLine error={flow.error} />
          <div className="settings-buttons">
            <button
              type="button"
              className="dialog-btn"
              onClick={() => void flow.unlock()}
            >
              {translate("TEXT_UNLOCK")}
            </button>
            <button type="button" className="dialog-btn" onClick={flow.back}>
              {translate("TEXT_BACK")}
            </button>
          </div>
          <button
            type="button"
            className="link-btn settings-forgot"
            onClick={flow.forgotPassphrase}
          >
            {translate("STORAGE_FORGOT_PASSPHRASE")}
          </button>
        </div>
      );
    case "confirm":
      return (
        <div className="settings-flow">
          <p>{translate("STORAGE_MIGRATE_CONFIRM")}</p>
          {flow.passphrase !== "" ? (
            <p className="dialog-version">
              {translate("STORAGE_MIGRATE_ENCRYPTED_NOTE")}
            </p>
          ) : null}
          <Buttons
            items={[
              [translate("TEXT_YES"), () => void flow.migrate()],
              [translate("TEXT_NO"), flow.back],
            ]}
          />
        </div>
      );
    case "folder_newer":
      return <FolderNewer flow={flow} newer={flow.newer} />;
    case "migrating":
      return <Progress text={translate("STORAGE_MIGRATING")} />;
    case "moving_to_disk":
      return <Progress text={translate("STORAGE_MOVING_TO_DISK")} />;
    case "done":
      // The move copies the vault into the database and leaves its files where they were.
      return (
        <MovedScreen
          text={translate("STORAGE_MOVED_TO_DB")}
          note={translate("STORAGE_PLAIN_FILES_KEPT", { dir: vaultPath })}
          onClose={onClose}
        />
      );
    case "connected":
      return (
        <MovedScreen
          text={translate("STORAGE_MOVED_TO_DB")}
          onClose={onClose}
        />
      );
    case "on_disk":
      return (
        <MovedScreen
          text={translate("STORAGE_MOVED_TO_DISK", { dir: vaultPath })}
          onClose={onClose}
        />
      );
  }
}
