// The preview (scrub bar, wheel, playback) and the three dialogs in Chromium,
// driven with mouse and keyboard on the demo back end (index.html?demo).
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { demoBrowser, eventually, frames, screenshot, screenTime, tableRows, toastText } from "./harness.mjs";

const { newPage } = demoBrowser();

const DURATION = 596.47;
const LOADED_TOAST = "Loaded 3 saved edits for this movie";
// Widths the page asks for: small keyframe stills while dragging, the exact one (previewWidth) at rest.
const FAST_WIDTH = 720;
const EXACT_WIDTH = 1280;

/** The demo editor with its saved edits loaded and the exact still of the playhead on screen. */
async function openEditor(query = "", viewport) {
  const opened = await newPage(`/index.html?demo${query ? `&${query}` : ""}`, viewport);
  const { page } = opened;
  await eventually(async () => assert.equal((await tableRows(page)).length, 3));
  await eventually(async () => assert.equal(await toastText(page), LOADED_TOAST));
  const t = Number(new URLSearchParams(query).get("t"));
  if (t > 0) await eventually(async () => assert.equal(seconds(await screenTime(page)), t));
  // The newest exact still has arrived once the spinner is gone, so none lands later.
  await frames(page);
  await eventually(async () => {
    assert.equal(await page.locator(".frame-spinner").count(), 0);
    assert.equal((await still(page)).width, EXACT_WIDTH);
  });
  return opened;
}

async function closePage({ page, errors }) {
  await page.close();
  assert.deepEqual(errors, [], "uncaught errors in the page");
}

/** "00:01:02.500" (or "01:02") as seconds. */
function seconds(text) {
  assert.ok(text !== null, "a time is shown");
  return text.split(":").reduce((sum, part) => sum * 60 + Number(part), 0);
}

/** The picture on the screen: its address and the width of the decoded image (0 while decoding). */
const still = (page) =>
  page.evaluate(() => {
    const img = document.querySelector(".screen img.frame");
    return img
      ? { src: img.getAttribute("src"), width: img.complete ? img.naturalWidth : 0, hidden: img.hidden }
      : { src: null, width: 0 };
  });

const dialogClass = (page) =>
  page.evaluate(() => {
    const box = document.querySelector(".modal-backdrop .modal");
    return box ? [...box.classList].filter((c) => c !== "modal").join(" ") : null;
  });

const button = (page, scope, label) => page.locator(scope).getByRole("button", { name: label, exact: true });

/** A press on the backdrop beside the dialog box. */
async function pressBackdrop(page) {
  const box = await page.locator(".modal").boundingBox();
  assert.ok(box && box.x > 10, "there is backdrop left of the dialog");
  await page.mouse.click(box.x / 2, box.y + box.height / 2);
}

/**
 * Where the bar's fraction `f` of its width lies in the window, and the time it stands for;
 * outside 0..1 the point is also above the bar, off it.
 */
async function barPoint(page, f) {
  const box = await page.locator(".scrub").boundingBox();
  assert.ok(box);
  const x = box.x + f * box.width;
  const y = f < 0 || f > 1 ? box.y - 30 : box.y + box.height / 3;
  const size = page.viewportSize();
  assert.ok(size && x >= 0 && x < size.width, `${x} lies in the window`);
  const time = (Math.min(Math.max(x - box.x, 0), box.width) / box.width) * DURATION;
  return { x, y, time };
}

async function assertTimeNear(page, expected) {
  const shown = seconds(await screenTime(page));
  assert.ok(Math.abs(shown - expected) < 0.01, `screen time ${shown} near ${expected}`);
}

describe("scrubbing with the mouse", () => {
  // Fractions of the bar's width: press at the first, move through the others, release at the last.
  // Below 0 and above 1 the pointer leaves the bar (sideways and upwards), where the time stays at its end.
  const cases = [
    { name: "left to right", path: [0.04, 0.2, 0.37, 0.45, 0.62, 0.78, 0.95] },
    { name: "right to left", path: [0.96, 0.8, 0.66, 0.4, 0.24, 0.07] },
    { name: "past the right end", path: [0.7, 0.85, 1.004], end: "00:09:56.470" },
    { name: "past the left end", path: [0.3, 0.15, -0.004], end: "00:00:00.000" },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const opened = await openEditor("t=300");
      const { page } = opened;
      const first = await barPoint(page, c.path[0]);

      // Hovering without a press: the pop shows the time under the pointer, at the pointer.
      await page.mouse.move(first.x, first.y);
      const pop = page.locator(".scrub .hover-pop");
      await pop.waitFor();
      assert.ok(
        Math.abs(seconds(await pop.textContent()) - first.time) < 1,
        `hover pop ${await pop.textContent()} near ${first.time}`,
      );
      const popBox = await pop.boundingBox();
      assert.ok(popBox && Math.abs(popBox.x + popBox.width / 2 - first.x) < 2, "the pop stands over the pointer");
      assert.equal(seconds(await screenTime(page)), 300, "hovering does not seek");

      await page.mouse.down();
      await eventually(async () => assertTimeNear(page, first.time));
      assert.equal(await pop.count(), 0, "no hover pop while dragging");
      let shown = await eventually(async () => {
        const s = await still(page);
        assert.equal(s.width, FAST_WIDTH, "a fast still at the press");
        return s;
      });
      let last = first;
      for (const f of c.path.slice(1)) {
        const point = await barPoint(page, f);
        await page.mouse.move(point.x, point.y);
        const time = Math.min(Math.max(point.time, 0), DURATION);
        await eventually(async () => assertTimeNear(page, time));
        if (Math.abs(time - Math.min(Math.max(last.time, 0), DURATION)) > 1) {
          const before = shown.src;
          shown = await eventually(async () => {
            const s = await still(page);
            assert.notEqual(s.src, before, `a new still at ${time}`);
            assert.equal(s.width, FAST_WIDTH, "fast stills while dragging");
            return s;
          });
        }
        assert.equal(await pop.count(), 0, "no hover pop while dragging");
        last = point;
      }

      await page.mouse.up();
      const dragged = shown.src;
      await eventually(async () => {
        const s = await still(page);
        assert.notEqual(s.src, dragged, "the exact still replaces the last fast one");
        assert.equal(s.width, EXACT_WIDTH);
      });
      await eventually(async () => assert.equal(await page.locator(".frame-spinner").count(), 0));
      if (c.end) assert.equal(await screenTime(page), c.end);
      else await assertTimeNear(page, last.time);
      const rest = await still(page);
      await frames(page);
      assert.equal((await still(page)).src, rest.src, "no late fast still replaces the exact one");

      // Back to hovering: the pop returns inside the bar and leaves with the pointer.
      const inside = await barPoint(page, 0.5);
      await page.mouse.move(inside.x, inside.y);
      await pop.waitFor();
      const screen = await page.locator(".screen").boundingBox();
      assert.ok(screen);
      await page.mouse.move(screen.x + screen.width / 2, screen.y + screen.height / 2);
      await eventually(async () => assert.equal(await pop.count(), 0, "the pop leaves with the pointer"));
      assert.equal((await tableRows(page)).filter((r) => r.startsWith("*")).length, 0, "dragging highlights nothing");
      await closePage(opened);
    });
  }
});

describe("other mouse buttons on the scrub bar", () => {
  const cases = [{ button: "right" }, { button: "middle" }];
  for (const c of cases) {
    it(`a ${c.button} press and drag does not seek`, async () => {
      const opened = await openEditor("t=30");
      const { page } = opened;
      const from = await barPoint(page, 0.6);
      const to = await barPoint(page, 0.8);
      await page.mouse.move(from.x, from.y);
      await page.mouse.down({ button: c.button });
      await page.mouse.move(to.x, to.y, { steps: 4 });
      await page.mouse.up({ button: c.button });
      // The pointer still hovers: the pop follows it, the playhead stays.
      await eventually(async () =>
        assert.ok(Math.abs(seconds(await page.locator(".scrub .hover-pop").textContent()) - to.time) < 1),
      );
      await frames(page);
      assert.equal(await screenTime(page), "00:00:30.000");
      assert.equal((await still(page)).width, EXACT_WIDTH);
      await closePage(opened);
    });
  }
});

describe("the mouse wheel steps the playhead", () => {
  const cases = [
    { name: "down one frame over the screen", over: ".screen", wheel: [0, 100], time: "00:00:30.042" },
    { name: "up one frame over the screen", over: ".screen", wheel: [0, -100], time: "00:00:29.958" },
    { name: "Shift steps 1 s", over: ".screen", mods: ["Shift"], wheel: [0, 100], time: "00:00:31.000" },
    { name: "Shift back 1 s", over: ".screen", mods: ["Shift"], wheel: [0, -100], time: "00:00:29.000" },
    { name: "Ctrl steps 10 s", over: ".screen", mods: ["Control"], wheel: [0, 100], time: "00:00:40.000" },
    { name: "Ctrl back 10 s", over: ".screen", mods: ["Control"], wheel: [0, -100], time: "00:00:20.000" },
    {
      name: "Ctrl and Shift step 1 s",
      over: ".screen",
      mods: ["Control", "Shift"],
      wheel: [0, 100],
      time: "00:00:31.000",
    },
    { name: "sideways only, right", over: ".screen", wheel: [100, 0], time: "00:00:30.042" },
    { name: "sideways only, left", over: ".screen", wheel: [-100, 0], time: "00:00:29.958" },
    { name: "over the scrub bar", over: ".scrub", wheel: [0, 100], time: "00:00:30.042" },
    { name: "three frames", over: ".screen", wheel: [0, 100], times: 3, time: "00:00:30.125" },
    {
      name: "back past the start",
      start: "",
      over: ".screen",
      mods: ["Control"],
      wheel: [0, -100],
      time: "00:00:00.000",
    },
    {
      name: "on past the end",
      start: "t=590",
      over: ".screen",
      mods: ["Control"],
      wheel: [0, 100],
      time: "00:09:56.470",
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const opened = await openEditor(c.start ?? "t=30");
      const { page } = opened;
      const box = await page.locator(c.over).boundingBox();
      assert.ok(box);
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 3);
      for (const mod of c.mods ?? []) await page.keyboard.down(mod);
      for (let i = 0; i < (c.times ?? 1); i++) {
        await page.mouse.wheel(c.wheel[0], c.wheel[1]);
        await frames(page);
      }
      for (const mod of c.mods ?? []) await page.keyboard.up(mod);
      await eventually(async () => assert.equal(await screenTime(page), c.time));
      await eventually(async () => assert.equal((await still(page)).width, EXACT_WIDTH, "the exact still follows"));
      assert.deepEqual(
        await page.evaluate(() => [
          window.scrollY,
          document.documentElement.scrollTop,
          window.visualViewport?.scale ?? 1,
        ]),
        [0, 0, 1],
        "the page neither scrolls nor zooms",
      );
      await closePage(opened);
    });
  }
});

describe("a press on an edit range of the bar", () => {
  const cases = [
    { kind: "remove", row: 1, time: "00:01:02.500" },
    { kind: "replace", row: 2, time: "00:03:15.000" },
    { kind: "mute", row: 3, time: "00:05:00.000" },
  ];
  for (const c of cases) {
    it(`${c.kind} highlights row ${c.row} and goes to its start`, async () => {
      const opened = await openEditor("t=30");
      const { page } = opened;
      const range = page.locator(`.scrub .range.${c.kind}`);
      const box = await range.boundingBox();
      assert.ok(box);
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      // Held and moved on along the bar: a press on a range is no drag.
      await page.mouse.move(box.x + box.width / 2 + 120, box.y + box.height / 2, { steps: 4 });
      await page.mouse.up();
      await eventually(async () => assert.equal(await screenTime(page), c.time));
      await eventually(async () =>
        assert.deepEqual(
          (await tableRows(page)).map((r) => r.startsWith("*")),
          [1, 2, 3].map((n) => n === c.row),
        ),
      );
      assert.match((await range.getAttribute("class")) ?? "", /\bselected\b/);
      assert.equal(await page.locator(".scrub .range.selected").count(), 1);
      await eventually(async () => assert.equal((await still(page)).width, EXACT_WIDTH));
      await frames(page);
      assert.equal(await screenTime(page), c.time, "moving after the press did not drag");
      await page.locator(".scrub .hover-pop").waitFor();
      await closePage(opened);
    });
  }
});

describe("playing in the demo", () => {
  const STOPPED = "Preview stopped: Playback is not available in the browser mock.";
  // The primary button of the transport row.
  const play = (page) => page.locator(".controls .group button.primary");
  const cases = [
    { name: "the play button", start: (page) => play(page).click() },
    { name: "Space", start: (page) => page.keyboard.press("Space") },
  ];
  for (const c of cases) {
    it(`${c.name} stops with a note`, async () => {
      const opened = await openEditor("t=30");
      const { page } = opened;
      await c.start(page);
      await eventually(async () => assert.equal(await toastText(page), STOPPED));
      await eventually(async () => assert.equal(await play(page).textContent(), "▶"));
      assert.equal(
        await page.locator(".controls .tipwrap:has(> button.primary) > .tip").textContent(),
        "Play (low-res preview with sound)Space",
      );
      await eventually(async () => assert.equal(await page.locator(".screen .buffering").count(), 0));
      assert.equal(await page.locator(".screen video").count(), 0);
      assert.equal(await screenTime(page), "00:00:30.000");
      await eventually(async () => {
        const s = await still(page);
        assert.equal(s.hidden, false, "the still shows again");
        assert.equal(s.width, EXACT_WIDTH);
      });
      // Still usable: the keyboard steps the playhead after the failed start.
      await page.keyboard.press("Shift+ArrowRight");
      await eventually(async () => assert.equal(await screenTime(page), "00:00:31.000"));
      await closePage(opened);
    });
  }
});

describe("the settings dialog", () => {
  const field = (page, id) => page.locator(`.modal.settings #${id}`);
  const openSettings = async (page) => {
    await button(page, ".topbar", "Settings").click();
    await eventually(async () => assert.equal(await dialogClass(page), "settings"));
  };
  async function typeInto(page, id, text) {
    await field(page, id).click();
    await page.keyboard.press("Control+a");
    if (text === "") await page.keyboard.press("Backspace");
    else await page.keyboard.type(text);
  }
  const hint = (page) =>
    page.locator(".modal.settings .field-grid span.dim", { hasText: "saved next to the movie as" });

  it("Save keeps the name ending and the edit list type", async () => {
    const opened = await openEditor();
    const { page } = opened;
    await openSettings(page);
    assert.equal(await field(page, "settings-suffix").inputValue(), " (edited)");
    assert.equal(await field(page, "settings-extension").inputValue(), "csv");
    assert.equal(await hint(page).textContent(), "saved next to the movie as movie-name.csv");
    await typeInto(page, "settings-suffix", " - cut");
    await typeInto(page, "settings-extension", ".txt");
    await eventually(async () => assert.equal(await field(page, "settings-extension").inputValue(), "txt"));
    assert.equal(await hint(page).textContent(), "saved next to the movie as movie-name.txt");
    await button(page, ".modal.settings .modal-actions", "Save").click();
    await eventually(async () => assert.equal(await dialogClass(page), null));

    await openSettings(page);
    assert.equal(await field(page, "settings-suffix").inputValue(), " - cut");
    assert.equal(await field(page, "settings-extension").inputValue(), "txt");
    assert.equal(await hint(page).textContent(), "saved next to the movie as movie-name.txt");
    await page.keyboard.press("Escape");
    await eventually(async () => assert.equal(await dialogClass(page), null));
    // The new ending names the edited movie.
    await page.keyboard.press("Control+Enter");
    await eventually(async () => assert.equal(await dialogClass(page), "render"));
    assert.equal(await page.locator("#render-output").inputValue(), "C:/Movies/Big Buck Bunny (2008) - cut.mkv");
    await closePage(opened);
  });

  const closings = [
    { name: "Cancel", close: (page) => button(page, ".modal.settings .modal-actions", "Cancel").click() },
    { name: "Escape", close: (page) => page.keyboard.press("Escape") },
    { name: "a press on the backdrop", close: pressBackdrop },
  ];
  for (const c of closings) {
    it(`${c.name} closes without saving`, async () => {
      const opened = await openEditor();
      const { page } = opened;
      await openSettings(page);
      await typeInto(page, "settings-suffix", " - cut");
      await typeInto(page, "settings-extension", "txt");
      await typeInto(page, "settings-card-seconds", "3");
      // A press inside the box is no press on the backdrop.
      await page.locator(".modal.settings h2").click();
      await frames(page);
      assert.equal(await dialogClass(page), "settings");
      await c.close(page);
      await eventually(async () => assert.equal(await dialogClass(page), null));

      await openSettings(page);
      assert.equal(await field(page, "settings-suffix").inputValue(), " (edited)");
      assert.equal(await field(page, "settings-extension").inputValue(), "csv");
      assert.equal(await field(page, "settings-card-seconds").inputValue(), "10");
      await page.keyboard.press("Escape");
      await eventually(async () => assert.equal(await dialogClass(page), null));
      await page.keyboard.press("n");
      await eventually(async () => assert.equal((await tableRows(page))[0], "* 00:00:00.000 00:00:10.000 remove"));
      await closePage(opened);
    });
  }

  const cardSeconds = [
    {
      typed: "0.2",
      note: '"Cards usually last" must be at least 0.5 seconds, so 0.2 is changed to 0.5.',
      stored: "0.5",
      edit: "* 00:00:00.000 00:00:00.500 remove",
    },
    { typed: "2.5", note: null, stored: "2.5", edit: "* 00:00:00.000 00:00:02.500 remove" },
    { typed: "0", note: null, stored: "10", edit: "* 00:00:00.000 00:00:10.000 remove" },
    { typed: "", note: null, stored: "10", edit: "* 00:00:00.000 00:00:10.000 remove" },
  ];
  for (const c of cardSeconds) {
    it(`"Cards usually last" typed ${JSON.stringify(c.typed)} stores ${c.stored}`, async () => {
      const opened = await openEditor();
      const { page } = opened;
      await openSettings(page);
      await typeInto(page, "settings-card-seconds", c.typed);
      const notes = page.locator(".modal.settings .warn");
      if (c.note) await eventually(async () => assert.deepEqual(await notes.allTextContents(), [c.note]));
      await frames(page);
      if (!c.note) assert.deepEqual(await notes.allTextContents(), []);
      await button(page, ".modal.settings .modal-actions", "Save").click();
      await eventually(async () => assert.equal(await dialogClass(page), null));

      await openSettings(page);
      assert.equal(await field(page, "settings-card-seconds").inputValue(), c.stored);
      assert.deepEqual(await notes.allTextContents(), [], "a reopened dialog shows no old note");
      await button(page, ".modal.settings .modal-actions", "Cancel").click();
      await eventually(async () => assert.equal(await dialogClass(page), null));
      // A new edit at the playhead spans the stored card length.
      await page.keyboard.press("n");
      await eventually(async () => assert.equal((await tableRows(page))[0], c.edit));
      await closePage(opened);
    });
  }
});

describe("the help dialog", () => {
  const KEYS = [
    "Ctrl+O",
    "Space",
    "← / →",
    "Shift+← / →",
    "Ctrl+← / →",
    "Home / End",
    "I",
    "O",
    "N",
    "[ / ]",
    "↑ / ↓",
    "1 2 3 4",
    "Delete",
    "Esc",
    "C",
    "Ctrl+S",
    "Ctrl+L",
    "Ctrl+Enter",
    "?",
  ];
  const cases = [
    { open: "?", close: "Escape" },
    { open: "Help", close: "Escape" },
    { open: "?", close: "Close" },
    { open: "Help", close: "backdrop" },
  ];
  for (const c of cases) {
    it(`${c.open} opens it, ${c.close} closes it`, async () => {
      const opened = await openEditor();
      const { page } = opened;
      if (c.open === "?") await page.keyboard.press("?");
      else await button(page, ".topbar", "Help").click();
      await eventually(async () => assert.equal(await dialogClass(page), "help"));
      assert.equal(await page.locator(".modal.help h2").textContent(), "How Velkaro works");
      const rows = page.locator(".modal.help table.shortcuts tbody tr");
      assert.equal(await rows.count(), 19);
      assert.deepEqual(await rows.locator("td:first-child kbd").allTextContents(), KEYS);
      // Shortcuts are off while the help is open.
      await page.keyboard.press("n");
      await frames(page);
      assert.equal((await tableRows(page)).length, 3);
      if (c.close === "Escape") await page.keyboard.press("Escape");
      else if (c.close === "Close") await button(page, ".modal.help .modal-actions", "Close").click();
      else await pressBackdrop(page);
      await eventually(async () => assert.equal(await dialogClass(page), null));
      await closePage(opened);
    });
  }
});

describe("the render dialog", () => {
  const SUMMARY = [
    "3 edits will be applied (1 × cut it out, 1 × cut it out, show a card, 1 × mute the sound)",
    "The movie goes from 00:09:56 to about 00:09:48 (00:00:12 cut)",
    "Only the cards are encoded (5 seconds in total). The rest of the movie is copied exactly as it is.",
  ];
  const KEYFRAME_NOTE =
    "Cuts land on the nearest clean cut point in the video (a keyframe), usually within a second of the time you chose. You will see the exact times when it's done.";
  const OUTPUT = "C:/Movies/Big Buck Bunny (2008) (edited).mkv";
  const LOG = Array.from({ length: 21 }, (_, i) => `mock progress ${i * 5}%`);
  const actions = ".modal.render .modal-actions";
  const make = (page) => button(page, actions, "Make the edited movie");

  async function openRender(page) {
    await page.keyboard.press("Control+Enter");
    await eventually(async () => assert.equal(await dialogClass(page), "render"));
    assert.equal(await page.locator(".modal.render h2").textContent(), "Make the edited movie");
  }

  async function readyFace(page) {
    assert.deepEqual(await page.locator(".modal.render .summary > div").allTextContents(), SUMMARY);
    assert.deepEqual(await page.locator(".modal.render .warn-list .warn").allTextContents(), [KEYFRAME_NOTE]);
    assert.equal(await page.locator("#render-output").inputValue(), OUTPUT);
    assert.equal(await page.locator(".modal.render .progress-box").count(), 0);
    assert.equal(await button(page, actions, "Back").count(), 1);
    assert.equal(await make(page).isEnabled(), true);
  }

  /** Starts the render and follows it to its result, checking the working face on the way. */
  async function renderOnce(page) {
    await make(page).click();
    const bar = page.locator(".modal.render .progress-bar > div");
    await bar.waitFor();
    assert.equal(await button(page, actions, "Working…").isDisabled(), true);
    assert.equal(await button(page, actions, "Stop").count(), 1);
    assert.equal(await button(page, actions, "Back").count(), 0);
    assert.equal(await page.locator("#render-output").isDisabled(), true);
    assert.equal(await button(page, ".modal.render .field-row", "Change…").isDisabled(), true);
    assert.equal(await page.locator(".modal.render .field-row select").isDisabled(), true);

    const percent = async () =>
      Number.parseFloat((await bar.getAttribute("style"))?.match(/width:\s*([\d.]+)%/)?.[1] ?? "NaN");
    const text = page.locator(".modal.render .progress-text");
    await eventually(async () => {
      assert.ok((await percent()) >= 10);
      assert.match((await text.textContent()) ?? "", /^\d+% · Splitting the movie at the cut points \(stream copy\)$/);
    });

    // Neither Escape nor the backdrop ends a running render.
    await page.keyboard.press("Escape");
    await pressBackdrop(page);
    await frames(page);
    assert.equal(await dialogClass(page), "render");
    assert.equal(await button(page, actions, "Stop").count(), 1);

    const details = button(page, ".modal.render .progress-box", "Show technical details");
    await details.click();
    const log = page.locator(".modal.render .log");
    await eventually(async () => {
      const lines = ((await log.textContent()) ?? "").split("\n");
      assert.deepEqual(lines, LOG.slice(0, lines.length));
      assert.ok(lines.length >= 3);
    });
    await eventually(async () => {
      assert.ok((await percent()) >= 50);
      assert.match((await text.textContent()) ?? "", /^\d+% · Joining the pieces \(stream copy\)$/);
    });
    assert.equal(await button(page, ".modal.render .progress-box", "Hide technical details").count(), 1);

    await page.locator(".modal.render .result").waitFor({ timeout: 10_000 });
    assert.equal(
      await page.locator(".modal.render .result .ok").textContent(),
      "Done. The edited movie is 00:09:48 long and nothing was re-encoded.",
    );
    assert.equal(await page.locator(".modal.render .result .mono.small").textContent(), OUTPUT);
    assert.deepEqual(await page.locator(".modal.render table.applied thead th").allTextContents(), [
      "Edit",
      "You asked for",
      "Actual cut",
      "Card",
    ]);
    assert.deepEqual(await page.locator(".modal.render table.applied tbody tr td").allTextContents(), [
      "Cut it out",
      "00:01:02 – 00:01:10",
      "00:01:02.500 – 00:01:10.000",
      "—",
    ]);
    assert.deepEqual(await page.locator(".modal.render .result .warn").allTextContents(), [
      "Demo render: no file was written.",
    ]);
    // The done face: no summary, no Save as, no way to start again but Close.
    assert.equal(await page.locator(".modal.render .summary").count(), 0);
    assert.equal(await page.locator("#render-output").count(), 0);
    assert.equal(await make(page).count(), 0);
    assert.equal(await button(page, actions, "Stop").count(), 0);
    assert.deepEqual(((await log.textContent()) ?? "").split("\n"), LOG);
    assert.ok(
      await log.evaluate(
        (el) => el.scrollHeight <= el.clientHeight || el.scrollTop + el.clientHeight >= el.scrollHeight - 1,
      ),
      "the log shows its end",
    );
    await page.keyboard.press("Escape");
    await frames(page);
    assert.equal(await dialogClass(page), "render", "Escape does not close the render dialog");
  }

  it("renders, closes, and renders again", { timeout: 60_000 }, async () => {
    const opened = await openEditor();
    const { page } = opened;
    await openRender(page);
    await readyFace(page);
    await renderOnce(page);
    await button(page, actions, "Close").click();
    await eventually(async () => assert.equal(await dialogClass(page), null));
    assert.equal((await tableRows(page)).length, 3, "the edits are untouched");

    await openRender(page);
    await readyFace(page);
    await renderOnce(page);
    await button(page, actions, "Close").click();
    await eventually(async () => assert.equal(await dialogClass(page), null));
    await closePage(opened);
  });

  // The MP4 note comes and goes with the container: the box and its buttons stay where they are.
  for (const viewport of [
    { width: 980, height: 680 },
    { width: 1320, height: 900 },
  ]) {
    it(`keeps its place and size while its contents change, at ${viewport.width} × ${viewport.height}`, async () => {
      const opened = await openEditor("", viewport);
      const { page } = opened;
      await openRender(page);
      const place = async () => {
        await frames(page);
        return { box: await page.locator(".modal.render").boundingBox(), make: await make(page).boundingBox() };
      };
      const before = await place();
      const select = page.locator(".modal.render .field-row select");
      for (const container of ["mp4", "mkv", "mp4"]) {
        await select.selectOption(container);
        assert.deepEqual(await place(), before, `after choosing ${container}`);
      }
      // A longer output name, and the warning of a name that is the movie's own.
      await page.locator("#render-output").fill("C:/Movies/Big Buck Bunny (2008).mkv");
      assert.deepEqual(await place(), before, "with the warning of the movie's own name");
      await closePage(opened);
    });
  }

  const closings = [
    { name: "Back closes it", close: (page) => button(page, actions, "Back").click(), closes: true },
    { name: "a press on the backdrop closes it", close: pressBackdrop, closes: true },
    { name: "Escape leaves it open", close: (page) => page.keyboard.press("Escape"), closes: false },
  ];
  for (const c of closings) {
    it(`before the start, ${c.name}`, async () => {
      const opened = await openEditor();
      const { page } = opened;
      await openRender(page);
      await c.close(page);
      await frames(page);
      await eventually(async () => assert.equal(await dialogClass(page), c.closes ? null : "render"));
      await closePage(opened);
    });
  }
});

describe("the dialogs fit a 980 × 680 window", () => {
  const openRender = async (page) => {
    await page.keyboard.press("Control+Enter");
    await page.locator(".modal.render").waitFor();
  };
  const startRender = async (page) => {
    await openRender(page);
    await button(page, ".modal.render .modal-actions", "Make the edited movie").click();
    await button(page, ".modal.render .progress-box", "Show technical details").click();
  };
  const cases = [
    {
      name: "settings",
      open: async (page) => {
        await button(page, ".topbar", "Settings").click();
        await page.locator(".modal.settings").waitFor();
      },
    },
    {
      name: "help",
      open: async (page) => {
        await page.keyboard.press("?");
        await page.locator(".modal.help").waitFor();
      },
    },
    { name: "render-ready", open: openRender },
    {
      name: "render-working",
      open: async (page) => {
        await startRender(page);
        await eventually(async () =>
          assert.ok(((await page.locator(".modal.render .log").textContent()) ?? "").includes("mock progress 40%")),
        );
        assert.equal(await page.locator(".modal.render .result").count(), 0, "still working");
      },
    },
    {
      name: "render-done",
      open: async (page) => {
        await startRender(page);
        await page.locator(".modal.render .result").waitFor({ timeout: 10_000 });
      },
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const opened = await openEditor("", { width: 980, height: 680 });
      const { page } = opened;
      await c.open(page);
      await frames(page);
      await screenshot(page, `dialog-980x680-${c.name}`);
      const layout = await page.evaluate(() => {
        const box = document.querySelector(".modal");
        if (!box) return null;
        const rect = box.getBoundingClientRect();
        const style = getComputedStyle(box);
        return {
          rect: { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom },
          window: { width: innerWidth, height: innerHeight },
          tall: box.scrollHeight > box.clientHeight,
          wide: box.scrollWidth > box.clientWidth,
          overflowY: style.overflowY,
          overflowX: style.overflowX,
          documentHeight: document.documentElement.scrollHeight,
          documentWidth: document.documentElement.scrollWidth,
        };
      });
      assert.ok(layout, "a dialog is open");
      const { rect, window } = layout;
      assert.ok(rect.left >= 0 && rect.top >= 0, `the box starts inside the window (${rect.left}, ${rect.top})`);
      assert.ok(
        rect.right <= window.width && rect.bottom <= window.height,
        `the box ends inside the window (${rect.right}, ${rect.bottom})`,
      );
      assert.ok(
        rect.bottom - rect.top <= window.height * 0.88 + 1,
        `the box is at most 88 % of the height (${rect.bottom - rect.top})`,
      );
      assert.ok(
        rect.right - rect.left <= window.width * 0.92 + 1,
        `the box is at most 92 % of the width (${rect.right - rect.left})`,
      );
      if (layout.tall)
        assert.ok(["auto", "scroll"].includes(layout.overflowY), `taller content scrolls (${layout.overflowY})`);
      if (layout.wide)
        assert.ok(["auto", "scroll"].includes(layout.overflowX), `wider content scrolls (${layout.overflowX})`);
      assert.equal(layout.documentHeight, window.height, "the document does not scroll");
      assert.equal(layout.documentWidth, window.width, "the document does not scroll sideways");
      if (layout.tall) {
        // The last of the content can be reached inside the box.
        const reached = await page.evaluate(() => {
          const box = document.querySelector(".modal");
          const actions = box?.querySelector(".modal-actions");
          if (!box || !actions) return null;
          box.scrollTop = box.scrollHeight;
          const boxRect = box.getBoundingClientRect();
          const actionsRect = actions.getBoundingClientRect();
          return actionsRect.bottom <= boxRect.bottom + 1 && actionsRect.top >= boxRect.top;
        });
        assert.equal(reached, true, "the buttons can be scrolled into the box");
      }
      await closePage(opened);
    });
  }
});
