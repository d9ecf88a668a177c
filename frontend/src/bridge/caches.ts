// The bridge's two recency caches. A Map keeps insertion order, so re-inserting
// a key makes it the most recent and the first key is always the oldest.

import type { DirListing } from "../platform/types";

export const FILE_CACHE_SIZE = 50;
/**
 * The most the cached texts may hold together, counted as 2 bytes per UTF-16
 * code unit (what the engine needs at most); a text larger than this alone is
 * not kept. Fifty notes of a few megabytes each would otherwise stay in memory.
 */
export const FILE_CACHE_BYTES = 32 * 1024 * 1024;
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

const textBytes = (text: string) => text.length * 2;

export class FileCache {
  private readonly map = new Map<string, string>();
  private bytes = 0;

  /** The cached text, made most recent; undefined on a miss. */
  hit(path: string): string | undefined {
    const text = this.map.get(path);
    if (text === undefined) return undefined;
    this.map.delete(path);
    this.map.set(path, text);
    return text;
  }

  /**
   * Keeps a text just read from or written to the file as most recent, evicting
   * the oldest entries while there are more than FILE_CACHE_SIZE or they hold more
   * than FILE_CACHE_BYTES. A text too large for the cache replaces nothing: the
   * path's older text goes and the new one is read again next time.
   */
  store(path: string, text: string): void {
    this.forget(path);
    if (textBytes(text) > FILE_CACHE_BYTES) return;
    while (
      this.map.size >= FILE_CACHE_SIZE ||
      this.bytes + textBytes(text) > FILE_CACHE_BYTES
    )
      this.evictOldest();
    this.map.set(path, text);
    this.bytes += textBytes(text);
  }

  forget(path: string): void {
    const text = this.map.get(path);
    if (text === undefined) return;
    this.map.delete(path);
    this.bytes -= textBytes(text);
  }

  clear(): void {
    this.map.clear();
    this.bytes = 0;
  }

  private evictOldest(): void {
    const oldest = this.map.keys().next();
    if (!oldest.done) this.forget(oldest.value);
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
