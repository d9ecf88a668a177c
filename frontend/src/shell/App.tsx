// The root of the interface: start-up, then the main layout, the lock screen
// or the missing-database dialog, with the toasts above them. Quitting and
// the window's close always go through the quit command (the graceful quit).

import { useEffect, useState } from "react";
import ConfirmDialogHost from "../dialogs/confirm";
import { loadLocale, translate } from "../i18n";
import { useAutoLock } from "../lock/autoLock";
import { LockScreen } from "../lock/LockScreen";
import { startUsagePing } from "../news/site";
import { isDesktop, listen } from "../platform/ipc";
import { useAppStore } from "../state/store";
import { DatabaseMissing } from "./DatabaseMissing";
import { MainLayout } from "./MainLayout";
import { useAppOnlyDefaults } from "./pageDefaults";
import { runStartup, type StartupResult } from "./startup";
import { useAppServices } from "../ui/services";
import { showError, ToastHost } from "../ui/toasts";

// Start-up runs once per page, even when React mounts the root twice.
let startup: Promise<StartupResult> | null = null;

// The window's quit (its menu, or Ctrl+Q left to it) and its close; the key
// itself is the quit command's.
function useQuitEvents(): void {
  const { commands } = useAppServices();
  useEffect(() => {
    if (!isDesktop) return;
    const quit = () => void commands.run("quit", { via: "menu" });
    const stops = [
      listen("graceful-quit", quit),
      listen("quillory://close-requested", quit),
    ];
    return () => {
      for (const stop of stops)
        void stop.then(
          (f) => f(),
          () => {},
        );
    };
  }, [commands]);
}

export default function App() {
  const [ready, setReady] = useState(false);
  const [databaseMissing, setDatabaseMissing] = useState(false);
  const lang = useAppStore((s) => s.lang);
  const isLocked = useAppStore((s) => s.isLocked);
  useQuitEvents();
  useAutoLock();
  useAppOnlyDefaults();

  useEffect(() => {
    document.getElementById("boot-splash")?.remove();
    startUsagePing();
    startup ??= runStartup();
    startup.then(
      (result) => {
        setDatabaseMissing(result.databaseMissing);
        if (result.startupError && !result.databaseMissing) {
          // Without a database the error is the vault's own folder's, which says itself.
          showError(
            result.databaseVault
              ? `${translate("MSG_DB_LOAD_FAILED")}\n${result.startupError}`
              : result.startupError,
          );
        }
        setReady(true);
      },
      (err) => {
        console.error("App init failed:", err);
      },
    );
  }, []);

  useEffect(() => {
    if (lang)
      loadLocale(lang).catch((err) => {
        console.error("[i18n] loading locale failed:", err);
      });
  }, [lang]);

  return (
    <>
      {ready && !isLocked ? <MainLayout /> : null}
      <ToastHost />
      {isLocked && !databaseMissing ? <LockScreen /> : null}
      {databaseMissing ? <DatabaseMissing /> : null}
      <ConfirmDialogHost />
    </>
  );
}
