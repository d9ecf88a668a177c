// MathLive set up for the app: its fonts come with the app's style sheet, it
// plays no sounds, and a link clicked in a formula goes through the app's link
// router like any other (MathLive itself would open "file:" addresses).

import { MathfieldElement } from "mathlive";
import "mathlive/fonts.css";
import { followLink } from "../../bridge/linkRouter";
import { sendAppEvent } from "../../platform/appEvents";

MathfieldElement.fontsDirectory = null;
MathfieldElement.soundsDirectory = null;
MathfieldElement.keypressSound = null;
MathfieldElement.plonkSound = null;
MathfieldElement.openUrl = (href: string) => {
  followLink(href, (to) =>
    sendAppEvent(
      "link-navigate",
      { href: to },
      document.activeElement ?? document.body,
    ),
  );
};

export { MathfieldElement };
