// Pictures, videos and sounds: shown from the vault, never read as text.

import { useEffect, useState } from "react";
import { translate } from "../../i18n";
import { isDesktop } from "../../platform/ipc";
import { useAppStore } from "../../state/store";
import { clearShownImage, useShownImage } from "../../state/viewStores";

const assetUrl = (path: string) => `asset://${path}`;

/** Where a vault image loads from: the image scheme in a database vault, the asset protocol otherwise. */
export function imageAddress(
  path: string,
  vault: string,
  backend: string,
): string {
  if (!isDesktop) return path;
  if (backend === "libsql" && vault) {
    const root = vault.replace(/\\/g, "/").replace(/\/+$/, "");
    const rel = path.replace(/\\/g, "/");
    const inside = rel.startsWith(`${root}/`)
      ? rel.slice(root.length + 1)
      : rel.replace(/^\/+/, "");
    return `qly-img://localhost/${inside.split("/").map(encodeURIComponent).join("/")}`;
  }
  return assetUrl(path);
}

export function ImageView(props: { path: string; name: string }) {
  const vault = useAppStore((s) => s.vaultPath || s.dataDir);
  const backend = useAppStore((s) => s.storageBackend);
  const [failed, setFailed] = useState(false);
  useEffect(() => () => clearShownImage(), []);
  if (failed)
    return (
      <div className="p-8 opacity-70">
        {translate("TEXT_IMAGE_LOAD_FAILED", { name: props.name })}
      </div>
    );
  return (
    <div className="image-view" data-testid="image-view">
      <img
        src={imageAddress(props.path, vault, backend)}
        alt={props.name}
        onLoad={(e) =>
          useShownImage.setState({
            path: props.path,
            width: e.currentTarget.naturalWidth,
            height: e.currentTarget.naturalHeight,
          })
        }
        onError={() => {
          clearShownImage();
          setFailed(true);
        }}
      />
    </div>
  );
}

export function VideoView(props: { path: string }) {
  const type = props.path.toLowerCase().endsWith(".webm")
    ? "video/webm"
    : "video/mp4";
  return (
    <div className="media-view">
      <video controls>
        <source src={assetUrl(props.path)} type={type} />
        Your browser does not support the video tag.
      </video>
    </div>
  );
}

export function AudioView(props: { path: string }) {
  return (
    <div className="media-view">
      <audio controls>
        <source src={assetUrl(props.path)} type="audio/mpeg" />
        Your browser does not support the audio element.
      </audio>
    </div>
  );
}
