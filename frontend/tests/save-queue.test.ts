import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SaveQueue } from "../src/tabs/saveQueue";

// A disk whose writes finish only when the test says so.
function slowDisk() {
  const disk = new Map<string, string>();
  const pending: Array<{
    path: string;
    text: string;
    finish: (error?: unknown) => void;
  }> = [];
  let inFlight = 0;
  let maxInFlight = 0;
  const write = (path: string, text: string) =>
    new Promise<void>((resolve, reject) => {
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      pending.push({
        path,
        text,
        finish: (error) => {
          inFlight--;
          if (error === undefined) {
            disk.set(path, text);
            resolve();
          } else reject(error);
        },
      });
    });
  const finishNext = async (error?: unknown) => {
    pending.shift()?.finish(error);
    await vi.advanceTimersByTimeAsync(0);
  };
  return { disk, pending, write, finishNext, maxInFlight: () => maxInFlight };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the save queue", () => {
  it("writes one text per pause, and only the newest", async () => {
    const d = slowDisk();
    const q = new SaveQueue(d.write);
    q.schedule("/v/a.md", "a");
    await vi.advanceTimersByTimeAsync(150);
    q.schedule("/v/a.md", "ab");
    await vi.advanceTimersByTimeAsync(199);
    expect(d.pending).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(d.pending.map((w) => w.text)).toEqual(["ab"]);
    expect(q.hasUnsaved("/v/a.md")).toBe(true);
    await d.finishNext();
    expect(d.disk.get("/v/a.md")).toBe("ab");
    expect(q.hasUnsaved()).toBe(false);
  });

  it("keeps one write in flight per path and ends with the later text after a slow write", async () => {
    const d = slowDisk();
    const q = new SaveQueue(d.write);
    const first = q.enqueue("/v/a.md", "one");
    const second = q.enqueue("/v/a.md", "two");
    const third = q.enqueue("/v/a.md", "three");
    // Another path is not held up by the slow one.
    void q.enqueue("/v/b.md", "other");
    expect(d.pending.map((w) => `${w.path}:${w.text}`)).toEqual([
      "/v/a.md:one",
      "/v/b.md:other",
    ]);
    await d.finishNext();
    await first;
    expect(d.pending.map((w) => w.text)).toEqual(["other", "three"]);
    await d.finishNext();
    await d.finishNext();
    await Promise.all([second, third]);
    expect(d.disk.get("/v/a.md")).toBe("three");
    expect(d.maxInFlight()).toBe(2);
  });

  it("flushes the editors' unreported changes and waits for the writes", async () => {
    const d = slowDisk();
    const q = new SaveQueue(d.write);
    q.registerFlusher(() => q.schedule("/v/a.md", "typed just now"));
    let done = false;
    const flushed = q.flushAll().then((failed) => {
      done = true;
      return failed;
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(d.pending.map((w) => w.text)).toEqual(["typed just now"]);
    expect(done).toBe(false);
    await d.finishNext();
    expect(await flushed).toEqual([]);
    expect(d.disk.get("/v/a.md")).toBe("typed just now");
  });

  it("keeps a failed text unsaved and writes it again on the next flush", async () => {
    const d = slowDisk();
    const failed = vi.fn();
    const q = new SaveQueue(d.write, { failed });
    const rejected = expect(q.enqueue("/v/a.md", "text")).rejects.toBe(
      "IO error: disk full",
    );
    await d.finishNext("IO error: disk full");
    await rejected;
    expect(failed).toHaveBeenCalledWith("/v/a.md", "IO error: disk full");
    expect(q.unsavedPaths()).toEqual(["/v/a.md"]);

    const again = q.flushAll();
    await vi.advanceTimersByTimeAsync(0);
    await d.finishNext("IO error: disk full");
    expect(await again).toEqual(["/v/a.md"]);

    const third = q.flushAll();
    await vi.advanceTimersByTimeAsync(0);
    await d.finishNext();
    expect(await third).toEqual([]);
    expect(d.disk.get("/v/a.md")).toBe("text");
    expect(q.hasUnsaved()).toBe(false);
  });

  it("flushes a subtree at its / boundary only", async () => {
    const d = slowDisk();
    const q = new SaveQueue(d.write);
    q.schedule("/v/a/x.md", "x");
    q.schedule("/v/ab/y.md", "y");
    void q.flushSubtree("/v/a/");
    await vi.advanceTimersByTimeAsync(0);
    expect(d.pending.map((w) => w.path)).toEqual(["/v/a/x.md"]);
    expect(q.hasUnsaved("/v/ab/y.md")).toBe(true);
  });
});

describe("saves held while a question about the note is open", () => {
  it("writes nothing of the held note until the answer, counts it as not written, then writes the newest text", async () => {
    const d = slowDisk();
    const q = new SaveQueue(d.write);
    const hold = q.hold("/v/a.md");
    const release = () => hold.release();
    expect(q.isHeld("/v/a.md")).toBe(true);
    expect(q.isHeld("/v/a.md.bak")).toBe(false);
    q.schedule("/v/a.md", "one");
    q.schedule("/v/b.md", "other");
    await vi.advanceTimersByTimeAsync(200);
    void q.enqueue("/v/a.md", "two").catch(() => {});
    // Only the other note is written; a flush does not wait for the held one.
    expect(d.pending.map((w) => w.path)).toEqual(["/v/b.md"]);
    const flushed = q.flushAll();
    await d.finishNext();
    expect(await flushed).toEqual(["/v/a.md"]);
    expect(q.hasUnsaved("/v/a.md")).toBe(true);
    release();
    expect(q.isHeld("/v/a.md")).toBe(false);
    expect(d.pending.map((w) => w.text)).toEqual(["two"]);
    await d.finishNext();
    expect(d.disk.get("/v/a.md")).toBe("two");
    expect(q.hasUnsaved()).toBe(false);
    // A second release changes nothing.
    release();
    expect(d.pending).toHaveLength(0);
  });
});

describe("a hold lives on the note's slot", () => {
  it("moves with a rename, so the held text goes out under the new name only after the answer", async () => {
    const d = slowDisk();
    const q = new SaveQueue(d.write);
    q.schedule("/v/a.md", "typed");
    const question = q.hold("/v/a.md");
    let finish!: (ok: boolean) => void;
    const renamed = q.whileChanging(
      ["/v/a.md"],
      () => new Promise<boolean>((r) => (finish = r)),
      () => "/v/b.md",
    );
    await vi.advanceTimersByTimeAsync(500);
    finish(true);
    expect(await renamed).toBe(true);
    await vi.advanceTimersByTimeAsync(500);
    // Still held, now under the new name; nothing went out under either.
    expect(d.pending).toHaveLength(0);
    expect(question.path).toBe("/v/b.md");
    expect(q.isHeld("/v/b.md")).toBe(true);
    expect(q.isHeld("/v/a.md")).toBe(false);
    expect(q.holdOf("/v/b.md", "question")).toBe(question);
    expect(q.state("/v/b.md")).toBe("queued");
    question.release();
    await vi.advanceTimersByTimeAsync(200);
    expect(d.pending.map((w) => `${w.path}:${w.text}`)).toEqual([
      "/v/b.md:typed",
    ]);
  });

  it("tells its owner when a path becomes unsaved and when it is on disk, across a failure and a move", async () => {
    const d = slowDisk();
    const told: string[] = [];
    const q = new SaveQueue(d.write, {
      unsaved: (path, unsaved) => told.push(`${path} ${unsaved}`),
    });
    q.schedule("/v/a.md", "one");
    q.schedule("/v/a.md", "two");
    await vi.advanceTimersByTimeAsync(200);
    await d.finishNext("disk full");
    expect(q.state("/v/a.md")).toBe("failed");
    q.retarget("/v/a.md", "/v/b.md");
    void q.flushAll();
    await d.finishNext();
    expect(told).toEqual([
      "/v/a.md true",
      "/v/a.md false",
      "/v/b.md true",
      "/v/b.md false",
    ]);
    expect(d.disk.get("/v/b.md")).toBe("two");
  });
});

describe("a note moved outside while its text is being written", () => {
  // The user answers the question about the moved note before or after the
  // write to the old place comes back refused.
  it.each([["after"], ["before"]])(
    "writes the text at the new place, the answer coming %s the old place's refusal",
    async (answered) => {
      const d = slowDisk();
      const failed: string[] = [];
      const q = new SaveQueue(d.write, {
        failed: (path) => failed.push(path),
      });
      const written = q.enqueue("/v/Trips/Route.md", "Day one. and d");
      await vi.advanceTimersByTimeAsync(0);
      expect(d.pending.map((w) => w.path)).toEqual(["/v/Trips/Route.md"]);
      // The folder was renamed outside; the tab follows it while the write is out.
      const question = q.hold("/v/Trips/Route.md", "question");
      q.retarget("/v/Trips", "/v/Journeys");
      const answer = () => {
        question.release();
        return q.flushPath("/v/Journeys/Route.md");
      };
      let flushed: Promise<string[]>;
      if (answered === "before") {
        flushed = answer();
        await d.finishNext("gone from disk");
      } else {
        await d.finishNext("gone from disk");
        // Nothing goes to the new place before the user answers.
        expect(d.pending).toHaveLength(0);
        flushed = answer();
        await vi.advanceTimersByTimeAsync(0);
      }
      expect(d.pending.map((w) => w.path)).toEqual(["/v/Journeys/Route.md"]);
      await d.finishNext();
      await expect(written).resolves.toBeUndefined();
      expect(await flushed).toEqual([]);
      expect(d.disk.get("/v/Journeys/Route.md")).toBe("Day one. and d");
      expect(failed).toEqual([]);
      expect(q.hasUnsaved()).toBe(false);
    },
  );
});

describe("saves during a rename, move or delete", () => {
  it("holds an edit typed during a rename and writes it under the new path", async () => {
    const d = slowDisk();
    const q = new SaveQueue(d.write);
    q.schedule("/v/old/n.md", "before");
    let finishRename!: (ok: boolean) => void;
    const renamed = q.whileChanging(
      ["/v/old"],
      () => new Promise<boolean>((r) => (finishRename = r)),
      (p) => p.replace("/v/old", "/v/new"),
    );
    await vi.advanceTimersByTimeAsync(0);
    // The waiting save is written before the rename starts.
    await d.finishNext();
    expect(d.disk.get("/v/old/n.md")).toBe("before");
    q.schedule("/v/old/n.md", "during");
    await vi.advanceTimersByTimeAsync(500);
    expect(d.pending).toHaveLength(0);
    finishRename(true);
    expect(await renamed).toBe(true);
    await vi.advanceTimersByTimeAsync(200);
    expect(d.pending.map((w) => `${w.path}:${w.text}`)).toEqual([
      "/v/new/n.md:during",
    ]);
    await d.finishNext();
    expect([...d.disk.keys()]).toEqual(["/v/old/n.md", "/v/new/n.md"]);
  });

  it.each([
    ["a failed rename", false, ["/v/old/n.md:during"]],
    ["a delete", true, []],
  ])(
    "after %s the held edit is written where it was or dropped",
    async (_name, ok, expected) => {
      const d = slowDisk();
      const q = new SaveQueue(d.write);
      let finish!: (ok: boolean) => void;
      const changed = q.whileChanging(
        ["/v/old"],
        () => new Promise<boolean>((r) => (finish = r)),
        () => null,
      );
      await vi.advanceTimersByTimeAsync(0);
      void q.enqueue("/v/old/n.md", "during").catch(() => {});
      finish(ok);
      expect(await changed).toBe(ok);
      await vi.advanceTimersByTimeAsync(0);
      expect(d.pending.map((w) => `${w.path}:${w.text}`)).toEqual(expected);
      expect(q.hasUnsaved("/v/old/n.md")).toBe(!ok);
    },
  );
});
