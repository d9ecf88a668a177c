// The plug-in gallery: the plug-ins the product's registry publishes, each on a
// card that installs or updates it. Opened over the manager.

import { useCallback, useEffect, useId, useState } from "react";
import { Modal } from "../dialogs/Modal";
import {
  compareVersions,
  fetchRegistry,
  galleryProblem,
  type GalleryProblem,
  type RegistryDocument,
  type RegistryRecord,
} from "./gallery";
import { installFromGallery, type Outcome } from "./install";
import { label } from "./texts";
import type { PluginRecord } from "./types";

type Loading =
  | { kind: "loading" }
  | { kind: "ready"; document: RegistryDocument }
  | ({ kind: "error" } & GalleryProblem);
type CardInstall = { id: string; running: boolean; outcome?: Outcome };

/** A failure: the sentence for the user, the technical detail below it. */
function Problem(props: { message: string; detail?: string }) {
  return (
    <div role="alert" className="dialog-error">
      <p className="m-0">{props.message}</p>
      {props.detail ? (
        <p className="plugin-error-detail">{props.detail}</p>
      ) : null}
    </div>
  );
}

function Card(props: {
  record: RegistryRecord;
  installed?: PluginRecord;
  install: CardInstall | null;
  onInstall: () => void;
}) {
  const { record, installed, install } = props;
  const isUser = installed?.category === "user";
  const update =
    isUser && compareVersions(record.version, installed.version) > 0;
  const running = install?.running === true;
  const text = running
    ? label("PLUGINS_INSTALLING", "Installing…")
    : update
      ? `Update to ${record.version}`
      : isUser
        ? label("PLUGINS_GALLERY_INSTALLED", "Installed")
        : label("PLUGINS_GALLERY_INSTALL", "Install");
  const filled = !isUser || update;
  return (
    <div className="plugin-card" data-registry-id={record.id}>
      <div className="plugin-row-name">{record.name}</div>
      <div className="dialog-version">{`${record.author} · v${record.version}`}</div>
      <p className="plugin-card-description">{record.description}</p>
      <button
        type="button"
        className={
          filled
            ? "dialog-export-btn plugin-card-btn"
            : "dialog-btn plugin-card-btn"
        }
        disabled={running || (isUser && !update)}
        onClick={props.onInstall}
      >
        {text}
      </button>
      {install?.outcome?.ok ? (
        <div role="status" className="plugin-status-ok">
          {install.outcome.message}
        </div>
      ) : install?.outcome ? (
        <Problem
          message={install.outcome.message}
          detail={
            "detail" in install.outcome ? install.outcome.detail : undefined
          }
        />
      ) : null}
    </div>
  );
}

export function GalleryDialog(props: {
  plugins: PluginRecord[];
  onClose: () => void;
}) {
  const titleId = useId();
  const [loading, setLoading] = useState<Loading>({ kind: "loading" });
  const [install, setInstall] = useState<CardInstall | null>(null);

  const load = useCallback(async (force: boolean) => {
    setLoading({ kind: "loading" });
    try {
      setLoading({ kind: "ready", document: await fetchRegistry(force) });
    } catch (err) {
      setLoading({ kind: "error", ...galleryProblem(err) });
    }
  }, []);

  useEffect(() => void load(false), [load]);

  const start = async (record: RegistryRecord) => {
    setInstall({ id: record.id, running: true });
    const outcome = await installFromGallery(record);
    // A later install took the state over: this one's message goes nowhere.
    setInstall((current) =>
      current?.id === record.id && current.running
        ? { id: record.id, running: false, outcome }
        : current,
    );
  };

  const records = loading.kind === "ready" ? loading.document.plugins : [];
  return (
    <Modal
      onClose={props.onClose}
      backdropOpacity={0.3}
      durationMs={200}
      labelledBy={titleId}
      panelClassName="w-full max-w-3xl"
    >
      <div id={titleId} className="dialog-title plugin-gallery-title">
        <span>{label("PLUGINS_GALLERY_TITLE", "Plugin Gallery")}</span>
        <button
          type="button"
          className="link-btn text-sm"
          onClick={() => void load(true)}
        >
          {label("PLUGINS_GALLERY_REFRESH", "Refresh")}
        </button>
      </div>
      <div className="plugin-gallery-body">
        {loading.kind === "loading" ? (
          <p className="dialog-body text-sm">
            {label("PLUGINS_GALLERY_LOADING", "Loading…")}
          </p>
        ) : null}
        {loading.kind === "error" ? (
          <Problem message={loading.message} detail={loading.detail} />
        ) : null}
        {loading.kind === "ready" && records.length === 0 ? (
          <p className="dialog-body text-sm">
            {label("PLUGINS_GALLERY_EMPTY", "No plugins published yet.")}
          </p>
        ) : null}
        <div className="plugin-gallery-grid">
          {records.map((record) => (
            <Card
              key={record.id}
              record={record}
              installed={props.plugins.find((p) => p.id === record.id)}
              install={install?.id === record.id ? install : null}
              onInstall={() => void start(record)}
            />
          ))}
        </div>
      </div>
      <div className="mt-4 flex justify-end">
        <button type="button" className="dialog-btn" onClick={props.onClose}>
          {label("CLOSE", "Close")}
        </button>
      </div>
    </Modal>
  );
}
