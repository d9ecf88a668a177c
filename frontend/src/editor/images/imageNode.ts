// The image node: a plain Markdown image, or an HTML img element when a display
// width is set, which is the only way Markdown can carry a width.

import { $nodeSchema, $remark } from "@milkdown/utils";
import type { Node as MdNode, Parent } from "unist";
import { visit } from "unist-util-visit";

const ESCAPES: Record<string, string> = {
  "&": "&amp;",
  '"': "&quot;",
  "<": "&lt;",
  ">": "&gt;",
};
const UNESCAPES: Record<string, string> = {
  "&amp;": "&",
  "&quot;": '"',
  "&lt;": "<",
  "&gt;": ">",
};

const escapeAttr = (value: string) =>
  value.replace(/[&"<>]/g, (c) => ESCAPES[c]);
const unescapeAttr = (value: string) =>
  value.replace(/&(?:amp|quot|lt|gt);/g, (e) => UNESCAPES[e]);

/** A width from an attribute text: its leading whole number, when above 0. */
export function parseWidth(value: string | null | undefined): number | null {
  const n = Number.parseInt(String(value ?? "").trim(), 10);
  return Number.isFinite(n) && n > 0 ? n : null;
}

export interface ImageAttrs {
  src: string;
  alt: string;
  title: string;
  width: number | null;
}

export function imageHtml({ src, alt, title, width }: ImageAttrs): string {
  const titleAttr = title ? ` title="${escapeAttr(title)}"` : "";
  return `<img src="${escapeAttr(src)}" alt="${escapeAttr(alt)}"${titleAttr} width="${width}" />`;
}

const IMG_ELEMENT = /^<img(\s[^<>]*?)?\s*\/?>$/i;
const ATTRIBUTE =
  /([A-Za-z_:][A-Za-z0-9_.:-]*)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+)))?/g;

/** The attributes of a text that is exactly one img element with a src; null otherwise. */
export function readImgElement(html: string): ImageAttrs | null {
  const m = IMG_ELEMENT.exec(html.trim());
  if (!m) return null;
  const attrs = new Map<string, string>();
  for (const a of (m[1] ?? "").matchAll(ATTRIBUTE)) {
    const name = a[1].toLowerCase();
    if (!attrs.has(name))
      attrs.set(name, unescapeAttr(a[2] ?? a[3] ?? a[4] ?? ""));
  }
  const src = attrs.get("src");
  if (src === undefined) return null;
  return {
    src,
    alt: attrs.get("alt") ?? "",
    title: attrs.get("title") ?? "",
    width: parseWidth(attrs.get("width")),
  };
}

interface HtmlNode extends MdNode {
  value: string;
}

/** Turns HTML nodes that hold one img element into image nodes that carry the width. */
export const remarkImageWidth = $remark(
  "remark-image-width",
  () => () => (tree: MdNode) => {
    visit(
      tree,
      "html",
      (
        node: HtmlNode,
        index: number | undefined,
        parent: Parent | undefined,
      ) => {
        const img = readImgElement(node.value);
        if (!img || !parent || index === undefined) return;
        parent.children[index] = {
          type: "image",
          url: img.src,
          alt: img.alt,
          title: img.title,
          data: { width: img.width },
        } as MdNode;
      },
    );
  },
);

export const imageSchema = $nodeSchema("image", () => ({
  inline: true,
  group: "inline",
  selectable: true,
  draggable: true,
  marks: "",
  atom: true,
  defining: true,
  isolating: true,
  priority: 100,
  attrs: {
    src: { default: "", validate: "string" },
    alt: { default: "", validate: "string" },
    title: { default: "", validate: "string" },
    width: { default: null },
  },
  parseDOM: [
    {
      tag: "img[src]",
      getAttrs: (dom) => {
        const el = dom as HTMLElement;
        // A drawn image carries its reference in data-src; its src is only the display address.
        const src = el.getAttribute("data-src") ?? el.getAttribute("src") ?? "";
        // A "blob:" address lives only as long as the page that made it: in a note it
        // would be a broken picture after the next start.
        if (/^\s*blob:/i.test(src)) return false;
        return {
          src,
          alt: el.getAttribute("alt") ?? "",
          title: el.getAttribute("title") ?? "",
          width: parseWidth(el.getAttribute("width")),
        };
      },
    },
  ],
  toDOM: (node) => {
    const { src, alt, title, width } = node.attrs as ImageAttrs;
    const attrs: Record<string, string> = { src };
    if (alt) attrs.alt = alt;
    if (title) attrs.title = title;
    if (width) attrs.width = String(width);
    return ["img", attrs];
  },
  parseMarkdown: {
    match: ({ type }) => type === "image",
    runner: (state, node, type) => {
      const data = node.data as { width?: number | null } | undefined;
      state.addNode(type, {
        src: (node.url as string) ?? "",
        alt: (node.alt as string) ?? "",
        title: (node.title as string) ?? "",
        width: data?.width ?? null,
      });
    },
  },
  toMarkdown: {
    match: (node) => node.type.name === "image",
    runner: (state, node) => {
      const attrs = node.attrs as ImageAttrs;
      if (attrs.width && attrs.width > 0)
        state.addNode("html", undefined, imageHtml(attrs));
      else
        state.addNode("image", undefined, undefined, {
          title: attrs.title || null,
          url: attrs.src,
          alt: attrs.alt,
        });
    },
  },
}));
