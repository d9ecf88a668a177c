// What the plug-in host draws over the main layout: the panels, and the one
// question about plug-ins of this vault that never ran on this computer. The
// host starts when this layer first mounts.

import { useEffect, useId, useRef, useSyncExternalStore } from "react";
import { Modal } from "../dialogs/Modal";
import { useLocaleVersion } from "../i18n";
import { textOr } from "../ui/texts";
import { initPluginHost } from "./index";
import { useAppServices } from "../ui/services";
import {
  currentApprovalRequest,
  requestSignal,
  type ApprovalRequest,
} from "./loader";
import { PanelLayer } from "./PanelLayer";
import { label } from "./texts";

function ApprovalDialog({ request }: { request: ApprovalRequest }) {
  useLocaleVersion();
  const titleId = useId();
  const denyRef = useRef<HTMLButtonElement>(null);
  useEffect(() => denyRef.current?.focus(), []);
  return (
    <Modal
      onClose={() => request.answer("later")}
      backdropOpacity={0.4}
      durationMs={200}
      labelledBy={titleId}
      panelClassName="w-full max-w-md"
    >
      <div id={titleId} className="dialog-title">
        {label("PLUGINS_APPROVAL_TITLE", "Run this vault's plugins?")}
      </div>
      <p className="dialog-body text-sm">
        {label(
          "PLUGINS_APPROVAL_BODY",
          "This vault holds plugins that have not run on this computer. A plugin can read, change and delete your notes and files. Allow only plugins you trust.",
        )}
      </p>
      <ul className="plugin-approval-list" data-testid="plugin-approval-list">
        {request.plugins.map((p) => (
          <li key={p.id}>
            <code>{p.id}</code>{" "}
            <span className="dialog-version">v{p.version}</span>{" "}
            <span className="plugin-approval-claim">
              {textOr("PLUGINS_APPROVAL_CLAIM", "calls itself “{name}”", {
                name: p.name,
              })}
            </span>
          </li>
        ))}
      </ul>
      <div className="mt-5 flex justify-end gap-2">
        <button
          ref={denyRef}
          type="button"
          className="dialog-btn"
          onClick={() => request.answer("deny")}
        >
          {label("PLUGINS_APPROVAL_DENY", "Don't allow")}
        </button>
        <button
          type="button"
          className="dialog-btn dialog-btn-danger"
          onClick={() => request.answer("allow")}
        >
          {label("PLUGINS_APPROVAL_ALLOW", "Allow and run")}
        </button>
      </div>
    </Modal>
  );
}

export function PluginLayer() {
  const services = useAppServices();
  useEffect(() => initPluginHost(services), [services]);
  const request = useSyncExternalStore(
    requestSignal.subscribe,
    currentApprovalRequest,
  );
  return (
    <>
      <PanelLayer />
      {request ? <ApprovalDialog request={request} /> : null}
    </>
  );
}
