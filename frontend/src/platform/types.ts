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

// Summaries whose exact fields belong to the back-end; the front-end reads a few.
export type DbExportSummary = Record<string, unknown>;
export type DbMigrationSummary = Record<string, unknown>;
export type ExportSummary = Record<string, unknown>;
export type ImportSummary = Record<string, unknown>;
export type InstalledPlugin = Record<string, unknown>;
