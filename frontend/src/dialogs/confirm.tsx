// Awaitable confirmation and message dialogs, served by one host that the main
// layout mounts. Without a mounted host every call answers at once (false).

import { useCallback, useEffect, useId, useRef } from "react";
import { translate, useLocaleVersion } from "../i18n";
import { createAnswerHost } from "./answerHost";
import { Modal } from "./Modal";

export interface ConfirmOptions {
  title?: string;
  message?: string;
  confirmText?: string;
  cancelText?: string;
  danger?: boolean;
  hideCancel?: boolean;
  /**
   * The button that has the focus, so Enter picks it: the cancelling one unless
   * the question's safe answer is the confirming one.
   */
  focusConfirm?: boolean;
}

const host = createAnswerHost<ConfirmOptions, boolean>(false);

export function showConfirm(options: ConfirmOptions = {}): Promise<boolean> {
  return host.ask(options);
}

export async function showAlert(
  options: { title?: string; message?: string; confirmText?: string } = {},
): Promise<void> {
  await showConfirm({
    ...options,
    confirmText: options.confirmText ?? translate("TEXT_OK"),
    hideCancel: true,
  });
}

export default function ConfirmDialogHost() {
  useLocaleVersion();
  const [open, finish] = host.useQuestion();
  const titleId = useId();
  const cancelRef = useRef<HTMLButtonElement>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!open) return;
    const { hideCancel, focusConfirm } = open.options;
    (hideCancel || focusConfirm ? confirmRef : cancelRef).current?.focus();
  }, [open]);

  const close = useCallback(() => finish(false), [finish]);
  if (!open) return null;
  const o = open.options;
  return (
    <Modal
      onClose={close}
      backdropOpacity={0.4}
      durationMs={200}
      labelledBy={titleId}
    >
      <div id={titleId} className="dialog-title">
        {o.title ?? translate("TEXT_CONFIRM")}
      </div>
      {o.message ? (
        <div
          className="text-sm opacity-80 whitespace-pre-wrap wrap-break-word"
          data-testid="confirm-message"
        >
          {o.message}
        </div>
      ) : null}
      <div className="mt-5 flex justify-end gap-2">
        {o.hideCancel ? null : (
          <button
            ref={cancelRef}
            type="button"
            className="dialog-btn"
            onClick={() => finish(false)}
          >
            {o.cancelText ?? translate("TEXT_NO")}
          </button>
        )}
        <button
          ref={confirmRef}
          type="button"
          className={o.danger ? "dialog-btn dialog-btn-danger" : "dialog-btn"}
          onClick={() => finish(true)}
        >
          {o.confirmText ?? translate("TEXT_YES")}
        </button>
      </div>
    </Modal>
  );
}
