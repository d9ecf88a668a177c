// The bridge's two recency caches. A Map keeps insertion order, so re-inserting
// a key makes it the most recent and the first key is always the oldest.

import type { DirListing } from "../platform/types";

export const FILE_CACHE_SIZE = 50;
export const DIR_CACHE_SIZE = 20;
export const DIR_FRESH_MS = 3000;

export interface DirCacheEntry {
  listing: DirListing;
  /** When the call that filled the entry was started (ms since the epoch). */
  time: number;
}

function evictOldest<V>(map: Map<string, V>): void {
  const oldest = map.keys().next();
  if (!oldest.done) map.delete(oldest.value);
}

export class FileCache {
  private readonly map = new Map<string, string>();

  /** The cached text, made most recent; undefined on a miss. */
  hit(path: string): string | undefined {
    const text = this.map.get(path);
    if (text === undefined) return undefined;
    this.map.delete(path);
    this.map.set(path, text);
    return text;
  }

  /** Stores a freshly read text as most recent. */
  storeRead(path: string, text: string): void {
    // A concurrent read of the same path may have filled the entry meanwhile;
    // eviction counts only distinct paths.
    if (!this.map.has(path) && this.map.size >= FILE_CACHE_SIZE)
      evictOldest(this.map);
    this.map.delete(path);
    this.map.set(path, text);
  }

  /** Stores a written text as most recent. */
  storeWrite(path: string, text: string): void {
    this.storeRead(path, text);
  }

  forget(path: string): void {
    this.map.delete(path);
  }

  clear(): void {
    this.map.clear();
  }
}

export class DirCache {
  private readonly map = new Map<string, DirCacheEntry>();

  /** A fresh listing (made most recent), or undefined when absent or stale. */
  fresh(folder: string, now: number): DirListing | undefined {
    const entry = this.map.get(folder);
    if (!entry || now - entry.time >= DIR_FRESH_MS) return undefined;
    this.map.delete(folder);
    this.map.set(folder, entry);
    return entry.listing;
  }

  store(folder: string, listing: DirListing, startedAt: number): void {
    // A full cache evicts its oldest entry even when that is this folder's own
    // stale entry; a surviving stale entry keeps its place in the order.
    if (this.map.size >= DIR_CACHE_SIZE) evictOldest(this.map);
    this.map.set(folder, { listing, time: startedAt });
  }

  forget(folder: string): void {
    this.map.delete(folder);
  }

  clear(): void {
    this.map.clear();
  }
}
