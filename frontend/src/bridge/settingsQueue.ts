// A debounced writer of one whole settings file. A burst of queued objects
// becomes one write of the last object, and every caller of the burst is
// released by that write; nobody ever sees a rejection.
//
// Before writing, the file is read again and the queued object is laid over
// what is on disk, so keys that another writer (the back-end, a plug-in, an
// earlier start) put there survive. When that read fails the write is dropped:
// writing blind could replace a file we could not read with a partial object.
//
// Keys that only the back-end writes (the vault's storage backend and whether it
// is encrypted, which the moves between the folder and the database set) are
// kept as the file has them.
//
// A caller that changes a few keys queues an update instead of a whole object:
// it runs on the file's content at the moment of writing, after any whole
// object queued meanwhile, so an object built from an older read cannot undo it.

export const SETTINGS_WRITE_DELAY_MS = 300;

export type SettingsObject = Record<string, unknown>;

export interface SettingsFileAccess<Target> {
  /** The file's current content, or a rejection when it cannot be read as an object. */
  readCurrent(target: Target): Promise<SettingsObject>;
  /**
   * Keys that only the back-end writes: each write keeps them as the file has
   * them (or leaves them out when it has none), whatever was queued.
   */
  backEndKeys?: readonly string[];
  write(target: Target, json: string): Promise<unknown>;
  /** Reports a failed write or a refused merge. */
  report(error: unknown): void;
}

export type SettingsUpdate = (current: SettingsObject) => SettingsObject;

interface Pending<Target> {
  /** The whole object queued last, if any. */
  object: SettingsObject | null;
  updates: SettingsUpdate[];
  target: Target;
}

function applied(
  pending: Pending<unknown>,
  base: SettingsObject,
): SettingsObject {
  return pending.updates.reduce((current, update) => update(current), {
    ...base,
    ...pending.object,
  });
}

export class SettingsQueue<Target> {
  private pending: Pending<Target> | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private waiters: Array<() => void> = [];
  // Writes of one file run one after another, never overlapping.
  private tail: Promise<void> = Promise.resolve();

  constructor(private readonly access: SettingsFileAccess<Target>) {}

  queue(object: SettingsObject, target: Target): Promise<void> {
    const updates = this.takeOver(target)?.updates ?? [];
    this.pending = { object, updates, target };
    return this.arm();
  }

  /** Queues a change of some keys, applied to the file's content when it is written. */
  update(update: SettingsUpdate, target: Target): Promise<void> {
    const pending = this.takeOver(target) ?? {
      object: null,
      updates: [],
      target,
    };
    this.pending = { ...pending, updates: [...pending.updates, update] };
    return this.arm();
  }

  // The pending write when it is for `target`. One for another file (the vault
  // before a switch) starts now instead of being replaced.
  private takeOver(target: Target): Pending<Target> | null {
    if (this.pending && this.pending.target !== target) void this.flush();
    return this.pending;
  }

  private arm(): Promise<void> {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.run();
    }, SETTINGS_WRITE_DELAY_MS);
    return new Promise<void>((resolve) => this.waiters.push(resolve));
  }

  /**
   * A deep copy of the queued object with the queued updates applied, or null
   * when no whole object is queued (the file itself is then the better base).
   */
  queuedCopy(): SettingsObject | null {
    return this.pending?.object
      ? structuredClone(applied(this.pending, {}))
      : null;
  }

  /** Starts the pending write now; resolves when it has finished (at once when idle). */
  flush(): Promise<void> {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    return this.run();
  }

  private run(): Promise<void> {
    const pending = this.pending;
    const waiters = this.waiters;
    this.pending = null;
    this.waiters = [];
    if (!pending) {
      for (const resolve of waiters) resolve();
      // Nothing queued: still let a caller (quitting) wait for a write in flight.
      return this.tail;
    }
    this.tail = this.tail.then(async () => {
      try {
        const onDisk = await this.access.readCurrent(pending.target);
        const next = applied(pending, onDisk);
        for (const key of this.access.backEndKeys ?? []) {
          if (key in onDisk) next[key] = onDisk[key];
          else delete next[key];
        }
        await this.access.write(pending.target, JSON.stringify(next));
      } catch (err) {
        this.access.report(err);
      }
      for (const resolve of waiters) resolve();
    });
    return this.tail;
  }
}
