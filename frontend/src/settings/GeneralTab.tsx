// The general tab: language, data folder, version and licence.

import { useEffect, useState } from "react";
import { getDocumentsDir } from "../bridge/vault";
import { LOCALES, preferredLanguage, resolveLocale, translate } from "../i18n";
import { isDesktop } from "../platform/ipc";
import { followLink } from "../bridge/linkRouter";
import { opener, PRODUCT_SITE } from "../platform/plugins";
import { APP_VERSION } from "../platform/version";
import { useAppStore } from "../state/store";
import { changeDataFolder } from "./folders";

export const EULA_URL = `${PRODUCT_SITE}/eula`;

export function GeneralTab() {
  const lang = useAppStore((s) => s.lang);
  const dataDir = useAppStore((s) => s.dataDir);
  const [pickerStart, setPickerStart] = useState(dataDir);

  useEffect(() => {
    if (!isDesktop) return;
    let live = true;
    getDocumentsDir().then(
      (dir) => live && setPickerStart(dir),
      (err) => {
        console.error("Documents folder unknown:", err);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <>
      <label className="dialog-field">
        <span className="dialog-label">{translate("SETTING_LANG")}</span>
        <select
          className="dialog-select settings-select-third"
          value={resolveLocale(lang || preferredLanguage())}
          onChange={(e) => useAppStore.getState().setLang(e.target.value)}
        >
          {LOCALES.map((l) => (
            <option key={l.id} value={l.id}>
              {l.name}
            </option>
          ))}
        </select>
      </label>
      <div className="dialog-field">
        <span className="dialog-label">
          {translate("SETTING_DATA_DIR")}{" "}
          <button
            type="button"
            className="link-btn settings-change-dir"
            onClick={() => void changeDataFolder(pickerStart)}
          >
            {translate("SETTING_CHANGE_DIR")}
          </button>
        </span>
        <div className="settings-path-row">
          <input
            className="dialog-input"
            readOnly
            // A path reads left to right in any language.
            dir="ltr"
            value={dataDir}
            aria-label={translate("SETTING_DATA_DIR")}
          />
          <button
            type="button"
            className="icon-btn settings-reveal"
            title={translate("TEXT_SHOW_FILE_LOCATION")}
            aria-label={translate("TEXT_SHOW_FILE_LOCATION")}
            onClick={() => {
              if (isDesktop && dataDir)
                opener.revealItemInDir(dataDir).catch((err) => {
                  console.error("reveal failed:", err);
                });
            }}
          >
            <svg
              width="16"
              height="16"
              viewBox="0 0 24 24"
              fill="none"
              stroke="currentColor"
              strokeWidth="2"
              aria-hidden="true"
            >
              <path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />
            </svg>
          </button>
        </div>
      </div>
      <div className="dialog-divider" />
      <div className="dialog-version">
        {translate("TEXT_CURRENT_VERSION")}: {APP_VERSION}
      </div>
      <div className="dialog-version">
        {translate("TEXT_EULA_TITLE")}{" "}
        <button
          type="button"
          className="link-btn"
          tabIndex={-1}
          onClick={() => followLink(EULA_URL, () => {})}
        >
          {translate("TEXT_OPEN")}
        </button>
      </div>
    </>
  );
}
