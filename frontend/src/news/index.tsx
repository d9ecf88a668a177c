// The release news dialog ("What's New?"): the running version with the update
// badge, the download and user-guide links, and the release notes of the
// current language rendered as Markdown. The notes are plain Markdown: any
// HTML in them is dropped, pictures show as their text (nothing but the
// product site is ever asked), and every link goes through the link router.

import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import Markdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { followLink } from "../bridge/linkRouter";
import { docsUrl } from "../bridge/util";
import { Modal } from "../dialogs/Modal";
import { translate, useLocaleVersion } from "../i18n";
import { httpFetch, PRODUCT_SITE } from "../platform/plugins";
import { useAppStore } from "../state/store";
import {
  APP_VERSION,
  checkForUpdate,
  newsUrl,
  SITE_NAME,
  type Update,
} from "./site";
import "./news.css";

export const FIRST_RETRY_MS = 5000;
const MAX_RETRY_MS = 60_000;

/** The notes fetched this page life, by address. */
const kept = new Map<string, string>();

async function fetchNews(url: string): Promise<string> {
  const res = await httpFetch(url, {
    headers: { "Cache-Control": "no-cache" },
  });
  if (res.status < 200 || res.status >= 300)
    throw new Error(`status ${res.status}`);
  return new TextDecoder().decode(res.body);
}

/** Relative links of the notes point into the product site; in-page anchors stay put. */
function open(href: string | undefined): void {
  if (!href || href.startsWith("#")) return;
  let address = href;
  try {
    address = new URL(href, `${PRODUCT_SITE}/`).href;
  } catch {
    return;
  }
  followLink(address, () => {});
}

function Link(props: { href: string; children: ReactNode }) {
  return (
    <a
      href={props.href}
      className="dialog-link"
      onClick={(event) => {
        event.preventDefault();
        open(props.href);
      }}
    >
      {props.children}
    </a>
  );
}

const components: Components = {
  a: ({ href, children }) => <Link href={href ?? ""}>{children}</Link>,
  img: ({ alt }) =>
    alt ? <span className="news-image-alt">{alt}</span> : null,
};

type Notes =
  { kind: "loading" } | { kind: "failed" } | { kind: "ready"; text: string };

function useNotes(url: string): Notes {
  const [notes, setNotes] = useState<Notes>(() => {
    const text = kept.get(url);
    return text === undefined ? { kind: "loading" } : { kind: "ready", text };
  });
  useEffect(() => {
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const attempt = async (delay: number) => {
      try {
        const text = await fetchNews(url);
        if (stopped) return;
        kept.set(url, text);
        setNotes({ kind: "ready", text });
      } catch {
        if (stopped) return;
        // Kept notes stay shown; the next try waits longer each time.
        if (!kept.has(url)) setNotes({ kind: "failed" });
        timer = setTimeout(
          () => void attempt(Math.min(delay * 2, MAX_RETRY_MS)),
          delay,
        );
      }
    };
    void attempt(FIRST_RETRY_MS);
    return () => {
      stopped = true;
      if (timer !== null) clearTimeout(timer);
    };
  }, [url]);
  return notes;
}

export default function NewsDialog({ onClose }: { onClose: () => void }) {
  useLocaleVersion();
  const titleId = useId();
  const lang = useAppStore((s) => s.lang);
  const locale = lang || "en-US";
  const notes = useNotes(newsUrl(locale));
  const [update, setUpdate] = useState<Update | null>(null);
  const okRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    let current = true;
    void checkForUpdate().then((found) => current && setUpdate(found));
    okRef.current?.focus();
    return () => {
      current = false;
    };
  }, []);

  return (
    <Modal
      onClose={onClose}
      backdropOpacity={0.4}
      durationMs={200}
      labelledBy={titleId}
      panelClassName="w-full max-w-2xl"
    >
      <div className="dialog-title news-head">
        <span id={titleId}>{translate("APP_MAIN_WHATS_NEW")}</span>
        <span className="news-version">
          {`${translate("TEXT_CURRENT_VERSION")}: ${APP_VERSION}`}
          {update ? (
            <button
              type="button"
              className="news-update-pill"
              onClick={() => open(update.url)}
            >
              {`v${update.version} available`}
            </button>
          ) : null}
        </span>
      </div>
      <div className="news-links">
        <div>
          {`${translate("SETTING_VISIT_TO_DOWNLOAD")}: `}
          <Link href={PRODUCT_SITE}>{SITE_NAME}</Link>
        </div>
        <div>
          {`${translate("SETTING_VISIT_USER_GUIDE")}: `}
          <Link href={docsUrl(locale)}>{translate("TEXT_USER_GUIDE")}</Link>
        </div>
      </div>
      <div className="dialog-divider" />
      <div className="news-body" data-testid="news-body">
        {notes.kind === "loading" ? (
          <div
            className="news-spinner"
            role="progressbar"
            aria-label={translate("APP_MAIN_WHATS_NEW")}
          />
        ) : null}
        {notes.kind === "failed" ? (
          <p className="dialog-error">
            Failed to load changelog. Please check your connection.
          </p>
        ) : null}
        {notes.kind === "ready" ? (
          <div className="news-markdown">
            <Markdown
              remarkPlugins={[remarkGfm]}
              components={components}
              skipHtml
            >
              {notes.text}
            </Markdown>
          </div>
        ) : null}
      </div>
      <div className="mt-4 flex justify-end">
        <button
          ref={okRef}
          type="button"
          className="dialog-btn"
          onClick={onClose}
        >
          {translate("TEXT_OK")}
        </button>
      </div>
    </Modal>
  );
}
