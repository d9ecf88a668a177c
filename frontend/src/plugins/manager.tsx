// The plug-in manager: every registered plug-in with its switch, its settings
// and (for user plug-ins) uninstall; the plug-ins of this vault that may not
// run on this computer yet; install from a ZIP archive and the gallery.

import {
  useEffect,
  useId,
  useRef,
  useState,
  useSyncExternalStore,
} from "react";
import { Modal } from "../dialogs/Modal";
import { useLocaleVersion } from "../i18n";
import { Icon } from "../ui/icons";
import { GalleryDialog } from "./GalleryDialog";
import {
  hasSettingsOpener,
  listPlugins,
  openPluginSettings,
  setPluginEnabled,
} from "./host";
import { installFromDisk, uninstall, type Outcome } from "./install";
import {
  allowWaitingPlugin,
  folderSignal,
  listFailedPlugins,
  listWaitingPlugins,
  type FailedPlugin,
} from "./loader";
import { pluginSignal } from "./state";
import { label } from "./texts";
import type { PluginRecord } from "./types";
import "./plugins.css";

type InstallState =
  | { kind: "idle" }
  | { kind: "installing" }
  | { kind: "done"; outcome: Outcome };

function usePluginList(): PluginRecord[] {
  useSyncExternalStore(pluginSignal.subscribe, () => pluginSignal.version);
  return listPlugins();
}

function useFolderLists() {
  useSyncExternalStore(folderSignal.subscribe, () => folderSignal.version);
  return { waiting: listWaitingPlugins(), failed: listFailedPlugins() };
}

/** Why the plug-in could not be loaded, under its name. */
function LoadFailure({ error }: { error: string }) {
  return <p className="dialog-error plugin-row-error">{error}</p>;
}

function UninstallButton(props: {
  plugin: { folder: string; id: string; name: string };
  report: (outcome: Outcome) => void;
}) {
  return (
    <button
      type="button"
      className="dialog-btn plugin-row-btn plugin-row-danger"
      onClick={() => void uninstall(props.plugin).then(props.report)}
    >
      {label("PLUGINS_UNINSTALL", "Uninstall")}
    </button>
  );
}

/** A plug-in folder that did not load: its error, and the way to remove it. */
function FailedRow(props: {
  plugin: FailedPlugin;
  report: (outcome: Outcome) => void;
}) {
  const { plugin, report } = props;
  return (
    <li className="plugin-row" data-plugin-id={plugin.id}>
      <div className="plugin-row-main">
        <div className="plugin-row-head">
          <span className="plugin-row-name">{plugin.name}</span>
          <span className="plugin-mark">
            {label("PLUGINS_NOT_LOADED", "Not loaded")}
          </span>
        </div>
        <code className="plugin-row-id">{plugin.folder}</code>
        <LoadFailure error={plugin.error} />
      </div>
      <div className="plugin-row-actions">
        <UninstallButton plugin={plugin} report={report} />
      </div>
    </li>
  );
}

function StatusLine({ state }: { state: InstallState }) {
  if (state.kind !== "done") return null;
  const { ok, message } = state.outcome;
  return (
    <div
      role={ok ? "status" : "alert"}
      className={ok ? "plugin-status-ok" : "dialog-error"}
      data-testid="plugin-manager-status"
    >
      {message}
    </div>
  );
}

function PluginRow(props: {
  plugin: PluginRecord;
  /** Why its last load failed, when it did. */
  error: string | undefined;
  onClose: () => void;
  report: (outcome: Outcome) => void;
}) {
  const { plugin, error, onClose, report } = props;
  const settingsLabel = label("PLUGINS_SETTINGS", "Settings");
  return (
    <li className="plugin-row" data-plugin-id={plugin.id}>
      <div className="plugin-row-main">
        <div className="plugin-row-head">
          <span className="plugin-row-name">{plugin.name}</span>
          <span className="dialog-version">v{plugin.version}</span>
          <span
            className={
              plugin.active ? "plugin-mark plugin-mark-on" : "plugin-mark"
            }
          >
            {plugin.active
              ? label("PLUGINS_ACTIVE", "Active")
              : label("PLUGINS_DISABLED", "Disabled")}
          </span>
        </div>
        <code className="plugin-row-id">{plugin.id}</code>
        {plugin.description ? (
          <p className="plugin-row-description">{plugin.description}</p>
        ) : null}
        {error ? <LoadFailure error={error} /> : null}
      </div>
      <div className="plugin-row-actions">
        {plugin.active && hasSettingsOpener(plugin.id) ? (
          <button
            type="button"
            className="plugin-icon-btn"
            title={settingsLabel}
            aria-label={settingsLabel}
            onClick={() => {
              onClose();
              setTimeout(() => openPluginSettings(plugin.id), 0);
            }}
          >
            <Icon name="gear" />
          </button>
        ) : null}
        <button
          type="button"
          className="dialog-btn plugin-row-btn"
          onClick={() => setPluginEnabled(plugin.id, !plugin.active)}
        >
          {plugin.active
            ? label("PLUGINS_DISABLE", "Disable")
            : label("PLUGINS_ENABLE", "Enable")}
        </button>
        {plugin.category === "user" ? (
          <UninstallButton
            plugin={{ folder: plugin.id, id: plugin.id, name: plugin.name }}
            report={report}
          />
        ) : null}
      </div>
    </li>
  );
}

export default function PluginManagerDialog({
  onClose,
}: {
  onClose: () => void;
}) {
  useLocaleVersion();
  const titleId = useId();
  const plugins = usePluginList();
  const { waiting, failed } = useFolderLists();
  const registered = new Set(plugins.map((p) => p.id));
  const errorOf = (id: string) => failed.find((f) => f.id === id)?.error;
  const [state, setState] = useState<InstallState>({ kind: "idle" });
  const [galleryOpen, setGalleryOpen] = useState(false);
  const okRef = useRef<HTMLButtonElement>(null);
  const installing = state.kind === "installing";
  const report = (outcome: Outcome) => setState({ kind: "done", outcome });

  useEffect(() => okRef.current?.focus(), []);

  const installZip = async () => {
    if (installing) return;
    setState({ kind: "installing" });
    const outcome = await installFromDisk();
    setState(outcome ? { kind: "done", outcome } : { kind: "idle" });
  };

  const allow = async (id: string, name: string) => {
    const result = await allowWaitingPlugin(id);
    report(
      result.ok
        ? { ok: true, message: `Allowed ${name}.` }
        : { ok: false, message: `${name} could not run: ${result.error}` },
    );
  };

  return (
    <>
      <Modal
        onClose={onClose}
        backdropOpacity={0.4}
        durationMs={200}
        labelledBy={titleId}
        panelClassName="w-full max-w-2xl"
      >
        <div id={titleId} className="dialog-title">
          {label("PLUGINS_MANAGE_TITLE", "Manage Plugins")}
        </div>
        <div className="plugin-manager-links">
          <button
            type="button"
            className="link-btn"
            disabled={installing}
            onClick={() => void installZip()}
          >
            {installing
              ? label("PLUGINS_INSTALLING", "Installing…")
              : label("PLUGINS_INSTALL_FROM_ZIP_LINK", "Install from zip file")}
          </button>
          <button
            type="button"
            className="dialog-btn"
            disabled={installing}
            onClick={() => setGalleryOpen(true)}
          >
            {label("PLUGINS_BROWSE_GALLERY", "Browse Gallery")}
          </button>
        </div>
        <div className="plugin-manager-list">
          {plugins.length === 0 &&
          waiting.length === 0 &&
          failed.length === 0 ? (
            <p className="dialog-body text-sm">
              {label("PLUGINS_EMPTY", "No plugins registered.")}
            </p>
          ) : null}
          <ul>
            {plugins.map((p) => (
              <PluginRow
                key={p.id}
                plugin={p}
                error={errorOf(p.id)}
                onClose={onClose}
                report={report}
              />
            ))}
            {failed
              .filter((f) => !registered.has(f.id))
              .map((f) => (
                <FailedRow key={f.folder} plugin={f} report={report} />
              ))}
          </ul>
          {waiting.length > 0 ? (
            <>
              <div className="dialog-label plugin-waiting-head">
                {label(
                  "PLUGINS_NOT_ALLOWED_TITLE",
                  "Not allowed to run on this computer",
                )}
              </div>
              <ul>
                {waiting.map((p) => (
                  <li key={p.id} className="plugin-row" data-plugin-id={p.id}>
                    <div className="plugin-row-main">
                      <div className="plugin-row-head">
                        <span className="plugin-row-name">{p.name}</span>
                        <span className="dialog-version">v{p.version}</span>
                        <span className="plugin-mark">
                          {label("PLUGINS_NOT_ALLOWED", "Not allowed")}
                        </span>
                      </div>
                      <code className="plugin-row-id">{p.id}</code>
                    </div>
                    <div className="plugin-row-actions">
                      <button
                        type="button"
                        className="dialog-btn plugin-row-btn"
                        onClick={() => void allow(p.id, p.name)}
                      >
                        {label("PLUGINS_ALLOW", "Allow")}
                      </button>
                      <UninstallButton plugin={p} report={report} />
                    </div>
                  </li>
                ))}
              </ul>
            </>
          ) : null}
        </div>
        <StatusLine state={state} />
        <div className="plugin-manager-foot">
          <span className="dialog-version">
            {label(
              "PLUGINS_RUNTIME_ONLY_NOTE",
              "Changes apply until the app is restarted.",
            )}
          </span>
          <button
            ref={okRef}
            type="button"
            className="dialog-btn"
            onClick={onClose}
          >
            {label("TEXT_OK", "OK")}
          </button>
        </div>
      </Modal>
      {galleryOpen ? (
        <GalleryDialog
          plugins={plugins}
          onClose={() => setGalleryOpen(false)}
        />
      ) : null}
    </>
  );
}
