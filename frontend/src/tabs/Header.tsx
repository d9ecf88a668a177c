// The header above a file: the favourite star and the "more" menu.

import { Menu, MenuButton, MenuItem, MenuItems } from "@headlessui/react";
import { translate } from "../i18n";
import { Icon } from "../ui/icons";
import { shortcutText } from "../ui/shortcuts";
import { useAppStore } from "../state/store";
import { fileKindOf } from "./fileKinds";
import { fileEntry, showFileLocation, toggleFavourite } from "./fileActions";
import { sendAppEvent } from "../platform/appEvents";

export function Header(props: { path: string; name: string }) {
  const favourite = useAppStore((s) =>
    s.favourites.some((f) => f.file_path === props.path),
  );
  const isNote = fileKindOf(props.name) === "markdown";
  return (
    <div className="editor-header">
      <button
        type="button"
        className="editor-header-action icon-btn"
        title={translate("TEXT_FAVORITE")}
        aria-label={translate("TEXT_FAVORITE")}
        aria-pressed={favourite}
        onClick={() => toggleFavourite(fileEntry(props.path, props.name))}
      >
        <Icon name="star" filled={favourite} />
      </button>
      <Menu>
        <MenuButton className="editor-header-action icon-btn" aria-label="More">
          <Icon name="more" />
        </MenuButton>
        <MenuItems
          anchor={{ to: "bottom end", gap: 4 }}
          className="popover-panel menu-popover"
        >
          <MenuItem>
            <button
              type="button"
              className="menu-item"
              onClick={() => showFileLocation(props.path)}
            >
              {translate("TEXT_SHOW_FILE_LOCATION")}
            </button>
          </MenuItem>
          {isNote ? (
            <>
              <MenuItem>
                <button
                  type="button"
                  className="menu-item"
                  onClick={() => sendAppEvent("toggle-raw-panel")}
                >
                  <span>{translate("TEXT_SHOW_RAW_MARKDOWN")}</span>
                  <span className="menu-item-shortcut">
                    {shortcutText("raw-panel")}
                  </span>
                </button>
              </MenuItem>
              <MenuItem>
                <button
                  type="button"
                  className="menu-item"
                  onClick={() => sendAppEvent("open-export-modal")}
                >
                  Export and Print…
                </button>
              </MenuItem>
            </>
          ) : null}
        </MenuItems>
      </Menu>
    </div>
  );
}
