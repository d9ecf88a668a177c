// What another program does when it hands data to the application over X11: it owns
// the clipboard and answers the toolkit's requests for its contents, or drags files
// onto the window through the XDND protocol (version 5) and answers the drop's
// request for their "text/uri-list". Speaks to the display like x11.ts, one
// connection and one small window of its own.

import { Deadline } from "../deadline";
import {
  internAtom,
  open,
  request,
  type Connection,
  type Display,
} from "./x11";

const CURRENT_TIME = 0;
const ATOM_TYPE = 4; // the predefined atom ATOM
const INPUT_ONLY = 2;
const SELECTION_REQUEST = 30;
const CLIENT_MESSAGE = 33;
const XDND_VERSION = 5;

interface Atoms {
  clipboard: number;
  targets: number;
  xdndAware: number;
  xdndSelection: number;
  xdndEnter: number;
  xdndPosition: number;
  xdndStatus: number;
  xdndDrop: number;
  xdndFinished: number;
  xdndLeave: number;
  xdndActionCopy: number;
}

// A ClientMessage of format 32 to `window`, with up to five longs of data.
function clientMessage(window: number, type: number, data: number[]): Buffer {
  const event = Buffer.alloc(32);
  event[0] = CLIENT_MESSAGE;
  event[1] = 32;
  event.writeUInt32LE(window, 4);
  event.writeUInt32LE(type, 8);
  data.forEach((value, i) => event.writeUInt32LE(value >>> 0, 12 + 4 * i));
  return event;
}

function sendEvent(x: Connection, destination: number, event: Buffer): void {
  const body = Buffer.alloc(8);
  body.writeUInt32LE(destination, 0);
  body.writeUInt32LE(0, 4); // no event mask: straight to the window's owner
  x.send(request(25, 0, Buffer.concat([body, event]))); // SendEvent
}

/** Data that another program offers: the clipboard's contents, or files being dragged. */
export class DataSource {
  // What the selections offer now, by selection atom: target atom -> type atom and bytes.
  private readonly offers = new Map<
    number,
    Map<number, { type: number; format: 8 | 32; data: Buffer }>
  >();
  private readonly messages: Buffer[] = [];
  private messageArrived: () => void = () => {};

  private constructor(
    private readonly display: Display,
    private readonly window: number,
    private readonly atoms: Atoms,
  ) {
    display.x.onEvent = (event) => this.onEvent(event);
  }

  static async open(): Promise<DataSource> {
    const display = await open();
    const { x } = display;
    try {
      const window = display.idBase | (1 & display.idMask);
      const create = Buffer.alloc(28);
      create.writeUInt32LE(window, 0);
      create.writeUInt32LE(display.root, 4);
      create.writeUInt16LE(1, 12); // width
      create.writeUInt16LE(1, 14); // height
      create.writeUInt16LE(INPUT_ONLY, 18);
      x.send(request(1, 0, create)); // CreateWindow, depth copied from the parent
      const atom = (name: string) => internAtom(x, name);
      const atoms: Atoms = {
        clipboard: await atom("CLIPBOARD"),
        targets: await atom("TARGETS"),
        xdndAware: await atom("XdndAware"),
        xdndSelection: await atom("XdndSelection"),
        xdndEnter: await atom("XdndEnter"),
        xdndPosition: await atom("XdndPosition"),
        xdndStatus: await atom("XdndStatus"),
        xdndDrop: await atom("XdndDrop"),
        xdndFinished: await atom("XdndFinished"),
        xdndLeave: await atom("XdndLeave"),
        xdndActionCopy: await atom("XdndActionCopy"),
      };
      return new DataSource(display, window, atoms);
    } catch (err) {
      x.close();
      throw err;
    }
  }

  // Offers `contents` (MIME type -> bytes) on `selection`, replacing what it offered.
  private async own(
    selection: number,
    contents: Record<string, Uint8Array>,
  ): Promise<void> {
    const offer = new Map<
      number,
      { type: number; format: 8 | 32; data: Buffer }
    >();
    const targets: number[] = [this.atoms.targets];
    for (const [mime, bytes] of Object.entries(contents)) {
      const data = Buffer.from(bytes);
      // Larger contents would need the incremental transfer, which this source does not speak.
      if (data.length + 64 > this.display.maxRequestBytes)
        throw new Error(
          `${mime} of ${data.length} bytes is too large to offer in one piece`,
        );
      const target = await internAtom(this.display.x, mime);
      targets.push(target);
      offer.set(target, { type: target, format: 8, data });
    }
    const list = Buffer.alloc(4 * targets.length);
    targets.forEach((t, i) => list.writeUInt32LE(t, 4 * i));
    offer.set(this.atoms.targets, { type: ATOM_TYPE, format: 32, data: list });
    this.offers.set(selection, offer);
    const body = Buffer.alloc(12);
    body.writeUInt32LE(this.window, 0);
    body.writeUInt32LE(selection, 4);
    body.writeUInt32LE(CURRENT_TIME, 8);
    this.display.x.send(request(22, 0, body)); // SetSelectionOwner
    await internAtom(this.display.x, "CLIPBOARD"); // a round trip: the server took it
  }

  /** How many requests for the offered contents were answered: a paste that read them. */
  served = 0;
  /** How many requests reached the owner, answered or not. */
  asked = 0;
  // An owner that takes requests and never answers them, as a program that hangs does.
  private silent = false;

  /** Becomes the clipboard's owner, offering `contents` (MIME type -> bytes) until closed. */
  offerClipboard(contents: Record<string, Uint8Array>): Promise<void> {
    return this.own(this.atoms.clipboard, contents);
  }

  /**
   * Becomes the clipboard's owner and never answers a request for its contents, not
   * even for the list of types it offers, until closed.
   */
  holdClipboard(): Promise<void> {
    this.silent = true;
    return this.own(this.atoms.clipboard, {});
  }

  private onEvent(event: Buffer): void {
    const code = event[0] & 0x7f;
    if (code === SELECTION_REQUEST) {
      this.asked += 1;
      if (!this.silent) this.answer(event);
    } else if (code === CLIENT_MESSAGE) {
      this.messages.push(event);
      this.messageArrived();
    }
  }

  // Puts the asked-for contents on the requestor's property and tells it so (no
  // property: refused).
  private answer(event: Buffer): void {
    const time = event.readUInt32LE(4);
    const requestor = event.readUInt32LE(12);
    const selection = event.readUInt32LE(16);
    const target = event.readUInt32LE(20);
    const property = event.readUInt32LE(24) || target;
    const offer = this.offers.get(selection)?.get(target);
    if (offer) {
      this.served += 1;
      const units =
        offer.format === 8 ? offer.data.length : offer.data.length / 4;
      const head = Buffer.alloc(20);
      head.writeUInt32LE(requestor, 0);
      head.writeUInt32LE(property, 4);
      head.writeUInt32LE(offer.type, 8);
      head[12] = offer.format;
      head.writeUInt32LE(units, 16);
      const pad = Buffer.alloc((4 - (offer.data.length % 4)) % 4);
      this.display.x.send(
        request(18, 0, Buffer.concat([head, offer.data, pad])),
      ); // ChangeProperty, replace
    }
    const notify = Buffer.alloc(32);
    notify[0] = 31; // SelectionNotify
    notify.writeUInt32LE(time, 4);
    notify.writeUInt32LE(requestor, 8);
    notify.writeUInt32LE(selection, 12);
    notify.writeUInt32LE(target, 16);
    notify.writeUInt32LE(offer ? property : 0, 20);
    sendEvent(this.display.x, requestor, notify);
  }

  // The next ClientMessage of `type` from the target, or null once a deadline of
  // `timeoutMs` (on a free machine, stretched by the load as it goes) has passed.
  private async message(
    type: number,
    timeoutMs: number,
  ): Promise<Buffer | null> {
    const deadline = new Deadline(timeoutMs);
    for (;;) {
      const at = this.messages.findIndex((m) => m.readUInt32LE(8) === type);
      if (at >= 0) return this.messages.splice(at, 1)[0];
      if (deadline.passed()) return null;
      await new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, 100);
        this.messageArrived = () => {
          clearTimeout(timer);
          resolve();
        };
      });
    }
  }

  /** Whether `window` says it takes drops (it has XdndAware). */
  async takesDrops(window: number): Promise<boolean> {
    const query = Buffer.alloc(20);
    query.writeUInt32LE(window, 0);
    query.writeUInt32LE(this.atoms.xdndAware, 4);
    query.writeUInt32LE(0, 8); // any type
    query.writeUInt32LE(1, 16);
    const property = await this.display.x.request(request(20, 0, query)); // GetProperty
    return property.readUInt32LE(16) === 1;
  }

  /**
   * Drags `uris` (as a file manager offers files) onto `target`, a top-level window,
   * and drops them at the screen point (`rootX`, `rootY`) once the window accepts
   * them. Answers whether the window took the drop (its XdndFinished said so).
   */
  async dragFiles(
    target: number,
    rootX: number,
    rootY: number,
    uris: string[],
  ): Promise<boolean> {
    const x = this.display.x;
    if (!(await this.takesDrops(target)))
      throw new Error(`window ${target} takes no drops (no XdndAware)`);

    const uriList = await internAtom(this.display.x, "text/uri-list");
    await this.own(this.atoms.xdndSelection, {
      "text/uri-list": Buffer.from(uris.map((u) => `${u}\r\n`).join("")),
    });
    this.messages.length = 0;
    sendEvent(
      x,
      target,
      clientMessage(target, this.atoms.xdndEnter, [
        this.window,
        XDND_VERSION << 24,
        uriList,
        0,
        0,
      ]),
    );
    // The pointer comes in from the window's edge in a few steps, as a hand moves it;
    // each position waits for the window's answer, as the protocol asks.
    const steps = 6;
    let accepted = false;
    for (let step = 1; step <= steps + 4; step++) {
      const f = Math.min(step, steps) / steps;
      const px = Math.round(rootX * f);
      const py = Math.round(rootY * f);
      sendEvent(
        x,
        target,
        clientMessage(target, this.atoms.xdndPosition, [
          this.window,
          0,
          (px << 16) | py,
          CURRENT_TIME,
          this.atoms.xdndActionCopy,
        ]),
      );
      const status = await this.message(this.atoms.xdndStatus, 1000);
      accepted = status !== null && (status.readUInt32LE(16) & 1) === 1;
      if (step >= steps && accepted) break;
    }
    sendEvent(
      x,
      target,
      clientMessage(target, this.atoms.xdndDrop, [
        this.window,
        0,
        CURRENT_TIME,
        0,
        0,
      ]),
    );
    const finished = await this.message(this.atoms.xdndFinished, 5000);
    if (!finished)
      throw new Error(
        "the window did not finish the drop within 5 s (stretched by the load)",
      );
    return (finished.readUInt32LE(16) & 1) === 1;
  }

  close(): void {
    this.display.x.close();
  }
}

/** Where a point of the window `window` lies on the screen. */
export async function screenPoint(
  window: number,
  x: number,
  y: number,
): Promise<{ rootX: number; rootY: number }> {
  const display = await open();
  try {
    const body = Buffer.alloc(12);
    body.writeUInt32LE(window, 0);
    body.writeUInt32LE(display.root, 4);
    body.writeInt16LE(Math.round(x), 8);
    body.writeInt16LE(Math.round(y), 10);
    const reply = await display.x.request(request(40, 0, body)); // TranslateCoordinates
    return { rootX: reply.readInt16LE(12), rootY: reply.readInt16LE(14) };
  } finally {
    display.x.close();
  }
}
