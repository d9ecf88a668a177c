// Owner of every key the front-end keeps in the web view's own storages. Storage
// that throws (disabled, full, sandboxed) reads as absent and writes as a no-op
// with a warning, so a broken storage never stops the application.

export type LocalKey =
  | "quillory-tabs"
  | `quillory.vault-settings.${string}`
  | `quillory.pluginPanel.${string}`
  | "quillory.rawMdPanel.widthVw";
export type SessionKey = `mock:${string}`;

function safeGet(store: () => Storage, key: string): string | null {
  try {
    return store().getItem(key);
  } catch (err) {
    console.warn("[storage] read failed:", key, err);
    return null;
  }
}

function safeSet(store: () => Storage, key: string, value: string): boolean {
  try {
    store().setItem(key, value);
    return true;
  } catch (err) {
    console.warn("[storage] write failed:", key, err);
    return false;
  }
}

function safeRemove(store: () => Storage, key: string): void {
  try {
    store().removeItem(key);
  } catch (err) {
    console.warn("[storage] remove failed:", key, err);
  }
}

const local = () => window.localStorage;
const session = () => window.sessionStorage;

export const localStore = {
  get: (key: LocalKey) => safeGet(local, key),
  set: (key: LocalKey, value: string) => safeSet(local, key, value),
  remove: (key: LocalKey) => safeRemove(local, key),
};

export const sessionStore = {
  get: (key: SessionKey) => safeGet(session, key),
  set: (key: SessionKey, value: string) => safeSet(session, key, value),
  remove: (key: SessionKey) => safeRemove(session, key),
};
