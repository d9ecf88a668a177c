// Ctrl+Q right after quick typing, in the rich editor (see quick-quits.ts).
import { describe, it } from "vitest";
import { longTest } from "../deadline";
import { QUITS, quitsIn } from "./quick-quits";

describe("Ctrl+Q right after quick typing", () => {
  // Ten starts of the window, one after the other.
  it(`loses no key in the rich editor over ${QUITS} quits`, longTest(2.5), () =>
    quitsIn(false),
  );
});
