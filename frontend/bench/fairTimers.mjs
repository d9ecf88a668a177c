// The page scripts that time the fair editor bench, the same in every page
// measured (the application's and each anchor's): every time is taken at the
// end of a frame, in the page's own clock, by code that is the same for all.

/**
 * Page script: from the next click on (captured before the page sees it), a
 * frame loop that, in each frame, asks whether a new element matching
 * `selector` (one not in the page now) is there and holds an element ("first
 * screen"), then whether it is whole as `whole` (a function of the element)
 * says. Each time goes in after the frame in which it first held, so it is the
 * time to the first frame that shows it. Also the longest wait between two
 * frames from the click on. The promise `window.fairOpen` answers
 * `{ first, whole, longestFrame }` in ms from the click, and the click's own
 * moment `clickAt` in wall-clock ms, or `{ error }` after two minutes.
 */
export function openTimerScript(selector, whole) {
  return `(() => {
    const old = new WeakSet(document.querySelectorAll(${JSON.stringify(selector)}));
    const isWhole = ${whole};
    window.fairOpen = new Promise((resolve) => {
      document.addEventListener("click", () => {
        const t0 = performance.now();
        const clickAt = performance.timeOrigin + t0;
        let last = t0;
        let longest = 0;
        let first;
        let firstSeen = false;
        const fresh = () =>
          [...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => !old.has(e) && e.firstElementChild);
        const frame = (now) => {
          longest = Math.max(longest, now - last);
          last = now;
          if (performance.now() - t0 > 120000) return resolve({ error: "the note did not open within two minutes" });
          const el = fresh();
          if (el && !firstSeen) {
            firstSeen = true;
            setTimeout(() => (first = performance.now() - t0), 0);
          }
          if (el && isWhole(el)) {
            setTimeout(() => {
              const whole = performance.now() - t0;
              resolve({ clickAt, first: first ?? whole, whole, longestFrame: Math.max(longest, performance.now() - last) });
            }, 0);
            return;
          }
          requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      }, { capture: true, once: true });
    });
  })()`;
}

/**
 * Page expression: whether an editable element is whole: it takes keys, no
 * part of the editor around it is busy (a note still coming in), and its last
 * block is laid out (a block kept out of the layout has no box). Blocks are
 * kept out from some block to the end, so the last one is drawn last; that
 * every block has a box is checked once the note is timed whole.
 */
export const WHOLE_AND_EDITABLE = `(el) =>
  el.isContentEditable &&
  !el.closest("[aria-busy]") &&
  (el.lastElementChild?.getClientRects().length ?? 0) > 0`;

/** Page script (its answer): every top-level block of the newest `selector` element has a box. */
export function everyBlockDrawnScript(selector) {
  return `const el = [...document.querySelectorAll(${JSON.stringify(selector)})].pop();
    return !!el && [...el.children].every((c) => c.getClientRects().length > 0);`;
}

/**
 * Page script: puts the caret at the end of the middle paragraph of the newest
 * `selector` element (brought to the middle of the view) and, for every
 * character that arrives in the caret's block from then on, notes the end of
 * the first frame after the page's document holds it (a mutation observer, then
 * the next frame), in wall-clock ms, into `window.fairKeys`. The promise
 * `window.fairKeysShown` answers them once `count` are in, or after half a minute.
 */
export function keyTimerScript(selector, count) {
  return `(() => {
    window.fairKeyObserver?.disconnect();
    const view = [...document.querySelectorAll(${JSON.stringify(selector)})].pop();
    const paras = [...view.children].filter((c) => c.tagName === "P" && c.textContent.trim() !== "");
    const p = paras[Math.floor(paras.length / 2)];
    p.scrollIntoView({ block: "center" });
    view.focus();
    const range = document.createRange();
    range.selectNodeContents(p);
    range.collapse(false);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    const base = p.textContent.length;
    const shown = [];
    let allShown;
    window.fairKeysShown = new Promise((resolve) => {
      allShown = () => resolve(shown);
      setTimeout(allShown, 30000);
    });
    const caretBlock = () => {
      let n = getSelection().anchorNode;
      while (n && n.parentNode !== view) n = n.parentNode;
      return n;
    };
    let seen = 0;
    window.fairKeyObserver = new MutationObserver(() => {
      const block = caretBlock();
      if (!block) return;
      const now = block.textContent.length - base;
      for (; seen < now; seen += 1) {
        const i = seen;
        requestAnimationFrame(() => setTimeout(() => {
          shown[i] = performance.timeOrigin + performance.now();
          if (shown.filter((t) => t !== undefined).length >= ${count}) allShown();
        }, 0));
      }
    });
    window.fairKeyObserver.observe(view, { subtree: true, childList: true, characterData: true });
  })()`;
}

/** Page script (its answer): the page's wall clock, in ms, as the key timer reads it. */
export const PAGE_CLOCK = "return performance.timeOrigin + performance.now();";
