import { describe, expect, it } from "vitest";
import { routeOf } from "../src/bridge/linkRouter";

describe("where a link leads", () => {
  it.each([
    ["https://example.com/page", "browser"],
    ["HTTP://Example.com", "browser"],
    ["http://notlocalhost.example/x", "browser"],
    ["wikilink://My Note", "app"],
    ["notes/Other.md", "app"],
    ["../Other%20Note.md", "app"],
    ["http://localhost:1420/notes/a.md", "app"],
    ["http://127.0.0.1/a", "app"],
    ["http://quillory.localhost/a", "app"],
    ["quillory://localhost/notes/a.md", "app"],
    ["javascript:alert(1)", "ignore"],
    [" JavaScript:alert(1)", "ignore"],
    ["file:///etc/passwd", "ignore"],
    ["data:text/html,<b>x</b>", "ignore"],
    ["mailto:a@b.example", "ignore"],
    ["//evil.example/x", "ignore"],
    ["", "ignore"],
  ])("%s", (address, route) => {
    expect(routeOf(address)).toBe(route);
  });
});
