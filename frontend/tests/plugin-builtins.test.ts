import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { desktop, VAULT } from "./desktop";

const modules = async () => ({
  host: await import("../src/plugins/host"),
  registry: await import("../src/plugins/registry"),
  wordCount: await import("../src/plugins/builtins/wordCount"),
  pomodoro: await import("../src/plugins/builtins/pomodoro"),
  store: (await import("../src/state/store")).useAppStore,
});

type Mods = Awaited<ReturnType<typeof modules>>;
const item = (m: Mods, side: "left" | "right") =>
  m.registry.listStatusItems(side)[0];

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("word count", () => {
  it("counts runs of non-space as words and UTF-16 units as characters", async () => {
    const { countWords } = await import("../src/plugins/builtins/wordCount");
    const cases: Array<[string, number]> = [
      ["a  b\nc", 3],
      ["", 0],
      ["  \n\t ", 0],
      ["# Title\n\n**bold** text", 4],
      ["日本語 テキスト", 2],
      ["a\u00a0b\u3000c\u2028d", 4],
    ];
    for (const [text, words] of cases)
      expect(countWords(text), JSON.stringify(text)).toBe(words);
  });

  it("shows the active tab's count, swaps words and characters on click, and hides without a tab", async () => {
    const { mod: m } = await desktop(modules);
    m.host.activatePlugin(m.wordCount.wordCount);
    expect(item(m, "right")).toBeUndefined();
    m.store
      .getState()
      .openTab({ file_path: `${VAULT}/a.md`, file_name: "a.md" });
    m.store.getState().updateTabContent(`${VAULT}/a.md`, "a  b\nc");
    expect([item(m, "right").text, item(m, "right").tooltip]).toEqual([
      "3 words",
      "6 characters",
    ]);
    item(m, "right").onClick?.();
    expect([item(m, "right").text, item(m, "right").tooltip]).toEqual([
      "6 characters",
      "3 words",
    ]);
    m.store.getState().updateTabContent(`${VAULT}/a.md`, "word ".repeat(1234));
    expect(item(m, "right").text).toBe("6,170 characters");
    item(m, "right").onClick?.();
    expect(item(m, "right").text).toBe("1,234 words");
    m.store.getState().closeTab(`${VAULT}/a.md`);
    expect(item(m, "right")).toBeUndefined();
  });
});

describe("pomodoro", () => {
  it("runs focus into break without a pause, ends done, and a click returns to idle", async () => {
    const { mod: m } = await desktop(modules);
    m.host.activatePlugin(m.pomodoro.pomodoro);
    const timer = () => item(m, "left");
    expect([timer().text, timer().tooltip]).toEqual([
      "Pomodoro",
      "Click to start a 25-minute focus session",
    ]);
    timer().onClick?.();
    expect(timer().text).toBe("Focus 25:00");
    expect(timer().hoverActions?.map((a) => a.id)).toEqual(["pause", "stop"]);
    await vi.advanceTimersByTimeAsync(1499_000);
    expect(timer().text).toBe("Focus 00:01");
    await vi.advanceTimersByTimeAsync(1000);
    expect([timer().text, timer().tooltip]).toEqual([
      "Break 05:00",
      "Click to pause",
    ]);
    await vi.advanceTimersByTimeAsync(50_000);
    timer().onClick?.();
    expect([timer().text, timer().tooltip]).toEqual([
      "Break 04:10 (paused)",
      "Click to resume",
    ]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(timer().text).toBe("Break 04:10 (paused)");
    timer()
      .hoverActions?.find((a) => a.id === "play")
      ?.onClick();
    await vi.advanceTimersByTimeAsync(250_000);
    expect([timer().text, timer().tooltip, timer().hoverActions]).toEqual([
      "Pomodoro done",
      "Click to reset",
      [],
    ]);
    timer().onClick?.();
    expect(timer().text).toBe("Pomodoro");
  });

  it("stops from any running phase, and redraws in the new language at once", async () => {
    const { mod: m } = await desktop(modules);
    m.host.activatePlugin(m.pomodoro.pomodoro);
    item(m, "left").onClick?.();
    await vi.advanceTimersByTimeAsync(3000);
    item(m, "left")
      .hoverActions?.find((a) => a.id === "stop")
      ?.onClick();
    await vi.advanceTimersByTimeAsync(5000);
    expect(item(m, "left").text).toBe("Pomodoro");
    item(m, "left").onClick?.();
    m.store.getState().setLang("ja");
    await vi.advanceTimersByTimeAsync(0);
    expect([item(m, "left").text, item(m, "left").tooltip]).toEqual([
      "集中 25:00",
      "クリックで一時停止",
    ]);
    m.host.deactivatePlugin("pomodoro");
    expect(m.registry.listStatusItems("left")).toEqual([]);
  });
});
