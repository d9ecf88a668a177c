import {
  act,
  fireEvent,
  render,
  screen,
  waitFor,
} from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { callsOf, desktop } from "./desktop";

const THEMES_DIR = "/home/tester/.config/app.quillory.desktop/themes";
const light = `/* @theme\nid: paper\nname: Paper\nvariant: light\n*/\n[data-theme="paper"] { --bg-primary: #fafafa; }`;

const load = async () => ({
  actions: await import("../src/settings/themeActions"),
  themes: await import("../src/themes"),
  store: (await import("../src/state/store")).useAppStore,
  Confirm: (await import("../src/dialogs/confirm")).default,
});

function notifier() {
  const messages: string[] = [];
  return {
    messages,
    success: (t: string) => messages.push(`ok: ${t}`),
    error: (t: string) => messages.push(`error: ${t}`),
  };
}

describe("theme library actions", () => {
  it("asks before overwriting an installed theme, and a refusal leaves the first file alone", async () => {
    const { fake, mod } = await desktop(load, {
      dirs: [THEMES_DIR],
      files: {
        "/home/tester/Documents/paper.css": light,
        [`${THEMES_DIR}/paper.css`]: "first copy",
      },
      dialogAnswers: { open: "/home/tester/Documents/paper.css" },
    });
    render(<mod.Confirm />);
    const notify = notifier();
    let done = false;
    act(
      () =>
        void mod.actions.installThemeAction(notify).then(() => (done = true)),
    );
    fireEvent.click(await screen.findByText("No"));
    await waitFor(() => expect(done).toBe(true));
    expect(fake.files.get(`${THEMES_DIR}/paper.css`)).toBe("first copy");
    expect(notify.messages).toEqual([]);

    done = false;
    act(
      () =>
        void mod.actions.installThemeAction(notify).then(() => (done = true)),
    );
    expect((await screen.findByTestId("confirm-message")).textContent).toBe(
      "A theme with this id already exists. Overwrite?",
    );
    fireEvent.click(screen.getByText("Yes"));
    await waitFor(() => expect(done).toBe(true));
    expect(fake.files.get(`${THEMES_DIR}/paper.css`)).toBe(light);
    expect(notify.messages).toEqual(['ok: Installed "paper"']);
    expect(mod.themes.getTheme("paper")?.source).toBe("custom");
    expect(mod.store.getState().theme).toBe("dark-nord");
  });

  it("reports an install failure by its reason", async () => {
    const { mod } = await desktop(load, {
      files: { "/home/tester/Documents/plain.css": "body {}" },
      dialogAnswers: { open: "/home/tester/Documents/plain.css" },
    });
    const notify = notifier();
    await mod.actions.installThemeAction(notify);
    expect(notify.messages).toEqual([
      "error: Install failed — file is missing the /* @theme */ metadata block",
    ]);
  });

  // A name holding replacement patterns ($&, $1) must reach the messages as written.
  it.each(["Paper", "Paper $& $1"])(
    "uninstalls the active light theme %j, falls back to Classic Light and records it",
    async (name) => {
      const { fake, mod } = await desktop(load, {
        dirs: [THEMES_DIR],
        files: {
          [`${THEMES_DIR}/paper.css`]: light.replace(
            "name: Paper",
            () => `name: ${name}`,
          ),
        },
        globalSettings: '{"theme":"paper","lang":"fr-FR"}',
      });
      render(<mod.Confirm />);
      await mod.themes.refreshCustomThemes();
      mod.store.getState().setTheme("paper");
      const notify = notifier();
      let done = false;
      act(
        () =>
          void mod.actions
            .uninstallActiveTheme(notify)
            .then(() => (done = true)),
      );
      expect(
        (await screen.findByTestId("confirm-message")).textContent,
      ).toContain(`"${name}"`);
      fireEvent.click(screen.getByText("Yes"));
      await waitFor(() => expect(done).toBe(true));
      expect(fake.files.has(`${THEMES_DIR}/paper.css`)).toBe(false);
      expect(mod.store.getState().theme).toBe("light-white");
      expect(document.documentElement.dataset.theme).toBe("light-white");
      expect(mod.themes.getTheme("paper")).toBeUndefined();
      await waitFor(() =>
        expect(JSON.parse(fake.settings.global)).toEqual({
          theme: "light-white",
          lang: "fr-FR",
        }),
      );
      expect(notify.messages).toEqual([`ok: Uninstalled "${name}"`]);
    },
  );

  it("exports the active theme as a starter next to the custom themes", async () => {
    const { fake, mod } = await desktop(load, {
      dialogAnswers: { save: `${THEMES_DIR}/dark-nord-copy.css` },
    });
    const notify = notifier();
    await mod.actions.exportStarterAction(notify, "1.0.2");
    expect(callsOf(fake, "plugin:dialog|save")[0].args).toMatchObject({
      options: { defaultPath: `${THEMES_DIR}/dark-nord-copy.css` },
    });
    expect(mod.themes.getTheme("dark-nord-copy")).toMatchObject({
      name: "Nord Dark (Copy)",
      source: "custom",
    });
    expect(notify.messages).toEqual([
      `ok: Saved to ${THEMES_DIR}/dark-nord-copy.css`,
    ]);
  });

  it("opens the themes folder through the opener, making it first when missing", async () => {
    const { fake, mod } = await desktop(load);
    await mod.actions.openThemesFolder();
    expect(fake.dirs.has(THEMES_DIR)).toBe(true);
    expect(callsOf(fake, "plugin:opener|open_path").map((c) => c.args)).toEqual(
      [{ path: THEMES_DIR }],
    );
    expect(callsOf(fake, "plugin:shell|open")).toEqual([]);
  });
});
