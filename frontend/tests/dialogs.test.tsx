import {
  act,
  fireEvent,
  render,
  screen,
  waitFor,
} from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { fuzzyScore, searchFolders } from "../src/dialogs/folderScore";
import { desktop, VAULT, web } from "./desktop";

const confirmModule = () => import("../src/dialogs/confirm");

describe("the modal frame", () => {
  it("keeps Tab inside the panel, both ways", async () => {
    const { Modal } = await web(() => import("../src/dialogs/Modal"));
    render(
      <>
        <button type="button">behind</button>
        <Modal onClose={() => {}} backdropOpacity={0.3} durationMs={300}>
          <button type="button">first</button>
          <button type="button" disabled>
            off
          </button>
          <button type="button">last</button>
        </Modal>
      </>,
    );
    screen.getByText("last").focus();
    fireEvent.keyDown(window, { key: "Tab" });
    expect(document.activeElement?.textContent).toBe("first");
    fireEvent.keyDown(window, { key: "Tab", shiftKey: true });
    expect(document.activeElement?.textContent).toBe("last");
    screen.getByText("behind").focus();
    fireEvent.keyDown(window, { key: "Tab" });
    expect(document.activeElement?.textContent).toBe("first");
  });

  it("gives Escape to the dialog on top only, also after the one below redraws", async () => {
    const { Modal } = await web(() => import("../src/dialogs/Modal"));
    const closed: string[] = [];
    const view = (label: string) => (
      <>
        <Modal
          onClose={() => closed.push(`below ${label}`)}
          backdropOpacity={0.3}
          durationMs={300}
        >
          below
        </Modal>
        <Modal
          onClose={() => closed.push("top")}
          backdropOpacity={0.4}
          durationMs={200}
        >
          top
        </Modal>
      </>
    );
    const { rerender } = render(view("1"));
    rerender(view("2"));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(closed).toEqual(["top"]);
  });
});

describe("confirmation dialogs", () => {
  it("answer at once when no host is mounted", async () => {
    const { showConfirm, showAlert } = await web(confirmModule);
    await expect(showConfirm({ message: "Delete?" })).resolves.toBe(false);
    await expect(showAlert({ message: "Hi" })).resolves.toBeUndefined();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  it("shows an alert with the default title and one focused OK button", async () => {
    const mod = await web(confirmModule);
    render(<mod.default />);
    let closed = false;
    act(
      () =>
        void mod
          .showAlert({ message: "Line one\nline two" })
          .then(() => (closed = true)),
    );
    const dialog = await screen.findByRole("dialog");
    expect(dialog.querySelector(".dialog-title")?.textContent).toBe("Confirm");
    const buttons = screen.getAllByRole("button");
    expect(buttons.map((b) => b.textContent)).toEqual(["OK"]);
    expect(document.activeElement).toBe(buttons[0]);
    fireEvent.click(buttons[0]);
    await waitFor(() => expect(closed).toBe(true));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    ["the confirm button", true],
    ["the cancel button", false],
    ["Escape", false],
    ["the backdrop", false],
  ])("answers through %s with %s", async (how, expected) => {
    const mod = await web(confirmModule);
    render(<mod.default />);
    let answer: boolean | undefined;
    act(
      () =>
        void mod
          .showConfirm({
            title: "Delete",
            message: "Sure?",
            confirmText: "Delete it",
            danger: true,
          })
          .then((a) => (answer = a)),
    );
    await screen.findByRole("dialog");
    expect(document.activeElement?.textContent).toBe("No");
    if (how === "the confirm button")
      fireEvent.click(screen.getByText("Delete it"));
    if (how === "the cancel button") fireEvent.click(screen.getByText("No"));
    if (how === "Escape") fireEvent.keyDown(window, { key: "Escape" });
    if (how === "the backdrop")
      fireEvent.click(screen.getByTestId("dialog-backdrop"));
    await waitFor(() => expect(answer).toBe(expected));
  });

  it("answers a replaced question with false and shows the new one", async () => {
    const mod = await web(confirmModule);
    render(<mod.default />);
    const answers: Array<[string, boolean]> = [];
    act(() => {
      void mod
        .showConfirm({ title: "First" })
        .then((a) => answers.push(["first", a]));
      void mod
        .showConfirm({ title: "Second" })
        .then((a) => answers.push(["second", a]));
    });
    await screen.findByText("Second");
    expect(answers).toEqual([["first", false]]);
    fireEvent.click(screen.getByText("Yes"));
    await waitFor(() =>
      expect(answers).toEqual([
        ["first", false],
        ["second", true],
      ]),
    );
  });

  it("answers false for a pending question when the host goes away", async () => {
    const mod = await web(confirmModule);
    const view = render(<mod.default />);
    let answer: boolean | undefined;
    act(() => void mod.showConfirm({}).then((a) => (answer = a)));
    await screen.findByRole("dialog");
    view.unmount();
    await waitFor(() => expect(answer).toBe(false));
  });
});

describe("folder search score", () => {
  it("prefers the shorter of two names with the same gaps", () => {
    expect(fuzzyScore("rep", "reports")).toBeCloseTo(10.07);
    expect(fuzzyScore("rep", "repos")).toBeCloseTo(10.05);
    expect(fuzzyScore("", "anything")).toBe(0);
    expect(fuzzyScore("xyz", "reports")).toBeNull();
    expect(fuzzyScore("RP", "rePorts")).toBeCloseTo(10 * (1 + 1) + 0 + 0.07);
  });

  it("orders by score, falls back to the path with 1000 added, and drops non-matches", () => {
    const items = [
      { path: "/v/reports", name: "reports", parents: "" },
      { path: "/v/misc", name: "misc", parents: "" },
      { path: "/v/misc/repos", name: "repos", parents: "misc" },
      { path: "/v/misc/zz", name: "zz", parents: "misc" },
    ];
    expect(searchFolders(items, "rep").map((i) => i.name)).toEqual([
      "repos",
      "reports",
    ]);
    const viaPath = searchFolders(items, "misczz");
    expect(viaPath.map((i) => i.name)).toEqual(["zz"]);
    expect(searchFolders(items, "qqq")).toEqual([]);
  });
});

describe("folder picker", () => {
  const pickerModule = () => import("../src/dialogs/FolderPicker");

  it("answers null at once without a host or a root", async () => {
    const { mod } = await desktop(pickerModule);
    await expect(mod.showFolderPicker({ rootPath: VAULT })).resolves.toBeNull();
    render(<mod.default />);
    await expect(mod.showFolderPicker({ rootPath: "" })).resolves.toBeNull();
  });

  it("answers the root when confirmed without a choice, and a chosen folder otherwise", async () => {
    const { mod } = await desktop(pickerModule, {
      dirs: [`${VAULT}/b`, `${VAULT}/a`, `${VAULT}/a/deep`],
      files: { [`${VAULT}/n.md`]: "" },
    });
    render(<mod.default />);
    let answer: string | null | undefined;
    act(
      () =>
        void mod
          .showFolderPicker({ rootPath: VAULT })
          .then((a) => (answer = a)),
    );
    fireEvent.click(await screen.findByText("Move to Folder"));
    await waitFor(() => expect(answer).toBe(VAULT));

    act(
      () =>
        void mod
          .showFolderPicker({ rootPath: VAULT, confirmLabel: "Import here" })
          .then((a) => (answer = a)),
    );
    await screen.findByText("Select destination folder");
    fireEvent.click(screen.getByTestId("folder-chevron"));
    const rows = await screen.findAllByRole("treeitem");
    await waitFor(() =>
      expect(
        screen
          .getAllByRole("treeitem")
          .map((r) => r.querySelector(".truncate")?.textContent),
      ).toEqual(["/", "a", "b"]),
    );
    fireEvent.click(
      rows[0].parentElement!.querySelector(`[data-path="${VAULT}/a"]`)!,
    );
    fireEvent.click(screen.getByText("Import here"));
    await waitFor(() => expect(answer).toBe(`${VAULT}/a`));
  });

  it("searches every folder below the root and shows their parents", async () => {
    const { mod } = await desktop(pickerModule, {
      dirs: [`${VAULT}/reports`, `${VAULT}/misc/repos`],
    });
    render(<mod.default />);
    let answer: string | null | undefined;
    act(
      () =>
        void mod
          .showFolderPicker({ rootPath: VAULT })
          .then((a) => (answer = a)),
    );
    const search = await screen.findByPlaceholderText(
      "Search folders by name...",
    );
    await waitFor(() => expect(document.activeElement).toBe(search));
    fireEvent.change(search, { target: { value: "rep" } });
    await waitFor(() =>
      expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual([
        "reposmisc",
        "reports",
      ]),
    );
    fireEvent.change(search, { target: { value: "nothing-like-this" } });
    await screen.findByText("No matching folders");
    fireEvent.keyDown(window, { key: "Escape" });
    await waitFor(() => expect(answer).toBeNull());
  });
});
