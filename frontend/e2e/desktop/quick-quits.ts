// Keys sent to the window the way the keyboard sends them (over X11, a key every
// 15 ms, not waiting for the page), then Ctrl+Q at once: the keys still on their
// way to the page must be in the note when the application has quit, over ten
// quits. Each view is a test file of its own (quits-rich.desktop.ts,
// quits-text.desktop.ts), so that the run starts the two side by side, each window
// on its own display.
import { expect } from "vitest";
import {
  DesktopApp,
  Home,
  Key,
  NOTE_EDITOR,
  PlainApp,
  TREE_ROW,
  VAULT_IN_HOME,
  holdsWithin,
  waitUntil,
} from "./app";

export const QUITS = 10;
const count = (text: string) => text.split("QUICKQUIT").length - 1;

/** Types and quits QUITS times in the rich editor, or in the plain text view. */
export async function quitsIn(asText: boolean): Promise<void> {
  const home = new Home();
  home.write(`${VAULT_IN_HOME}/Quick.md`, "First step.\n");
  const note = () => home.read(home.vaultPath("Quick.md")) ?? "";
  try {
    // The first start opens the note through the driver; later ones reopen it by themselves.
    const first = await DesktopApp.start({ home });
    try {
      await first.click(TREE_ROW, { text: "Quick" });
      await first.waitForNote("First step.");
      if (asText) {
        await first.press(Key.Control, ".");
        await first.find('[data-testid="text-view"] .cm-content');
      }
      await first.focus(NOTE_EDITOR);
      await first.keys("QUICKQUIT ");
      await first.controlKey("q");
      expect(await first.waitForExit()).toBe(0);
    } finally {
      await first.stop({ keepHome: true });
    }
    expect(count(note())).toBe(1);

    for (let quit = 2; quit <= QUITS; quit += 1) {
      const app = await PlainApp.start(home);
      try {
        // Ready once a key typed reaches the note's file; a key the window was
        // not ready for is lost, and another one is typed.
        const before = note();
        await waitUntil(
          async () => {
            await app.keys("z", 0);
            return holdsWithin(() => note() !== before, 1000);
          },
          "the reopened note to take keys",
          30_000,
        );
        await app.keys("QUICKQUIT ");
        await app.controlKey("q");
        expect(await app.waitForExit()).toBe(0);
      } finally {
        await app.stop();
      }
      expect(
        count(note()),
        `${asText ? "text view" : "rich editor"}, quit ${quit}: ${JSON.stringify(note())}`,
      ).toBe(quit);
    }
  } finally {
    home.remove();
  }
}
