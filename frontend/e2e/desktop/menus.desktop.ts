// Only the application's menus open in the window: right-clicking where the page has
// no menu of its own opens nothing (the web view's Back, Forward, Reload never), and
// text the user edits keeps the web view's editing menu. The lock's key, which has
// nothing to lock in a folder vault, says so.
import { expect, it } from "vitest";
import {
  TREE_ROW,
  WINDOW_TITLE,
  sharedApp,
  waitUntil,
  type DesktopApp,
} from "./app";
import { KEYSYM, Windows } from "./x11";

const desktop = sharedApp({ vault: { "Plan.md": "# Plan\n\nFirst step.\n" } });

// The middle of the first element matching `css`, in page (and window) points.
const centreOf = (app: DesktopApp, css: string, fromBottom = false) =>
  app.run<{ x: number; y: number }>(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return { x: Math.round(r.x + r.width / 2), y: Math.round(arguments[1] ? r.bottom - 10 : r.y + r.height / 2) };`,
    css,
    fromBottom,
  );

async function rightClick(app: DesktopApp, at: { x: number; y: number }) {
  const windows = await Windows.of(app.pid);
  try {
    await windows.rightClickOn(windows.titled(WINDOW_TITLE)!, at.x, at.y);
  } finally {
    windows.disconnect();
  }
}

async function windowCount(app: DesktopApp): Promise<number> {
  const windows = await Windows.of(app.pid);
  windows.disconnect();
  return windows.count;
}

it("opens no menu on empty sidebar space and the editing menu in the note", async () => {
  const { app } = desktop;
  await app.click(TREE_ROW, { text: "Plan" });
  await app.waitForNote("First step.");
  await app.run(`window.__menus = [];
    window.addEventListener("contextmenu", (e) => window.__menus.push(e.defaultPrevented));`);
  const before = await windowCount(app);

  await rightClick(app, await centreOf(app, '[role="tree"]', true));
  await waitUntil(
    () => app.run<number>("return window.__menus.length;"),
    "the right click to reach the page",
  );
  await rightClick(app, await centreOf(app, ".ProseMirror p"));
  // The web view's menu for the note's text: its popup windows appear.
  await waitUntil(
    async () => (await windowCount(app)) > before,
    "the editing menu to open",
  );
  expect(await app.run<boolean[]>("return window.__menus;")).toEqual([
    true,
    false,
  ]);
  // Escape closes it (its windows stay, hidden), and the window has its keys again.
  await app.keyOnWindow(KEYSYM.Escape);
});

it("tells why Ctrl+Shift+L on the window locks nothing in a folder vault", async () => {
  const { app } = desktop;
  await app.click(TREE_ROW, { text: "Plan" });
  await app.waitForNote("First step.");
  await app.keyOnWindow("l".charCodeAt(0), true, true);
  await app.find(".Toastify__toast", {
    text: "This vault has no lock: only an encrypted database vault can be locked.",
  });
  expect(await app.query("[data-testid=lock-screen]")).toBeNull();
});
