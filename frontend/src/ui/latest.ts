// Searching fields ask again on every pause in typing, and the answers can
// come back out of order. Each question takes a ticket; only the newest
// ticket is current, so an answer to a superseded question is dropped.

export interface Latest {
  /** A new ticket, superseding every earlier one; call it to learn whether it is still the newest. */
  next(): () => boolean;
  /** Supersedes every ticket handed out (the question was withdrawn). */
  cancel(): void;
}

export function createLatest(): Latest {
  let newest = 0;
  return {
    next() {
      const mine = ++newest;
      return () => mine === newest;
    },
    cancel() {
      newest++;
    },
  };
}
