import type { FakeIpc } from "../tests/fixtures/fake-ipc.js";

declare global {
  interface Window {
    __QUILLORY_FAKE__: FakeIpc;
  }
}
