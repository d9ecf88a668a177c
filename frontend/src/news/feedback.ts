// The community links of the sidebar's footer and the command list.

import { showConfirm } from "../dialogs/confirm";
import { translate } from "../i18n";
import { isDesktop } from "../platform/ipc";
import { PRODUCT_SITE, shell } from "../platform/plugins";

export const COMMUNITY_INVITE = `${PRODUCT_SITE}/community`;

/** Web addresses open in the system browser, never in the application's window. */
export function openExternal(url: string): void {
  if (isDesktop)
    shell.open(url).catch((err) => {
      console.error("open failed:", err);
    });
  else window.open(url, "_blank", "noopener");
}

export async function askFeedback(): Promise<void> {
  const ok = await showConfirm({
    title: translate("APP_MAIN_FEEDBACK"),
    message: translate("APP_MAIN_FEEDBACK_DISCORD_CONFIRM"),
    confirmText: translate("TEXT_OK"),
  });
  if (ok) openExternal(COMMUNITY_INVITE);
}
