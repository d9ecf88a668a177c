// Plug-in code called by the host or the interface runs behind this guard: an
// exception (or a rejected promise) is logged and the call yields nothing, so
// a faulty plug-in never breaks the application's own flow.

export function safeCall<T>(label: string, run: () => T): T | undefined {
  const report = (err: unknown) => {
    console.error(`[plugin-manager] ${label} threw`, err);
  };
  try {
    const result = run();
    if (result && typeof (result as { then?: unknown }).then === "function") {
      (result as unknown as Promise<unknown>).then(undefined, report);
    }
    return result;
  } catch (err) {
    report(err);
    return undefined;
  }
}
