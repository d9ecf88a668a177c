// The window keeps drawing while a command takes long: commands run beside the
// window's own thread, never on it.
import { existsSync } from "node:fs";
import { expect, it } from "vitest";
import {
  Key,
  TREE_ROW,
  sharedApp,
  waitUntil,
  type DesktopApp,
  type Home,
} from "./app";

const NOTES = 20_000;
const FRAME_GAP_MS = 200;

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

/** The longest pause between two frames the page drew from `from` to `to` (times of the page). */
async function longestGap(
  app: DesktopApp,
  from: number,
  to: number,
): Promise<number> {
  const frames = await app.run<number[]>(
    "return window.__frames.filter((t) => t >= arguments[0] && t <= arguments[1]);",
    from,
    to,
  );
  expect(frames.length).toBeGreaterThan(1);
  return Math.max(...frames.slice(1).map((t, i) => t - frames[i]));
}

const desktop = sharedApp({ prepare: manyNotes });

it(`keeps drawing while ${NOTES} notes move into the database`, async () => {
  const { app } = desktop;
  // A window starting on a busy machine can take a while to list the vault.
  await app.find(TREE_ROW, { text: "Folder 0", timeoutMs: 60_000 });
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
  const moving = await longestGap(app, started, ended);
  // The same window idle for as long again: on a machine busy with other work even
  // an idle window misses a frame now and then, and a pause twice that long is
  // still the machine's doing. A window whose thread runs the move draws nothing
  // until the move ends.
  await waitUntil(
    async () => (await now(app)) >= ended + (ended - started),
    "the page to stay idle as long as the move took",
  );
  const idle = await longestGap(app, ended, Number.MAX_VALUE);
  expect(moving).toBeLessThanOrEqual(Math.max(FRAME_GAP_MS, 2 * idle));
  expect(existsSync(app.home.vaultPath(".quillory/quillory.db"))).toBe(true);
}, 180_000);
