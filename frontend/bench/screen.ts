// The screen as a person sees it, for the fair editor bench: pictures of a
// rectangle of an X display (GetImage on its root window, what the server
// shows), taken one after another, to tell when a page's pixels last showed
// something new after a click.

import { createHash } from "node:crypto";
import { open, request, type Display } from "../e2e/desktop/x11";

/** A rectangle of the screen, in pixels. */
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

const nowMs = () => performance.timeOrigin + performance.now();
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** One X display, opened for pictures of its screen. */
export class Screen {
  private constructor(private readonly display: Display) {}

  static async open(display: string): Promise<Screen> {
    const outer = process.env.DISPLAY;
    process.env.DISPLAY = display;
    try {
      return new Screen(await open());
    } finally {
      if (outer === undefined) delete process.env.DISPLAY;
      else process.env.DISPLAY = outer;
    }
  }

  /** The pixels of `rect` as the server shows them now. */
  async grab(rect: Rect): Promise<Buffer> {
    const body = Buffer.alloc(16);
    body.writeUInt32LE(this.display.root, 0);
    body.writeInt16LE(rect.x, 4);
    body.writeInt16LE(rect.y, 6);
    body.writeUInt16LE(rect.width, 8);
    body.writeUInt16LE(rect.height, 10);
    body.writeUInt32LE(0xffffffff, 12); // every plane
    const reply = await this.display.x.request(request(73, 2, body)); // GetImage, ZPixmap
    return reply.subarray(32);
  }

  close(): void {
    this.display.x.close();
  }
}

/** The least time between two pictures. */
const POLL_MS = 8;

/**
 * Pictures of a rectangle taken from `start` on, until `stop`. A picture is
 * "new" when it differs from every one taken before it (the baseline
 * included): a blinking caret shows two pictures again and again, and neither
 * counts once seen.
 */
export class PixelWatch {
  private readonly seen = new Set<string>();
  private running = false;
  private loop: Promise<void> | null = null;
  /**
   * When the last new picture came to the screen (wall clock, ms): halfway
   * between the picture before it and the one that first showed it.
   */
  lastNew: number | null = null;
  /** The longest time between two pictures, in ms: how fine the times are. */
  longestGap = 0;

  constructor(
    private readonly screen: Screen,
    private readonly rect: Rect,
  ) {}

  /** Takes the baseline picture, then keeps taking pictures. */
  async start(): Promise<void> {
    this.seen.add(hashOf(await this.screen.grab(this.rect)));
    this.running = true;
    this.loop = this.run();
  }

  private async run(): Promise<void> {
    // When the picture before this one was taken.
    let before = nowMs();
    while (this.running) {
      const at = nowMs();
      this.longestGap = Math.max(this.longestGap, at - before);
      const hash = hashOf(await this.screen.grab(this.rect));
      if (!this.seen.has(hash)) {
        this.seen.add(hash);
        this.lastNew = (before + at) / 2;
      }
      before = at;
      const wait = at + POLL_MS - nowMs();
      if (wait > 0) await sleep(wait);
    }
  }

  /**
   * Resolves once no new picture has come for `quietMs` after `after` (wall
   * clock), or at `limit` at the latest; answers whether the pixels settled.
   */
  async settled(
    after: number,
    quietMs: number,
    limit: number,
  ): Promise<boolean> {
    for (;;) {
      const since = Math.max(after, this.lastNew ?? after);
      if (nowMs() - since >= quietMs) return true;
      if (nowMs() >= limit) return false;
      await sleep(20);
    }
  }

  async stop(): Promise<void> {
    this.running = false;
    await this.loop;
  }
}

const hashOf = (pixels: Buffer) =>
  createHash("md5").update(pixels).digest("hex");
