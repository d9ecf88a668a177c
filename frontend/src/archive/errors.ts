// The texts shown for the kind-tagged failures of the two ZIP commands.

const nonEmpty = (value: unknown, fallback: string) =>
  typeof value === "string" && value !== "" ? value : fallback;

type Texts = Record<string, (e: Record<string, unknown>) => string>;

const IMPORT: Texts = {
  invalidZip: (e) => nonEmpty(e.reason, "invalid zip"),
  zipSlip: (e) => `unsafe entry: ${String(e.path ?? "")}`,
  bombRatio: () => "zip-bomb guard triggered",
  tooLarge: () => "zip exceeds size limit (500 MB)",
  tooManyEntries: () => "zip exceeds entry limit (50000)",
  encryptedNotSupported: () => "encrypted zips are not supported yet",
  targetExists: (e) => `target already exists: ${String(e.path ?? "")}`,
  emptyZip: () => "zip is empty",
  cancelled: () => "cancelled",
  io: (e) => nonEmpty(e.reason, "I/O error"),
};

const EXPORT: Texts = {
  notFound: (e) => `not found: ${String(e.path ?? "")}`,
  destInvalid: (e) => nonEmpty(e.reason, "invalid destination"),
  tooLarge: () => "export exceeds size limit (500 MB)",
  empty: () => "nothing to export",
  io: (e) => nonEmpty(e.reason, "I/O error"),
  cancelled: () => "cancelled",
};

function describe(table: Texts, error: unknown): string {
  if (typeof error === "string") return error;
  if (error && typeof error === "object") {
    const e = error as Record<string, unknown>;
    const known =
      typeof e.kind === "string" &&
      Object.prototype.hasOwnProperty.call(table, e.kind)
        ? table[e.kind]
        : undefined;
    if (known) return known(e);
    if (typeof e.message === "string") return e.message;
  }
  return "unknown error";
}

export const importErrorText = (error: unknown) => describe(IMPORT, error);
export const exportErrorText = (error: unknown) => describe(EXPORT, error);
