// A subscriber list whose version rises with every change, for readers that
// render from a table kept outside React (useSyncExternalStore).

export class Signal {
  private readonly listeners = new Set<() => void>();
  version = 0;
  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  raise(): void {
    this.version++;
    for (const l of [...this.listeners]) l();
  }
  /** Drops every subscriber. */
  clear(): void {
    this.listeners.clear();
  }
}
