// Reading what an event brings from code that is not this module's: a value
// of any shape, read field by field into what the event is said to carry.

/** Reads a payload into its event's type; null when it does not fit. */
export type Reader<T> = (payload: unknown) => T | null;

/** A field of an object payload; undefined for any other payload. */
export const field = (payload: unknown, name: string): unknown =>
  payload && typeof payload === "object"
    ? (payload as Record<string, unknown>)[name]
    : undefined;

/** An event that carries nothing: whatever comes with it is ignored. */
export const nothing: Reader<void> = () => undefined;
