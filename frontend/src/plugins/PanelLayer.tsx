// Plug-in panels: each a fixed full-height column at its side of the window,
// in front of the content, sliding in when shown. A hidden panel stays drawn
// off-screen (and out of the keyboard's reach), so its content keeps its state.

import {
  Component,
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { translate, useLocaleVersion } from "../i18n";
import { localStore } from "../platform/storage";
import {
  listPanels,
  panelSignal,
  setPanelVisible,
  type PluginPanel,
} from "./registry";
import "./plugins.css";

const MIN_WIDTH = 20;
const MAX_WIDTH = 80;

const widthKey = (id: string) => `quillory.pluginPanel.${id}.widthVw` as const;

function storedWidth(panel: PluginPanel): number {
  const stored = Number.parseFloat(localStore.get(widthKey(panel.id)) ?? "");
  return Number.isFinite(stored) ? stored : panel.widthPct;
}

class RenderGuard extends Component<
  { pluginId: string; children: ReactNode },
  { failed: boolean }
> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: unknown) {
    console.error(`[plugin:${this.props.pluginId}] panel render threw`, error);
  }
  render() {
    return this.state.failed ? null : this.props.children;
  }
}

function PanelBody({
  panel,
  close,
}: {
  panel: PluginPanel;
  close: () => void;
}) {
  const pluginId = panel.source.replace(/^plugin:/, "");
  let content: ReactNode = null;
  try {
    content = panel.render({ close });
  } catch (err) {
    console.error(`[plugin:${pluginId}] panel render threw`, err);
  }
  return <RenderGuard pluginId={pluginId}>{content}</RenderGuard>;
}

function Panel({ panel, index }: { panel: PluginPanel; index: number }) {
  const [width, setWidth] = useState(() => storedWidth(panel));
  const dragging = useRef(false);
  const right = panel.side === "right";
  const close = () => setPanelVisible(panel.id, false);

  useEffect(() => {
    if (!dragging.current) localStore.set(widthKey(panel.id), String(width));
  }, [panel.id, width]);

  const onPointerDown = (event: React.PointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    dragging.current = true;
    event.currentTarget.setPointerCapture(event.pointerId);
  };
  const onPointerMove = (event: React.PointerEvent) => {
    if (!dragging.current) return;
    const fromEdge = right ? window.innerWidth - event.clientX : event.clientX;
    setWidth(
      Math.min(
        MAX_WIDTH,
        Math.max(MIN_WIDTH, (fromEdge / window.innerWidth) * 100),
      ),
    );
  };
  const endDrag = () => {
    if (!dragging.current) return;
    dragging.current = false;
    localStore.set(widthKey(panel.id), String(width));
  };
  const closeTitle = translate("RAW_MD_CLOSE_TITLE") || "Close";

  return (
    <aside
      className={`plugin-panel plugin-panel-${panel.side}${panel.visible ? " plugin-panel-visible" : ""}`}
      style={{ width: `${width}vw`, zIndex: 9900 + index }}
      aria-label={panel.title}
      aria-hidden={!panel.visible}
      inert={!panel.visible}
      data-panel-id={panel.id}
    >
      <div
        className="plugin-panel-resize"
        title="Drag to resize"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
      />
      <div className="plugin-panel-head">
        <span className="plugin-panel-title">{panel.title}</span>
        <button
          type="button"
          className="icon-btn plugin-panel-close"
          title={closeTitle}
          aria-label={closeTitle}
          onClick={close}
        >
          ×
        </button>
      </div>
      <div className="plugin-panel-body">
        <PanelBody panel={panel} close={close} />
      </div>
    </aside>
  );
}

export function PanelLayer() {
  useLocaleVersion();
  useSyncExternalStore(panelSignal.subscribe, () => panelSignal.version);
  return (
    <>
      {listPanels().map((panel, index) => (
        <Panel key={panel.id} panel={panel} index={index} />
      ))}
    </>
  );
}
