// One save queue per note path, serving every writer of a note (the editors,
// the text and code views, the raw panel). Per path at most one write is in
// flight and only the newest waiting text is kept, so a slow write can never
// land after a newer one. Flushing delivers the editors' own pending changes
// first (through registered flushers), then writes whatever waits.
//
// While a rename, move or delete runs on a subtree, writes below it are held:
// afterwards they follow the entries to their new paths, or are dropped with
// a deleted subtree, so an edit typed meanwhile never re-creates the old path.

import { isInSubtree, relocatedPath } from "./paths";

export const SAVE_DELAY_MS = 200;

export type Writer = (path: string, text: string) => Promise<void>;

/** What the queue tells its owner; every callback is optional. */
export interface SaveEvents {
  /** A new text for the path waits for its debounce. */
  scheduled?(path: string): void;
  /** The path's newest text, queued for writing. */
  queued?(path: string, text: string): void;
  /** A write finished; `idle` when nothing more waits for the path. */
  written?(path: string, text: string, idle: boolean): void;
  failed?(path: string, error: unknown): void;
  /** The path's saves were dropped (its subtree was deleted). */
  dropped?(path: string): void;
}

interface Waiter {
  resolve(): void;
  reject(error: unknown): void;
}

interface Slot {
  timer: ReturnType<typeof setTimeout> | null;
  /** Text waiting for its debounce. */
  scheduled: string | null;
  /** Text waiting for the write in flight to finish. */
  queued: string | null;
  inFlight: boolean;
  /** The text of a write that failed, kept until a later one succeeds. */
  failedText: string | null;
  waiters: Waiter[];
  idleWaiters: Array<() => void>;
}

export class SaveQueue {
  private readonly slots = new Map<string, Slot>();
  private readonly flushers = new Set<() => void>();
  private readonly holds = new Set<string[]>();
  // The last text each path was written with: a disk text equal to it is our own.
  private readonly lastWritten = new Map<string, string>();
  private readonly writeCounts = new Map<string, number>();

  constructor(
    private readonly write: Writer,
    private readonly events: SaveEvents = {},
  ) {}

  /** Saves `text` after `delay` ms without a newer text for the same path. */
  schedule(path: string, text: string, delay = SAVE_DELAY_MS): void {
    const slot = this.slot(path);
    if (slot.timer !== null) clearTimeout(slot.timer);
    slot.scheduled = text;
    slot.timer = setTimeout(() => {
      slot.timer = null;
      const waiting = slot.scheduled;
      slot.scheduled = null;
      if (waiting !== null) void this.enqueue(path, waiting).catch(() => {});
    }, delay);
    this.events.scheduled?.(path);
  }

  /**
   * Queues `text` for writing at once (replacing any older text waiting for
   * the path). Resolves when it, or a newer text, is on disk; rejects with the
   * error of the write that carried it.
   */
  enqueue(path: string, text: string): Promise<void> {
    const slot = this.slot(path);
    if (slot.timer !== null) {
      clearTimeout(slot.timer);
      slot.timer = null;
    }
    slot.scheduled = null;
    slot.queued = text;
    this.events.queued?.(path, text);
    const done = new Promise<void>((resolve, reject) =>
      slot.waiters.push({ resolve, reject }),
    );
    this.pump(path);
    return done;
  }

  /**
   * Holds the writes of `path` until the returned function is called (a
   * question about its text is open): they wait, and a flush counts them as
   * not written.
   */
  hold(path: string): () => void {
    const roots = [path];
    this.holds.add(roots);
    return () => {
      if (this.holds.delete(roots)) this.pump(path);
    };
  }

  /** Adds a function that hands an editor's unreported changes to the queue; returns its removal. */
  registerFlusher(flush: () => void): () => void {
    this.flushers.add(flush);
    return () => this.flushers.delete(flush);
  }

  /** Hands every editor's unreported changes to the queue, writing nothing yet. */
  collectEditorChanges(): void {
    for (const flush of [...this.flushers]) {
      try {
        flush();
      } catch (err) {
        console.error("save flusher failed:", err);
      }
    }
  }

  /** Writes everything waiting for `path` now. Resolves to the paths whose save failed. */
  flushPath(path: string): Promise<string[]> {
    return this.flushWhere((p) => p === path);
  }

  flushAll(): Promise<string[]> {
    return this.flushWhere(() => true);
  }

  /** `root` and everything below it. */
  flushSubtree(root: string): Promise<string[]> {
    return this.flushWhere((p) => isInSubtree(p, root));
  }

  /** Forgets every save waiting below `root`; a write already in flight still finishes. */
  dropSubtree(root: string): void {
    for (const [path, slot] of [...this.slots]) {
      if (!isInSubtree(path, root)) continue;
      if (slot.timer !== null) clearTimeout(slot.timer);
      slot.timer = null;
      slot.scheduled = null;
      slot.queued = null;
      slot.failedText = null;
      for (const w of slot.waiters.splice(0)) w.resolve();
      this.events.dropped?.(path);
      this.settleIfIdle(path, slot);
    }
  }

  /**
   * Runs a rename, move or delete of the subtrees `roots`: their saves are
   * written first, new writes below them wait while `operation` runs, then
   * `relocate` decides where each waiting save goes (a new path, or null to
   * drop it) when the operation succeeded. A failed operation (false or a
   * rejection) leaves the saves where they were. Answers the operation's result.
   */
  async whileChanging(
    roots: string[],
    operation: () => Promise<boolean>,
    relocate: (path: string) => string | null,
  ): Promise<boolean> {
    const inside = (p: string) => roots.some((r) => isInSubtree(p, r));
    await this.flushWhere(inside);
    this.holds.add(roots);
    let ok = false;
    try {
      ok = await operation();
    } finally {
      if (ok) this.relocateWhere(inside, relocate);
      this.holds.delete(roots);
      for (const path of [...this.slots.keys()]) this.pump(path);
    }
    return ok;
  }

  /** Moves waiting saves after a successful rename or move of `from` to `to`. */
  retarget(from: string, to: string): void {
    this.relocateWhere(
      (p) => isInSubtree(p, from),
      (p) => relocatedPath(p, from, to),
    );
  }

  /** True when a text for the path (or, without one, for any path) is not on disk yet. */
  hasUnsaved(path?: string): boolean {
    if (path !== undefined) {
      const slot = this.slots.get(path);
      return !!slot && !this.isIdle(slot);
    }
    return [...this.slots.values()].some((s) => !this.isIdle(s));
  }

  /** How many writes to the path have finished, to tell later whether one landed meanwhile. */
  writesTo(path: string): number {
    return this.writeCounts.get(path) ?? 0;
  }

  /** The text this queue last wrote to the path, if any. */
  writtenText(path: string): string | undefined {
    return this.lastWritten.get(path);
  }

  /** Forgets the written texts it remembers (the vault was locked). */
  forgetWrittenTexts(): void {
    this.lastWritten.clear();
  }

  unsavedPaths(): string[] {
    return [...this.slots].filter(([, s]) => !this.isIdle(s)).map(([p]) => p);
  }

  private isIdle(slot: Slot): boolean {
    return (
      slot.scheduled === null &&
      slot.queued === null &&
      !slot.inFlight &&
      slot.failedText === null
    );
  }

  private slot(path: string): Slot {
    let slot = this.slots.get(path);
    if (!slot) {
      slot = {
        timer: null,
        scheduled: null,
        queued: null,
        inFlight: false,
        failedText: null,
        waiters: [],
        idleWaiters: [],
      };
      this.slots.set(path, slot);
    }
    return slot;
  }

  /** True while a rename, move, delete or question holds the writes of `path`. */
  isHeld(path: string): boolean {
    for (const roots of this.holds)
      if (roots.some((r) => isInSubtree(path, r))) return true;
    return false;
  }

  private pump(path: string): void {
    const slot = this.slots.get(path);
    if (!slot || slot.inFlight || this.isHeld(path)) return;
    if (slot.queued === null) {
      this.settleIfIdle(path, slot);
      return;
    }
    const text = slot.queued;
    const waiters = slot.waiters.splice(0);
    slot.queued = null;
    slot.inFlight = true;
    this.write(path, text).then(
      () => {
        slot.inFlight = false;
        slot.failedText = null;
        const filed = this.pathOf(slot) ?? path;
        if (filed === path) this.lastWritten.set(path, text);
        this.writeCounts.set(path, this.writesTo(path) + 1);
        for (const w of waiters) w.resolve();
        this.events.written?.(path, text, this.isIdle(slot));
        this.pump(filed);
      },
      (error: unknown) => {
        slot.inFlight = false;
        // A newer text waiting supersedes the failed one; otherwise it is kept
        // so that the next flush tries it again.
        if (slot.queued === null && slot.scheduled === null)
          slot.failedText = text;
        for (const w of waiters) w.reject(error);
        this.events.failed?.(path, error);
        this.pump(this.pathOf(slot) ?? path);
      },
    );
  }

  /** The path a slot is filed under now (a relocation may have moved it). */
  private pathOf(slot: Slot): string | undefined {
    for (const [path, s] of this.slots) if (s === slot) return path;
    return undefined;
  }

  private settleIfIdle(path: string, slot: Slot): void {
    if (slot.inFlight || slot.queued !== null || slot.scheduled !== null)
      return;
    for (const resolve of slot.idleWaiters.splice(0)) resolve();
    if (slot.failedText === null && slot.waiters.length === 0)
      this.slots.delete(path);
  }

  /** Resolves once the slot has nothing scheduled, queued or in flight. */
  private whenSettled(path: string): Promise<void> {
    const slot = this.slots.get(path);
    if (
      !slot ||
      (!slot.inFlight && slot.queued === null && slot.scheduled === null)
    )
      return Promise.resolve();
    return new Promise<void>((resolve) => slot.idleWaiters.push(resolve));
  }

  private async flushWhere(
    match: (path: string) => boolean,
  ): Promise<string[]> {
    this.collectEditorChanges();
    const all = [...this.slots.keys()].filter(match);
    // Held writes wait for their answer, not for the flush: they count as not written.
    const held = all.filter(
      (p) => this.isHeld(p) && !this.isIdle(this.slot(p)),
    );
    const paths = all.filter((p) => !held.includes(p));
    for (const path of paths) {
      const slot = this.slots.get(path);
      if (!slot) continue;
      const text =
        slot.scheduled ??
        (slot.queued === null && !slot.inFlight ? slot.failedText : null);
      if (text !== null) void this.enqueue(path, text).catch(() => {});
    }
    await Promise.all(paths.map((p) => this.whenSettled(p)));
    return [
      ...held,
      ...paths.filter((p) => this.slots.get(p)?.failedText != null),
    ];
  }

  private relocateWhere(
    match: (path: string) => boolean,
    relocate: (path: string) => string | null,
  ): void {
    for (const [path, text] of [...this.lastWritten]) {
      if (!match(path)) continue;
      this.lastWritten.delete(path);
      const target = relocate(path);
      if (target !== null) this.lastWritten.set(target, text);
    }
    for (const [path, slot] of [...this.slots]) {
      if (!match(path)) continue;
      const target = relocate(path);
      if (target === path) continue;
      this.slots.delete(path);
      if (target === null) {
        if (slot.timer !== null) clearTimeout(slot.timer);
        for (const w of slot.waiters.splice(0)) w.resolve();
        for (const resolve of slot.idleWaiters.splice(0)) resolve();
        this.events.dropped?.(path);
        continue;
      }
      const existing = this.slots.get(target);
      if (existing && !this.isIdle(existing)) {
        // Two sources moved onto one path cannot both win; the moved one is newer.
        if (existing.timer !== null) clearTimeout(existing.timer);
        slot.waiters.push(...existing.waiters);
        slot.idleWaiters.push(...existing.idleWaiters);
      }
      this.slots.set(target, slot);
      if (slot.timer !== null) {
        // The debounce belongs to the old key; restart it for the new one.
        clearTimeout(slot.timer);
        slot.timer = null;
        const waiting = slot.scheduled;
        slot.scheduled = null;
        if (waiting !== null) this.schedule(target, waiting);
      }
    }
  }
}
