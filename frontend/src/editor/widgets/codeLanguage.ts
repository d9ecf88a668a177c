// Code blocks with a language picker above the code.

import type { Node as PmNode } from "@milkdown/prose/model";
import { Plugin, PluginKey } from "@milkdown/prose/state";
import type { EditorView, NodeView } from "@milkdown/prose/view";
import { CODE_DIRECTION } from "../direction";
import { setNodeAttrs } from "./shared";

export const CODE_LANGUAGES = [
  "",
  "bash",
  "c",
  "cpp",
  "csharp",
  "css",
  "diff",
  "docker",
  "go",
  "html",
  "java",
  "javascript",
  "json",
  "jsx",
  "kotlin",
  "markdown",
  "php",
  "python",
  "ruby",
  "rust",
  "sql",
  "swift",
  "toml",
  "tsx",
  "typescript",
  "xml",
  "yaml",
];

function option(lang: string): HTMLOptionElement {
  const o = document.createElement("option");
  o.value = lang;
  o.textContent = lang === "" ? "Plain Text" : lang;
  return o;
}

function codeBlockView(
  node: PmNode,
  view: EditorView,
  getPos: () => number | undefined,
): NodeView {
  const dom = document.createElement("div");
  dom.className = "code-fence";
  dom.dir = CODE_DIRECTION;
  const wrapper = document.createElement("div");
  wrapper.className = "code-fence_selector-wrapper";
  wrapper.contentEditable = "false";
  const select = document.createElement("select");
  select.className = "code-fence_selector";
  select.setAttribute("aria-label", "Code language");
  // The full list is built when the picker is first used: a note with hundreds of
  // code blocks would otherwise build thousands of options when it opens.
  let filled = false;
  const fill = () => {
    if (filled) return;
    filled = true;
    const lang = select.value;
    select.replaceChildren(...CODE_LANGUAGES.map(option));
    select.value = lang;
    if (select.value !== lang) select.selectedIndex = -1;
  };
  select.addEventListener("pointerdown", fill);
  select.addEventListener("focus", fill);
  wrapper.append(select);
  const pre = document.createElement("pre");
  const code = document.createElement("code");
  pre.append(code);
  dom.append(wrapper, pre);

  const show = (n: PmNode) => {
    const lang = String(n.attrs.language ?? "");
    if (!filled)
      select.replaceChildren(
        ...(CODE_LANGUAGES.includes(lang) ? [option(lang)] : []),
      );
    select.value = lang;
    // A language the list lacks ("sh") selects nothing rather than the first entry.
    if (select.value !== lang) select.selectedIndex = -1;
    code.dataset.language = lang;
  };
  show(node);
  select.addEventListener("mousedown", (e) => {
    fill();
    e.stopPropagation();
  });
  select.addEventListener("change", () =>
    setNodeAttrs(view, getPos, { language: select.value }),
  );
  return {
    dom,
    contentDOM: code,
    update: (next) => {
      if (next.type !== node.type) return false;
      show(next);
      return true;
    },
    stopEvent: (event) => wrapper.contains(event.target as Node),
    ignoreMutation: (m) =>
      !code.contains(m.target) ||
      (m.target === code && m.type === "attributes"),
  };
}

export const codeLanguagePlugin = () =>
  new Plugin({
    key: new PluginKey("code-block-language-selector"),
    props: { nodeViews: { code_block: codeBlockView } },
  });
