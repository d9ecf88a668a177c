// The texts shown for the kind-tagged failures of the two ZIP commands, each in
// the interface's language; a failure of no known kind shows its own text.

import { translate } from "../i18n";
import { ipcError, type IpcError } from "../platform/ipc";

type Texts = Record<string, (e: IpcError) => string>;

// The archive's reason, or the kind's own words when it gives none.
const reasonOr = (key: string) => (e: IpcError) => e.reason || translate(key);
const withPath = (key: string) => (e: IpcError) =>
  translate(key, { path: e.path ?? "" });

const IMPORT: Texts = {
  invalidZip: reasonOr("ARCHIVE_ERROR_INVALID_ZIP"),
  zipSlip: withPath("ARCHIVE_ERROR_UNSAFE_ENTRY"),
  bombRatio: () => translate("ARCHIVE_ERROR_BOMB_RATIO"),
  tooLarge: () => translate("ARCHIVE_ERROR_ZIP_TOO_LARGE"),
  tooManyEntries: () => translate("ARCHIVE_ERROR_TOO_MANY_ENTRIES"),
  encryptedNotSupported: () => translate("ARCHIVE_ERROR_ENCRYPTED"),
  targetExists: withPath("ARCHIVE_ERROR_TARGET_EXISTS"),
  emptyZip: () => translate("ARCHIVE_ERROR_EMPTY_ZIP"),
  cancelled: () => translate("ARCHIVE_ERROR_CANCELLED"),
  io: reasonOr("ARCHIVE_ERROR_IO"),
};

const EXPORT: Texts = {
  notFound: withPath("ARCHIVE_ERROR_NOT_FOUND"),
  destInvalid: reasonOr("ARCHIVE_ERROR_INVALID_DESTINATION"),
  tooLarge: () => translate("ARCHIVE_ERROR_EXPORT_TOO_LARGE"),
  empty: () => translate("ARCHIVE_ERROR_NOTHING_TO_EXPORT"),
  io: reasonOr("ARCHIVE_ERROR_IO"),
  cancelled: () => translate("ARCHIVE_ERROR_CANCELLED"),
};

function describe(table: Texts, error: unknown): string {
  const e = ipcError(error);
  const known =
    e.kind !== undefined && Object.prototype.hasOwnProperty.call(table, e.kind)
      ? table[e.kind]
      : undefined;
  if (known) return known(e);
  return e.message || translate("ARCHIVE_ERROR_UNKNOWN");
}

export const importErrorText = (error: unknown) => describe(IMPORT, error);
export const exportErrorText = (error: unknown) => describe(EXPORT, error);
