import { describe, expect, it } from "vitest";
import { ipcTool, Key, NOTE_EDITOR, TREE_ROW, useApp } from "./app";

const PASSPHRASE = "correct horse";

describe("an encrypted database vault", () => {
  const desktop = useApp({
    vault: { "Plan.md": "# Plan\n" },
    prepare: async (home) => {
      const answers = await ipcTool(home, [
        { cmd: "migrate_fs_to_db", args: { passphrase: PASSPHRASE, force: false } },
        {
          cmd: "write_vault_settings",
          args: { vaultPath: home.vault, json: JSON.stringify({ storageBackend: "libsql", encryptionEnabled: true }) },
        },
      ]);
      for (const answer of answers) expect(answer).not.toHaveProperty("err");
    },
  });

  it("starts at the lock screen, counts wrong passphrases and shows the notes for the right one", async () => {
    const { app } = desktop;
    await app.find('[data-testid="lock-screen"]');
    expect(await app.query(TREE_ROW)).toBeNull();
    await app.type('input[autocomplete="current-password"]', `wrong${Key.Enter}`);
    await expect.poll(() => app.texts('[data-testid="lock-error"]')).toEqual(["Incorrect passphrase (2 attempts remaining)"]);
    await app.type('input[autocomplete="current-password"]', `still wrong${Key.Enter}`);
    await expect.poll(() => app.texts('[data-testid="lock-error"]')).toEqual(["Incorrect passphrase (1 attempt remaining)"]);
    await app.type('input[autocomplete="current-password"]', `${PASSPHRASE}${Key.Enter}`);
    await app.find(TREE_ROW, { text: "Plan" });
    await app.waitForGone('[data-testid="lock-screen"]');
  });
});

describe("closing the window", () => {
  const desktop = useApp({ vault: { "Plan.md": "# Plan\n" } });

  it("writes what was typed just before the window closed, then exits cleanly", async () => {
    const { app } = desktop;
    await app.click(TREE_ROW, { text: "Plan" });
    await app.find(NOTE_EDITOR);
    await app.waitForNote("Plan");
    await app.typeInNote(" closing now");
    await app.closeWindow();
    expect(await app.waitForExit()).toBe(0);
    expect(app.home.read(app.home.vaultPath("Plan.md"))).toMatch(/^# Plan closing now\n?$/);
  });
});
