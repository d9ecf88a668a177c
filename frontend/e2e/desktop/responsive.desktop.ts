// The window keeps drawing while a command takes long: commands run beside the
// window's own thread, never on it.
import { existsSync } from "node:fs";
import { expect, it } from "vitest";
import { Key, TREE_ROW, sharedApp, type DesktopApp, type Home } from "./app";
import { longTest } from "../deadline";

const NOTES = 20_000;

function manyNotes(home: Home): void {
  for (let i = 0; i < NOTES; i += 1)
    home.write(
      `Documents/Quillory/Folder ${i % 100}/Note ${i}.md`,
      `# Note ${i}\n\nSome words.\n`,
    );
}

// From here on the page notes the time of every frame it draws.
const watchFrames = (app: DesktopApp) =>
  app.run(`window.__frames = [];
    const tick = () => {
      window.__frames.push(performance.now());
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);`);

const now = (app: DesktopApp) => app.run<number>("return performance.now();");

const desktop = sharedApp({ prepare: manyNotes });

it(
  `keeps drawing while ${NOTES} notes move into the database`,
  longTest(2),
  async () => {
    const { app } = desktop;
    // A window starting on a busy machine can take a while to list the vault. Once it
    // has, the tree scrolls to the open note, the last of its rows, past "Folder 0".
    await app.find(TREE_ROW, { text: "Example Note", timeoutMs: 60_000 });
    await app.press(Key.Control, ",");
    await app.click('[role="tab"][data-tab="Storage"]');
    await app.click('input[name="storageBackend"][value="libsql"]');
    await app.click(".settings-footer .dialog-btn", { text: "Save" });
    await watchFrames(app);
    const started = await now(app);
    await app.click(".settings-flow .dialog-btn", { text: "Yes" });
    await app.find(".settings-flow", {
      text: "Done: the vault is now kept in the database",
      timeoutMs: 120_000,
    });
    const ended = await now(app);
    // A window whose thread ran the move would draw nothing from its start to its
    // end; one that runs it beside draws all along, if slowly on a busy machine, where
    // the move slows as much: no pause between frames as long as half the move.
    const times = [
      started,
      ...(await app.run<number[]>(
        "return window.__frames.filter((t) => t > arguments[0] && t < arguments[1]);",
        started,
        ended,
      )),
      ended,
    ];
    const longest = Math.max(...times.slice(1).map((t, i) => t - times[i]));
    expect(longest).toBeLessThan((ended - started) / 2);
    expect(existsSync(app.home.vaultPath(".quillory/quillory.db"))).toBe(true);
  },
);
