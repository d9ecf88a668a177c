// Loads front-end modules as they are inside the desktop shell: the fake IPC
// object is installed first, then the module graph is imported afresh, so the
// once-per-page mode decision sees it.

import { vi } from "vitest";
import {
  installFakeIpc,
  type FakeIpc,
  type FakeOptions,
} from "./fixtures/fake-ipc.js";

export const VAULT = "/home/tester/Documents/Quillory";

export async function desktop<T>(
  load: () => Promise<T>,
  options: FakeOptions = {},
): Promise<{ fake: FakeIpc; mod: T }> {
  vi.resetModules();
  const fake = installFakeIpc(window, options);
  const mod = await load();
  return { fake, mod };
}

export async function web<T>(load: () => Promise<T>): Promise<T> {
  vi.resetModules();
  return load();
}

export const callsOf = (fake: FakeIpc, cmd: string) =>
  fake.calls.filter((c) => c.cmd === cmd);
