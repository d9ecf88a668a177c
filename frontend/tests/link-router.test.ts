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
    // Every spelling of this machine stays in the app.
    ["http://[::ffff:127.0.0.1]/", "app"],
    ["http://[0:0:0:0:0:ffff:7f00:1]:8080/x", "app"],
    ["http://[::ffff:127.9.8.7]/", "app"],
    ["http://[::ffff:0:127.0.0.1]/", "app"],
    ["http://[::127.0.0.1]/", "app"],
    ["http://[::1]/a", "app"],
    ["http://[0:0:0:0:0:0:0:1]/a", "app"],
    ["http://[0000::0001]/a", "app"],
    ["http://[::]/a", "app"],
    ["http://127.1.2.3/a", "app"],
    ["http://127.1/a", "app"],
    ["http://2130706433/a", "app"],
    ["http://0x7f000001/a", "app"],
    ["http://0177.0.0.1/a", "app"],
    ["http://0.0.0.0:3000/a", "app"],
    ["http://localhost./a", "app"],
    ["https://LOCALHOST:8443/a", "app"],
    // Near misses are other machines.
    ["http://[::ffff:10.0.0.1]/", "browser"],
    ["http://[::2]/", "browser"],
    ["http://[1::1]/", "browser"],
    ["http://[64:ff9b::7f00:1]/", "browser"],
    ["http://128.0.0.1/", "browser"],
    ["http://localhost.example/", "browser"],
    ["http://127.0.0.1.example/", "browser"],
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
