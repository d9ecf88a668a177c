// Locks an encrypted database vault after a period without mouse or keys.

import { useEffect } from "react";
import { useShallow } from "zustand/react/shallow";
import { useAppStore } from "../state/store";
import { lockApp } from "./lockAction";

const ACTIVITY = ["mousemove", "keydown", "click"] as const;

export function useAutoLock(): void {
  const { encryptionEnabled, isLocked, autoLockTimeout, storageBackend } =
    useAppStore(
      useShallow((s) => ({
        encryptionEnabled: s.encryptionEnabled,
        isLocked: s.isLocked,
        autoLockTimeout: s.autoLockTimeout,
        storageBackend: s.storageBackend,
      })),
    );
  useEffect(() => {
    if (!encryptionEnabled || storageBackend !== "libsql") return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const restart = () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      if (!isLocked && autoLockTimeout > 0)
        timer = setTimeout(() => void lockApp(), autoLockTimeout * 60 * 1000);
    };
    for (const e of ACTIVITY) document.addEventListener(e, restart);
    restart();
    return () => {
      if (timer !== null) clearTimeout(timer);
      for (const e of ACTIVITY) document.removeEventListener(e, restart);
    };
  }, [encryptionEnabled, isLocked, autoLockTimeout, storageBackend]);
}
