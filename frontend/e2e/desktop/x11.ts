// Just enough of the X11 protocol to press a window's close button: the
// WM_DELETE_WINDOW message a window manager sends, which the toolkit turns into
// the window's own close request. (WebDriver's "close window" forgets the window
// even when the application keeps it open.) And the display's own keyboard,
// through the XTEST extension, for keys that arrive as a person's do.

import { readFileSync } from "node:fs";
import { connect, type Socket } from "node:net";
import { setTimeout as sleep } from "node:timers/promises";

const COOKIE_NAME = "MIT-MAGIC-COOKIE-1";

// The cookie for display `number` in an Xauthority file: records of big-endian
// length-prefixed fields (family, address, display number, auth name, auth data).
function cookieFor(number: string): Buffer | null {
  const file = process.env.XAUTHORITY;
  if (!file) return null;
  const data = readFileSync(file);
  let at = 0;
  const field = () => {
    const length = data.readUInt16BE(at + 0);
    const value = data.subarray(at + 2, at + 2 + length);
    at += 2 + length;
    return value;
  };
  while (at + 2 <= data.length) {
    at += 2; // family
    field(); // address
    const display = field().toString();
    const name = field().toString();
    const cookie = field();
    if (display === number && name === COOKIE_NAME) return cookie;
  }
  return null;
}

const pad4 = (n: number) => (4 - (n % 4)) % 4;

type Waiter = {
  resolve: (message: Buffer) => void;
  reject: (err: Error) => void;
};

/**
 * One connection: requests with their replies matched by sequence number, and the
 * events sent to this client's own windows handed to `onEvent`.
 */
export class Connection {
  private buffered = Buffer.alloc(0);
  // Chunks that came while a long reply (a picture of the screen) is still
  // incomplete, joined once it is all there rather than at every chunk.
  private incoming: Buffer[] = [];
  private incomingBytes = 0;
  private needed = 0;
  private setupWaiter: Waiter | null = null;
  private established = false;
  private sequence = 0;
  private readonly waiting = new Map<number, Waiter>();
  // An error answer to a request that has no reply, reported by the next round trip.
  private strayError: Error | null = null;
  onEvent: (event: Buffer) => void = () => {};

  constructor(private readonly socket: Socket) {
    socket.on("data", (chunk) => {
      this.incoming.push(chunk);
      this.incomingBytes += chunk.length;
      if (this.buffered.length + this.incomingBytes < this.needed) return;
      this.buffered = Buffer.concat([this.buffered, ...this.incoming]);
      this.incoming = [];
      this.incomingBytes = 0;
      this.needed = 0;
      this.deliver();
    });
    socket.on("error", (err) => {
      this.setupWaiter?.reject(err);
      for (const waiter of this.waiting.values()) waiter.reject(err);
      this.waiting.clear();
    });
  }

  private deliver() {
    if (!this.established) {
      if (!this.setupWaiter || this.buffered.length < 8) return;
      const size = 8 + this.buffered.readUInt16LE(6) * 4;
      if (this.buffered.length < size) return;
      const setup = Buffer.from(this.buffered.subarray(0, size));
      this.buffered = this.buffered.subarray(size);
      this.established = true;
      const { resolve } = this.setupWaiter;
      this.setupWaiter = null;
      resolve(setup);
    }
    while (this.buffered.length >= 32) {
      const kind = this.buffered[0];
      const size = kind === 1 ? 32 + this.buffered.readUInt32LE(4) * 4 : 32;
      if (this.buffered.length < size) {
        this.needed = size;
        return;
      }
      const message = Buffer.from(this.buffered.subarray(0, size));
      this.buffered = this.buffered.subarray(size);
      if (kind > 1) {
        this.onEvent(message);
        continue;
      }
      const waiter = this.waiting.get(message.readUInt16LE(2));
      const error =
        kind === 0
          ? new Error(
              `X11 request ${message[10]} failed with error ${message[1]}`,
            )
          : null;
      if (!waiter) {
        if (error) this.strayError = error;
        continue;
      }
      this.waiting.delete(message.readUInt16LE(2));
      if (error) waiter.reject(error);
      else waiter.resolve(message);
    }
  }

  /** The server's answer to the connection setup, which must be sent first. */
  setup(bytes: Buffer): Promise<Buffer> {
    this.socket.write(bytes);
    return new Promise((resolve, reject) => {
      this.setupWaiter = { resolve, reject };
      this.deliver();
    });
  }

  /** A request that has a reply (32 bytes plus its extra length); an error answer rejects. */
  request(bytes: Buffer): Promise<Buffer> {
    this.socket.write(bytes);
    this.sequence = (this.sequence + 1) & 0xffff;
    return new Promise<Buffer>((resolve, reject) =>
      this.waiting.set(this.sequence, { resolve, reject }),
    ).then((reply) => {
      const stray = this.strayError;
      this.strayError = null;
      if (stray) throw stray;
      return reply;
    });
  }

  /** A request without a reply; an error answer surfaces at the next `request`. */
  send(bytes: Buffer) {
    this.socket.write(bytes);
    this.sequence = (this.sequence + 1) & 0xffff;
  }

  close() {
    this.socket.end();
  }
}

export function request(opcode: number, data: number, body: Buffer): Buffer {
  const head = Buffer.alloc(4);
  head[0] = opcode;
  head[1] = data;
  head.writeUInt16LE((4 + body.length) / 4, 2);
  return Buffer.concat([head, body]);
}

export async function internAtom(x: Connection, name: string): Promise<number> {
  const body = Buffer.alloc(4 + name.length + pad4(name.length));
  body.writeUInt16LE(name.length, 0);
  body.write(name, 4, "latin1");
  return (await x.request(request(16, 0, body))).readUInt32LE(8);
}

export interface Display {
  x: Connection;
  root: number;
  minKeycode: number;
  maxKeycode: number;
  /** The first id of this client's own resources, and the bits it may vary. */
  idBase: number;
  idMask: number;
  /** The largest request the server takes, in bytes. */
  maxRequestBytes: number;
}

export async function open(): Promise<Display> {
  const match = /^:(\d+)/.exec(process.env.DISPLAY ?? "");
  if (!match) throw new Error(`cannot reach display ${process.env.DISPLAY}`);
  const socket = connect(`/tmp/.X11-unix/X${match[1]}`);
  await new Promise<void>((resolve, reject) =>
    socket.once("connect", resolve).once("error", reject),
  );
  const x = new Connection(socket);
  const cookie = cookieFor(match[1]) ?? Buffer.alloc(0);
  const name = cookie.length ? COOKIE_NAME : "";
  const setup = Buffer.alloc(
    12 + name.length + pad4(name.length) + cookie.length + pad4(cookie.length),
  );
  setup.write("l", 0, "latin1");
  setup.writeUInt16LE(11, 2);
  setup.writeUInt16LE(name.length, 6);
  setup.writeUInt16LE(cookie.length, 8);
  setup.write(name, 12, "latin1");
  cookie.copy(setup, 12 + name.length + pad4(name.length));
  const reply = await x.setup(setup);
  if (reply[0] !== 1)
    throw new Error(
      `the X server refused the connection: ${reply.subarray(8, 8 + reply[1]).toString()}`,
    );
  // The first screen's root window follows the vendor name and the pixmap formats.
  const vendorLength = reply.readUInt16LE(24);
  const formats = reply[29];
  const screen = 40 + vendorLength + pad4(vendorLength) + 8 * formats;
  return {
    x,
    root: reply.readUInt32LE(screen),
    minKeycode: reply[34],
    maxKeycode: reply[35],
    idBase: reply.readUInt32LE(12),
    idMask: reply.readUInt32LE(16),
    maxRequestBytes: reply.readUInt16LE(26) * 4,
  };
}

/** Which key types what on the display: keysym -> keycode, and keysym -> key with Shift. */
interface KeyMap {
  keycodes: Map<number, number>;
  typing: Map<number, { code: number; shift: boolean }>;
}

async function keyMap(
  x: Connection,
  minKeycode: number,
  maxKeycode: number,
): Promise<KeyMap> {
  // Each key's first keysym, to find the key that types a character.
  const mapping = Buffer.alloc(4);
  mapping[0] = minKeycode;
  mapping[1] = maxKeycode - minKeycode + 1;
  const keys = await x.request(request(101, 0, mapping)); // GetKeyboardMapping
  const perKey = keys[1];
  const keycodes = new Map<number, number>();
  const typing = new Map<number, { code: number; shift: boolean }>();
  for (let code = maxKeycode; code >= minKeycode; code--) {
    const at = 32 + 4 * perKey * (code - minKeycode);
    keycodes.set(keys.readUInt32LE(at), code);
    typing.set(keys.readUInt32LE(at), { code, shift: false });
  }
  for (let code = maxKeycode; code >= minKeycode && perKey > 1; code--) {
    const shifted = keys.readUInt32LE(
      32 + 4 * perKey * (code - minKeycode) + 4,
    );
    if (shifted !== 0 && !typing.has(shifted))
      typing.set(shifted, { code, shift: true });
  }
  return { keycodes, typing };
}

const SHIFT_MASK = 1;
const CONTROL_MASK = 4;
/** Keysyms of the keys `keyOn` presses besides characters. */
export const KEYSYM = {
  Return: 0xff0d,
  Escape: 0xff1b,
  Delete: 0xffff,
  Home: 0xff50,
  End: 0xff57,
  PageDown: 0xff56,
} as const;

/**
 * The top-level windows of one process, over one open connection: their close
 * button, and keys pressed on them the way the keyboard delivers them (before
 * the page sees them, so the toolkit's own shortcuts work).
 */
export class Windows {
  private constructor(
    private readonly x: Connection,
    private readonly root: number,
    private readonly windows: number[],
    private readonly atoms: { protocols: number; deleteWindow: number },
    private readonly keycodes: Map<number, number>,
    // keysym -> the key that types it, and whether Shift is needed (the key's second keysym).
    private readonly typing: Map<number, { code: number; shift: boolean }>,
    private readonly titles: Map<number, string>,
  ) {}

  /** Finds the windows of process `pid` (by their _NET_WM_PID). */
  static async of(pid: number): Promise<Windows> {
    const { x, root, minKeycode, maxKeycode } = await open();
    try {
      const protocols = await internAtom(x, "WM_PROTOCOLS");
      const deleteWindow = await internAtom(x, "WM_DELETE_WINDOW");
      const wmPid = await internAtom(x, "_NET_WM_PID");
      const body = Buffer.alloc(4);
      body.writeUInt32LE(root, 0);
      const tree = await x.request(request(15, 0, body)); // QueryTree
      const children = Array.from({ length: tree.readUInt16LE(16) }, (_, i) =>
        tree.readUInt32LE(32 + 4 * i),
      );
      const windows: number[] = [];
      const titles = new Map<number, string>();
      const wmName = await internAtom(x, "WM_NAME");
      for (const window of children) {
        const query = Buffer.alloc(20);
        query.writeUInt32LE(window, 0);
        query.writeUInt32LE(wmPid, 4);
        query.writeUInt32LE(6, 8); // CARDINAL
        query.writeUInt32LE(0, 12);
        query.writeUInt32LE(1, 16);
        // A window another program closes meanwhile answers an error: it is no longer ours to find.
        const property = await x
          .request(request(20, 0, query))
          .catch(() => null); // GetProperty
        if (
          !property ||
          property.readUInt32LE(16) !== 1 ||
          property.readUInt32LE(32) !== pid
        )
          continue;
        windows.push(window);
        const name = Buffer.alloc(20);
        name.writeUInt32LE(window, 0);
        name.writeUInt32LE(wmName, 4);
        name.writeUInt32LE(0, 8); // any type
        name.writeUInt32LE(0, 12);
        name.writeUInt32LE(256, 16);
        const title = await x.request(request(20, 0, name)).catch(() => null); // GetProperty
        if (!title) continue;
        titles.set(
          window,
          title.subarray(32, 32 + title.readUInt32LE(16)).toString("utf8"),
        );
      }
      const { keycodes, typing } = await keyMap(x, minKeycode, maxKeycode);
      return new Windows(
        x,
        root,
        windows,
        { protocols, deleteWindow },
        keycodes,
        typing,
        titles,
      );
    } catch (err) {
      x.close();
      throw err;
    }
  }

  get count(): number {
    return this.windows.length;
  }

  /** Whether the window `window` is on the screen (mapped, with its parents). */
  async viewable(window: number): Promise<boolean> {
    const body = Buffer.alloc(4);
    body.writeUInt32LE(window, 0);
    const reply = await this.x
      .request(request(3, 0, body)) // GetWindowAttributes
      .catch(() => null);
    return reply !== null && reply[26] === 2; // map-state Viewable
  }

  /** The process's top-level windows, in the display's stacking order. */
  get ids(): readonly number[] {
    return this.windows;
  }

  /** Types `text` on the window titled `title`, one key every `gapMs` ms, as a quick typist would. */
  async typeInto(title: string, text: string, gapMs = 15): Promise<void> {
    const window = this.titled(title);
    if (window === undefined) throw new Error(`no window titled "${title}"`);
    for (const ch of text) {
      await this.typeOn(window, ch);
      await sleep(gapMs);
    }
  }

  /** The window whose title is `title`, if the process has one. */
  titled(title: string): number | undefined {
    return this.windows.find((w) => this.titles.get(w) === title);
  }

  private async sendToEach(event: (window: number) => Buffer): Promise<void> {
    for (const window of this.windows) {
      const body = Buffer.alloc(8);
      body.writeUInt32LE(window, 0); // destination
      body.writeUInt32LE(0, 4); // no event mask: straight to the window's owner
      this.x.send(request(25, 0, Buffer.concat([body, event(window)]))); // SendEvent
    }
    // A round trip: the server has taken the events (or answered an error) once it replies.
    await internAtom(this.x, "WM_PROTOCOLS");
  }

  /** Presses each window's close button. */
  close(): Promise<void> {
    return this.sendToEach((window) => {
      const event = Buffer.alloc(32);
      event[0] = 33; // ClientMessage
      event[1] = 32; // format
      event.writeUInt32LE(window, 4);
      event.writeUInt32LE(this.atoms.protocols, 8);
      event.writeUInt32LE(this.atoms.deleteWindow, 12);
      event.writeUInt32LE(0, 16); // CurrentTime
      return event;
    });
  }

  /** Presses Ctrl and the key of the lower-case letter `letter` on each window. */
  async controlKey(letter: string): Promise<void> {
    const keycode = this.keycodes.get(letter.charCodeAt(0));
    if (keycode === undefined)
      throw new Error(`no key types "${letter}" on this display`);
    for (const window of this.windows)
      await this.keyOn(window, keycode, CONTROL_MASK);
  }

  /** One key with `mask` held (KeyPress, then KeyRelease) on the window `window` alone. */
  async keyOn(window: number, keycode: number, mask: number): Promise<void> {
    for (const type of [2, 3]) {
      const event = Buffer.alloc(32);
      event[0] = type;
      event[1] = keycode;
      event.writeUInt32LE(0, 4); // CurrentTime
      event.writeUInt32LE(this.root, 8);
      event.writeUInt32LE(window, 12);
      event.writeUInt16LE(mask, 28);
      event[30] = 1; // same screen
      const body = Buffer.alloc(8);
      body.writeUInt32LE(window, 0);
      this.x.send(request(25, 0, Buffer.concat([body, event]))); // SendEvent
    }
    await internAtom(this.x, "WM_PROTOCOLS");
  }

  /** Types `text` (characters of the keyboard's layout) on one window, then Ctrl or a named key as asked. */
  async typeOn(window: number, text: string): Promise<void> {
    for (const ch of text) {
      const key = this.typing.get(ch.charCodeAt(0));
      if (!key) throw new Error(`no key types "${ch}" on this display`);
      await this.keyOn(window, key.code, key.shift ? SHIFT_MASK : 0);
    }
  }

  /** Presses a key by its keysym (KEYSYM.Return, or a letter's code with `control`), with Shift held when `shift`. */
  async pressOn(
    window: number,
    keysym: number,
    control = false,
    shift = false,
  ): Promise<void> {
    const key = this.typing.get(keysym);
    if (!key) throw new Error(`no key for keysym ${keysym} on this display`);
    await this.keyOn(
      window,
      key.code,
      (key.shift || shift ? SHIFT_MASK : 0) | (control ? CONTROL_MASK : 0),
    );
  }

  /** A right click (button 3 pressed and released) at the point `x`, `y` of the window `window`. */
  rightClickOn(window: number, x: number, y: number): Promise<void> {
    return this.clickOn(window, x, y, 3);
  }

  /** A click of `button` (1 the left, 3 the right) at the point `x`, `y` of the window `window`. */
  async clickOn(
    window: number,
    x: number,
    y: number,
    button: 1 | 3 = 1,
  ): Promise<void> {
    for (const type of [4, 5]) {
      const event = Buffer.alloc(32);
      event[0] = type; // ButtonPress, ButtonRelease
      event[1] = button;
      event.writeUInt32LE(0, 4); // CurrentTime
      event.writeUInt32LE(this.root, 8);
      event.writeUInt32LE(window, 12);
      event.writeInt16LE(x, 20); // root x, y: the window's origin is the root's here
      event.writeInt16LE(y, 22);
      event.writeInt16LE(x, 24);
      event.writeInt16LE(y, 26);
      // The button's mask (Button1Mask 0x100, Button3Mask 0x400) while it is released.
      event.writeUInt16LE(type === 5 ? 0x80 << button : 0, 28);
      event[30] = 1; // same screen
      const body = Buffer.alloc(8);
      body.writeUInt32LE(window, 0);
      this.x.send(request(25, 0, Buffer.concat([body, event]))); // SendEvent
    }
    await internAtom(this.x, "WM_PROTOCOLS");
  }

  disconnect(): void {
    this.x.close();
  }
}

/** Keysyms of the modifier keys the keyboard holds down. */
const SHIFT_L = 0xffe1;
const CONTROL_L = 0xffe3;

/**
 * The display's keyboard, as a person's hands use it: keys pressed through the
 * XTEST extension go where the input focus is, exactly as a real keyboard's do,
 * and the toolkit takes them as real key presses (not as events another program
 * sent to one window). Shift and Ctrl are keys of their own, pressed around the key.
 */
export class Keyboard {
  private constructor(
    private readonly display: Display,
    private readonly opcode: number,
    private readonly keys: KeyMap,
  ) {}

  static async open(): Promise<Keyboard> {
    const display = await open();
    try {
      const name = "XTEST";
      const body = Buffer.alloc(4 + name.length + pad4(name.length));
      body.writeUInt16LE(name.length, 0);
      body.write(name, 4, "latin1");
      const reply = await display.x.request(request(98, 0, body)); // QueryExtension
      if (reply[8] !== 1) throw new Error("the display has no XTEST extension");
      const keys = await keyMap(
        display.x,
        display.minKeycode,
        display.maxKeycode,
      );
      return new Keyboard(display, reply[9], keys);
    } catch (err) {
      display.x.close();
      throw err;
    }
  }

  private fake(type: 2 | 3, keycode: number): void {
    const body = Buffer.alloc(32);
    body[0] = type; // KeyPress, KeyRelease
    body[1] = keycode;
    body.writeUInt32LE(0, 4); // CurrentTime
    body.writeUInt32LE(0, 8); // root: none
    this.display.x.send(request(this.opcode, 2, body)); // XTestFakeInput
  }

  private code(keysym: number): { code: number; shift: boolean } {
    const key = this.keys.typing.get(keysym);
    if (!key) throw new Error(`no key for keysym ${keysym} on this display`);
    return key;
  }

  /**
   * Presses and releases the key of `keysym` (a character's code, or one of
   * KEYSYM), with Ctrl and Shift held when asked. Answers once the server has
   * taken the presses.
   */
  async press(
    keysym: number,
    { control = false, shift = false } = {},
  ): Promise<void> {
    const key = this.code(keysym);
    const held = [
      ...(control ? [this.code(CONTROL_L).code] : []),
      ...(shift || key.shift ? [this.code(SHIFT_L).code] : []),
    ];
    for (const code of held) this.fake(2, code);
    this.fake(2, key.code);
    this.fake(3, key.code);
    for (const code of held.reverse()) this.fake(3, code);
    await internAtom(this.display.x, "WM_PROTOCOLS"); // a round trip
  }

  /** Types `text`, one key every `gapMs` ms. */
  async type(text: string, gapMs = 15): Promise<void> {
    for (const ch of text) {
      await this.press(ch.charCodeAt(0));
      await sleep(gapMs);
    }
  }

  disconnect(): void {
    this.display.x.close();
  }
}
