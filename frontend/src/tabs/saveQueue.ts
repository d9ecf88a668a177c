// One save queue per note path, serving every writer of a note (the editors,
// the text and code views, the raw panel). Per path at most one write is in
// flight and only the newest waiting text is kept, so a slow write can never
// land after a newer one. Flushing delivers the editors' own pending changes
// first (through registered flushers), then writes whatever waits.
//
// Each path's saves live in a slot that knows its path and its state (one
// definition of what is still unsaved, see `stateOf`); the owner hears of every
// change of that state and derives the tab's unsaved mark from it. A slot may
// be held (a question about the note's text is open, or the note is gone from
// disk): its writes wait, and the holds move with the slot when a rename or
// move relocates it, so a held text never goes out under another name.
//
// While a rename, move or delete runs on a subtree, writes below it are held
// as well: afterwards they follow the entries to their new paths, or are
// dropped with a deleted subtree, so an edit typed meanwhile never re-creates
// the old path.

import { isInSubtree, relocatedPath } from "./paths";

export const SAVE_DELAY_MS = 200;

export type Writer = (path: string, text: string) => Promise<void>;

/**
 * Where a path's text stands: nothing waits ("idle"), a text waits for its
 * debounce ("waiting"), for the write in flight ("queued") or is being
 * written ("writing"), or the last write failed and its text waits for the
 * next flush ("failed"). Anything but "idle" is not on disk yet.
 */
export type SlotState = "idle" | "waiting" | "queued" | "writing" | "failed";

/**
 * Why a slot's writes wait: a question about the note's text is open, the note
 * is gone from disk, or its disk text is being read to see what changed.
 */
export type HoldReason = "question" | "gone" | "reading";

/** A hold on a slot; it follows the slot when a rename or move relocates it. */
export interface Hold {
  readonly reason: HoldReason;
  /** The path the held slot is filed under now. */
  readonly path: string;
  /** Ends the hold (once; later calls do nothing) and lets the writes go. */
  release(): void;
}

/** What the queue tells its owner; every callback is optional. */
export interface SaveEvents {
  /** Whether the path has text that is not on disk changed (see SlotState). */
  unsaved?(path: string, unsaved: boolean): void;
  /** The path's newest text, queued for writing. */
  queued?(path: string, text: string): void;
  /** A write finished; `idle` when nothing more waits for the path. */
  written?(path: string, text: string, idle: boolean): void;
  failed?(path: string, error: unknown): void;
}

interface Waiter {
  resolve(): void;
  reject(error: unknown): void;
}

interface Slot {
  path: string;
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
  /** Called once the write on its way has finished, either way. */
  landed: Array<() => void>;
  holds: Set<SlotHold>;
  /** Whether the owner was last told the path is unsaved. */
  toldUnsaved: boolean;
}

class SlotHold implements Hold {
  private released = false;

  constructor(
    readonly reason: HoldReason,
    /** The slot it holds: another one when two slots were moved onto one path. */
    public slot: Slot,
    private readonly ended: (slot: Slot) => void,
  ) {}

  get path(): string {
    return this.slot.path;
  }

  release(): void {
    if (this.released) return;
    this.released = true;
    this.slot.holds.delete(this);
    this.ended(this.slot);
  }
}

/** The one definition of a slot's state. */
function stateOf(slot: Slot): SlotState {
  if (slot.inFlight) return "writing";
  if (slot.queued !== null) return "queued";
  if (slot.scheduled !== null) return "waiting";
  if (slot.failedText !== null) return "failed";
  return "idle";
}

/** Nothing will be written for the slot unless something new asks for it. */
const settled = (slot: Slot) => {
  const state = stateOf(slot);
  return state === "idle" || state === "failed";
};

export class SaveQueue {
  private readonly slots = new Map<string, Slot>();
  private readonly flushers = new Set<() => void>();
  // The subtrees a rename, move or delete is running on.
  private readonly changing = new Set<string[]>();
  // The text each path's file was last known to hold: written here, or read
  // (see noteDiskText). Two changes made apart are put together from it.
  private readonly diskTexts = new Map<string, string>();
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
      if (waiting !== null)
        void this.enqueue(slot.path, waiting).catch(() => {});
    }, delay);
    this.tell(slot);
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
    this.tell(slot);
    this.pump(slot);
    return done;
  }

  /**
   * Holds the writes of `path` until the hold is released: they wait, and a
   * flush counts them as not written. The hold lives on the path's slot and
   * goes where the slot goes.
   */
  hold(path: string, reason: HoldReason = "question"): Hold {
    const hold = new SlotHold(reason, this.slot(path), (slot) => {
      if (this.slots.get(slot.path) === slot) this.pump(slot);
    });
    hold.slot.holds.add(hold);
    return hold;
  }

  /** The hold of that reason on the path's slot, if there is one. */
  holdOf(path: string, reason: HoldReason): Hold | undefined {
    const slot = this.slots.get(path);
    if (!slot) return undefined;
    return [...slot.holds].find((h) => h.reason === reason);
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
    for (const slot of [...this.slots.values()]) {
      if (!isInSubtree(slot.path, root)) continue;
      this.clear(slot);
      this.settleIfIdle(slot);
      this.tell(slot);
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
    this.changing.add(roots);
    let ok = false;
    try {
      ok = await operation();
    } finally {
      if (ok) this.relocateWhere(inside, relocate);
      this.changing.delete(roots);
      for (const slot of [...this.slots.values()]) this.pump(slot);
    }
    return ok;
  }

  /** Moves the saves (and holds) of `from` and below to the same place below `to`. */
  retarget(from: string, to: string): void {
    this.relocateWhere(
      (p) => isInSubtree(p, from),
      (p) => relocatedPath(p, from, to),
    );
    for (const slot of [...this.slots.values()]) this.pump(slot);
  }

  /** Where the path's text stands ("idle" for a path the queue holds nothing of). */
  state(path: string): SlotState {
    const slot = this.slots.get(path);
    return slot ? stateOf(slot) : "idle";
  }

  /** True when a text for the path (or, without one, for any path) is not on disk yet. */
  hasUnsaved(path?: string): boolean {
    if (path !== undefined) return this.state(path) !== "idle";
    return [...this.slots.values()].some((s) => stateOf(s) !== "idle");
  }

  /** How many writes to the path have finished, to tell later whether one landed meanwhile. */
  writesTo(path: string): number {
    return this.writeCounts.get(path) ?? 0;
  }

  /** The text the path's file was last known to hold (written here, or read), if any. */
  diskText(path: string): string | undefined {
    return this.diskTexts.get(path);
  }

  /** The path's file holds `text`, as it was just read. */
  noteDiskText(path: string, text: string): void {
    this.diskTexts.set(path, text);
  }

  /** Forgets the disk texts it remembers (the vault was locked). */
  forgetDiskTexts(): void {
    this.diskTexts.clear();
  }

  /** The newest text of the path not on disk yet, but for one being written; null when none waits. */
  newestText(path: string): string | null {
    const slot = this.slots.get(path);
    if (!slot) return null;
    return slot.scheduled ?? slot.queued ?? slot.failedText;
  }

  /** Resolves once no write of the path is on its way (a held slot starts none). */
  whenNotWriting(path: string): Promise<void> {
    const slot = this.slots.get(path);
    if (!slot?.inFlight) return Promise.resolve();
    return new Promise<void>((resolve) => slot.landed.push(resolve));
  }

  unsavedPaths(): string[] {
    return [...this.slots.values()]
      .filter((s) => stateOf(s) !== "idle")
      .map((s) => s.path);
  }

  /** True while a rename, move, delete or a hold on its slot holds the writes of `path`. */
  isHeld(path: string): boolean {
    return (this.slots.get(path)?.holds.size ?? 0) > 0 || this.isChanging(path);
  }

  /** True while one of the app's own renames, moves or deletes runs on `path`. */
  isChanging(path: string): boolean {
    for (const roots of this.changing)
      if (roots.some((r) => isInSubtree(path, r))) return true;
    return false;
  }

  private slot(path: string): Slot {
    let slot = this.slots.get(path);
    if (!slot) {
      slot = {
        path,
        timer: null,
        scheduled: null,
        queued: null,
        inFlight: false,
        failedText: null,
        waiters: [],
        idleWaiters: [],
        landed: [],
        holds: new Set(),
        toldUnsaved: false,
      };
      this.slots.set(path, slot);
    }
    return slot;
  }

  /** Tells the owner when the slot's unsaved state is not what it was last told. */
  private tell(slot: Slot): void {
    const unsaved = stateOf(slot) !== "idle";
    if (unsaved === slot.toldUnsaved) return;
    slot.toldUnsaved = unsaved;
    this.events.unsaved?.(slot.path, unsaved);
  }

  /** Drops every text the slot waits to write; a write in flight still finishes. */
  private clear(slot: Slot): void {
    if (slot.timer !== null) clearTimeout(slot.timer);
    slot.timer = null;
    slot.scheduled = null;
    slot.queued = null;
    slot.failedText = null;
    for (const w of slot.waiters.splice(0)) w.resolve();
  }

  private pump(slot: Slot): void {
    if (slot.inFlight || this.isHeld(slot.path)) return;
    if (slot.queued === null) {
      this.settleIfIdle(slot);
      return;
    }
    const text = slot.queued;
    const path = slot.path;
    const waiters = slot.waiters.splice(0);
    slot.queued = null;
    slot.inFlight = true;
    this.write(path, text).then(
      () => {
        slot.inFlight = false;
        for (const resolve of slot.landed.splice(0)) resolve();
        slot.failedText = null;
        // Written under the path it was filed under when the write began.
        if (slot.path === path) this.diskTexts.set(path, text);
        this.writeCounts.set(path, this.writesTo(path) + 1);
        for (const w of waiters) w.resolve();
        this.tell(slot);
        this.events.written?.(path, text, stateOf(slot) === "idle");
        this.pump(slot);
      },
      (error: unknown) => {
        slot.inFlight = false;
        for (const resolve of slot.landed.splice(0)) resolve();
        if (slot.path !== path) {
          // The note moved while its text was on the way to the old place: the
          // text goes to the new one (unless a newer one waits), with whoever
          // waits for it, and the old place's refusal is nobody's failure.
          if (slot.queued === null && slot.scheduled === null)
            slot.queued = text;
          slot.waiters.push(...waiters);
          this.pump(slot);
          return;
        }
        // A newer text waiting supersedes the failed one; otherwise it is kept
        // so that the next flush tries it again.
        if (slot.queued === null && slot.scheduled === null)
          slot.failedText = text;
        for (const w of waiters) w.reject(error);
        this.tell(slot);
        this.events.failed?.(path, error);
        this.pump(slot);
      },
    );
  }

  private settleIfIdle(slot: Slot): void {
    if (!settled(slot)) return;
    for (const resolve of slot.idleWaiters.splice(0)) resolve();
    if (
      stateOf(slot) === "idle" &&
      slot.waiters.length === 0 &&
      slot.holds.size === 0 &&
      this.slots.get(slot.path) === slot
    )
      this.slots.delete(slot.path);
  }

  /** Resolves once the slot has nothing scheduled, queued or in flight. */
  private whenSettled(path: string): Promise<void> {
    const slot = this.slots.get(path);
    if (!slot || settled(slot)) return Promise.resolve();
    return new Promise<void>((resolve) => slot.idleWaiters.push(resolve));
  }

  private async flushWhere(
    match: (path: string) => boolean,
  ): Promise<string[]> {
    this.collectEditorChanges();
    const all = [...this.slots.keys()].filter(match);
    // Held writes wait for their answer, not for the flush: they count as not written.
    const held = all.filter(
      (p) => this.isHeld(p) && stateOf(this.slot(p)) !== "idle",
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
    for (const [path, text] of [...this.diskTexts]) {
      if (!match(path)) continue;
      this.diskTexts.delete(path);
      const target = relocate(path);
      if (target !== null) this.diskTexts.set(target, text);
    }
    for (const slot of [...this.slots.values()]) {
      const path = slot.path;
      if (!match(path)) continue;
      const target = relocate(path);
      if (target === path) continue;
      this.slots.delete(path);
      // The old path has nothing waiting any more.
      if (slot.toldUnsaved) this.events.unsaved?.(path, false);
      slot.toldUnsaved = false;
      if (target === null) {
        this.clear(slot);
        for (const resolve of slot.idleWaiters.splice(0)) resolve();
        for (const hold of [...slot.holds]) hold.release();
        continue;
      }
      const existing = this.slots.get(target);
      if (existing) {
        // Two sources moved onto one path cannot both win; the moved one is newer.
        if (existing.timer !== null) clearTimeout(existing.timer);
        slot.waiters.push(...existing.waiters);
        slot.idleWaiters.push(...existing.idleWaiters);
        for (const hold of existing.holds) {
          hold.slot = slot;
          slot.holds.add(hold);
        }
      }
      slot.path = target;
      this.slots.set(target, slot);
      if (slot.timer !== null) {
        // The debounce belongs to the old key; restart it for the new one.
        clearTimeout(slot.timer);
        slot.timer = null;
        const waiting = slot.scheduled;
        slot.scheduled = null;
        if (waiting !== null) this.schedule(target, waiting);
      }
      this.tell(slot);
    }
  }
}
