// Which user plug-ins may run on this computer: a decision per plug-in id and
// SHA-256 digest of its main.js, kept in the global settings (the application's
// data folder) and never in the vault, so a vault copied from elsewhere cannot
// bring its own permission along. A changed main.js is a new question.

import {
  tryReadGlobalSettings,
  updateGlobalSettings,
} from "../bridge/commands";

export const APPROVALS_KEY = "pluginApprovals";

export type Decision = "allowed" | "denied";
type Decisions = Record<string, Decision>;

const keyOf = (id: string, sha256: string) => `${id}@${sha256}`;

export async function sha256Hex(data: string | Uint8Array): Promise<string> {
  const bytes =
    typeof data === "string" ? new TextEncoder().encode(data) : data;
  const digest = await crypto.subtle.digest("SHA-256", bytes as BufferSource);
  return [...new Uint8Array(digest)]
    .map((b) => b.toString(16).padStart(2, "0"))
    .join("");
}

function decisionsIn(settings: Record<string, unknown> | null): Decisions {
  const value = settings?.[APPROVALS_KEY];
  if (!value || typeof value !== "object" || Array.isArray(value)) return {};
  const out: Decisions = {};
  for (const [key, decision] of Object.entries(value))
    if (decision === "allowed" || decision === "denied") out[key] = decision;
  return out;
}

/** The decisions on record; none when the settings cannot be read (nothing then runs unasked). */
export async function readDecisions(): Promise<
  (id: string, sha256: string) => Decision | undefined
> {
  const decisions = decisionsIn(await tryReadGlobalSettings());
  return (id, sha256) => decisions[keyOf(id, sha256)];
}

/** Records one decision for each plug-in; a settings file that cannot be read is left alone. */
export function recordDecision(
  plugins: ReadonlyArray<{ id: string; sha256: string }>,
  decision: Decision,
): Promise<void> {
  if (plugins.length === 0) return Promise.resolve();
  return updateGlobalSettings((current) => {
    const decisions = decisionsIn(current);
    for (const p of plugins) decisions[keyOf(p.id, p.sha256)] = decision;
    return { ...current, [APPROVALS_KEY]: decisions };
  });
}

/** Forgets every decision on the plug-in `id` (it was uninstalled). */
export function forgetDecisions(id: string): Promise<void> {
  return updateGlobalSettings((current) => {
    const decisions = decisionsIn(current);
    for (const key of Object.keys(decisions))
      if (key.startsWith(keyOf(id, ""))) delete decisions[key];
    return { ...current, [APPROVALS_KEY]: decisions };
  });
}
