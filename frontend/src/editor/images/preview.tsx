// The full-screen picture preview with the description field, whose text is
// the image's description in the item metadata and its alternative text.

import { useEffect, useState } from "react";
import { translate, useLocaleVersion } from "../../i18n";
import { commands } from "../../platform/ipc";

export interface PreviewRequest {
  src: string;
  filePath?: string;
  initialAlt?: string;
  onAltChange?: (alt: string) => void;
}

let openPreview: ((request: PreviewRequest) => void) | null = null;

export function showImagePreview(request: string | PreviewRequest): void {
  const r = typeof request === "string" ? { src: request } : request;
  if (!r.src || !openPreview) return;
  openPreview(r);
}

export default function ImagePreviewHost() {
  useLocaleVersion();
  const [request, setRequest] = useState<PreviewRequest | null>(null);
  const [edited, setEdited] = useState("");
  const [saved, setSaved] = useState("");
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    openPreview = (r) => setRequest(r);
    return () => {
      openPreview = null;
    };
  }, []);

  useEffect(() => {
    if (!request) return;
    const initial = request.initialAlt ?? "";
    setEdited(initial);
    setSaved(initial);
    let current = true;
    if (request.filePath) {
      commands.getFileMetadata(request.filePath).then(
        (meta) => {
          if (current && meta?.description != null) {
            setEdited(meta.description);
            setSaved(meta.description);
          }
        },
        () => {},
      );
    }
    return () => {
      current = false;
    };
  }, [request]);

  useEffect(() => {
    if (!request) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setRequest(null);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [request]);

  if (!request) return null;
  const hasField = !!request.filePath;
  const save = async () => {
    if (!request.filePath || saving) return;
    setSaving(true);
    try {
      await commands.setFileMetadata(request.filePath, edited, null);
      request.onAltChange?.(edited);
      setSaved(edited);
    } catch {
      // A failed save stays unsaved and can be retried.
    } finally {
      setSaving(false);
    }
  };
  return (
    <div
      className="image-preview-overlay"
      onClick={() => setRequest(null)}
      role="dialog"
      aria-modal="true"
    >
      <img
        className="image-preview-picture"
        src={request.src}
        alt={edited}
        style={{ maxHeight: hasField ? "70vh" : "90vh" }}
      />
      {hasField ? (
        <div
          className="image-preview-description"
          onClick={(e) => e.stopPropagation()}
        >
          <input
            id="quillory-image-description"
            className="dialog-input"
            aria-label={translate("PASTE_IMAGE_DESCRIPTION_LABEL")}
            placeholder={translate("PASTE_IMAGE_DESCRIPTION_PLACEHOLDER")}
            value={edited}
            onChange={(e) => setEdited(e.target.value.replace(/[\r\n]+/g, " "))}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void save();
              }
            }}
          />
          <button
            type="button"
            className="btn btn-primary"
            disabled={saving || edited === saved}
            onClick={() => void save()}
          >
            {translate(saving ? "TEXT_SENDING" : "TEXT_SAVE")}
          </button>
        </div>
      ) : null}
    </div>
  );
}
