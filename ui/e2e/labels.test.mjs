// Labels of the page's lists and its top bar, whole at the window's smallest and starting sizes.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { demoBrowser, eventually, frames, tableRows } from "./harness.mjs";

const { newPage } = demoBrowser();

/** How much wider each element would need to be to show its text whole (0 when it fits). */
function shortfalls(page) {
  return page.evaluate(() => {
    const select = (element) => {
      const shown = element.offsetWidth;
      const saved = element.getAttribute("style");
      // A select as wide as its own widest entry and its arrow.
      element.style.width = "max-content";
      element.style.maxWidth = "none";
      element.style.flex = "none";
      const needed = element.offsetWidth;
      if (saved === null) element.removeAttribute("style");
      else element.setAttribute("style", saved);
      return Math.max(0, needed - shown);
    };
    const kinds = [...document.querySelectorAll(".editlist .kind-select")];
    const cards = [...document.querySelectorAll(".editlist .card-len select")];
    const [audio] = document.querySelectorAll(".track-select");
    const details = document.querySelector(".topbar .file-info > .dim");
    return {
      kinds: Math.max(...kinds.map(select)),
      cards: Math.max(...cards.map(select)),
      audio: select(audio),
      details: details.scrollWidth - details.clientWidth,
      detailsTitle: details.title,
      detailsText: details.textContent,
    };
  });
}

describe("labels", () => {
  for (const viewport of [
    { width: 980, height: 680 },
    { width: 1320, height: 900 },
  ]) {
    it(`are whole at ${viewport.width} × ${viewport.height}`, async () => {
      const { page, errors } = await newPage("/index.html?demo", viewport);
      await eventually(async () => assert.equal((await tableRows(page)).length, 3));
      // Every kind once in the table.
      await page.locator(".editlist .kind-select").nth(0).selectOption("textOverVideo");
      await frames(page);
      const short = await shortfalls(page);
      assert.equal(short.kinds, 0, "the kind list shows its whole label");
      assert.equal(short.cards, 0, "the card's length list shows its whole label");
      assert.equal(short.audio, 0, "the closed audio list shows its whole label");
      // Whole in a window of the starting size; where the window is too narrow, the tooltip holds the whole line.
      if (viewport.width >= 1320) assert.equal(short.details, 0, "the top bar's details are whole");
      assert.equal(short.detailsTitle, short.detailsText);
      // The line of a DVD's VOB file is longer than the demo movie's.
      const vob = await page.evaluate(() => {
        const details = document.querySelector(".topbar .file-info > .dim");
        details.textContent = " 720×576 mpeg2video · 01:02:03 · 1023.4 MB · 1 audio · 0 subtitles";
        return details.scrollWidth - details.clientWidth;
      });
      assert.equal(vob, 0, "a VOB's details are whole");
      await page.close();
      assert.deepEqual(errors, []);
    });
  }
});
