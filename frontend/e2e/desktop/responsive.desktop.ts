// The window keeps drawing while a command takes long: commands run beside the
// window's own thread, never on it.
import { existsSync } from "node:fs";
import { expect, it } from "vitest";
import { Key, TREE_ROW, sharedApp, type DesktopApp, type Home } from "./app";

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

const desktop = sharedApp({ prepare: manyNotes });

it(`keeps drawing while ${NOTES} notes move into the database`, async () => {
  const { app } = desktop;
  await app.find(TREE_ROW, { text: "Folder 0" });
  await app.press(Key.Control, ",");
  await app.click('[role="tab"][data-tab="Storage"]');
  await app.click('input[name="storageBackend"][value="libsql"]');
  await app.click(".settings-footer .dialog-btn", { text: "Save" });
  await watchFrames(app);
  const started = await app.run<number>("return performance.now();");
  await app.click(".settings-flow .dialog-btn", { text: "Yes" });
  await app.find(".settings-flow", {
    text: "Migration complete. Restart the app to apply changes.",
    timeoutMs: 120_000,
  });
  const frames = await app.run<number[]>(
    "return window.__frames.filter((t) => t >= arguments[0]);",
    started,
  );
  const gaps = frames.slice(1).map((t, i) => t - frames[i]);
  expect(frames.length).toBeGreaterThan(1);
  expect(Math.max(...gaps)).toBeLessThanOrEqual(FRAME_GAP_MS);
  expect(existsSync(app.home.vaultPath(".quillory/quillory.db"))).toBe(true);
}, 180_000);
