// Records exchanged with the back-end, in the JSON forms it writes.

export interface FileTime {
  secs_since_epoch: number;
  nanos_since_epoch: number;
}

export interface FileEntry {
  file_path: string;
  file_name: string;
  file_text: string;
  is_dir: boolean;
  is_file: boolean;
  created?: FileTime;
  last_modified?: FileTime;
  last_accessed?: FileTime;
  size?: number;
  readonly?: boolean;
}

export interface DirListing {
  files: FileEntry[];
  number_of_files?: number;
}

export interface StorageInfo {
  name: "filesystem" | "libsql" | string;
  location: string;
  supports_encryption: boolean;
  supports_sync: boolean;
  supports_search_index: boolean;
}

export interface LockStatus {
  is_locked: boolean;
  encryption_enabled: boolean;
}

export type PassphraseState = "no_db" | "db_exists" | "unlocked" | "locked";

export interface FileItemMetadata {
  description?: string | null;
  summary?: string | null;
  created_at?: string | null;
  updated_at?: string | null;
}

export interface ImageFetchResult {
  bytes: number[];
  mime: string;
  [field: string]: unknown;
}

/** What the way from the database back to plain files would do to the vault's folder. */
export interface DbToFsPlan {
  /** Files it would write. */
  files: number;
  /** Vault-relative paths of the files there it would replace with other content. */
  replaced: string[];
}

/** What the vault's folder holds that its existing database would lose (vault-relative paths). */
export interface FolderNewerThanDb {
  /** Notes and pictures changed in the folder after the database last wrote them. */
  changed: string[];
  /** Notes and pictures the database lacks. */
  missing: string[];
}

/** One change that the watcher of a folder vault saw ("vault:changed"). */
export interface VaultChange {
  kind: "add" | "remove" | "rename" | "change";
  /** Where the entry is now; for a removal, where it was. */
  path: string;
  /** A rename's old path. */
  from?: string;
  isDir: boolean;
}

// Summaries whose exact fields belong to the back-end; the front-end reads a few.
export type DbExportSummary = Record<string, unknown>;
export type DbMigrationSummary = Record<string, unknown>;

/** What `export_path_to_zip` answers. */
export interface ExportSummary {
  destPath: string;
  filesExported: number;
  dirsExported: number;
  bytesWritten: number;
  elapsedMs: number;
}

/** What `import_zip_to_vault` answers. */
export interface ImportSummary {
  targetPath: string;
  filesImported: number;
  dirsImported: number;
  skipped: Array<{ path: string; reason: string }>;
  cancelled: boolean;
  elapsedMs: number;
}

/** The progress event of an import (entries) or an export (bytes read). */
export interface ImportProgress {
  current: number;
  total: number;
  currentFile: string;
}

/** What `install_plugin_from_zip` answers. */
export interface InstalledPlugin {
  id: string;
  name: string;
  version: string;
  installedPath: string;
}
