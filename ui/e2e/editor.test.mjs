// The editor page in Chromium, driven by keyboard and mouse as a person would,
// on the demo back end (index.html?demo).
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  cardCells,
  demoBrowser,
  eventually,
  frames,
  screenshot,
  screenTime,
  tableRows,
  toastText,
} from "./harness.mjs";

const { newPage } = demoBrowser();

// The demo's saved list: remove 62.5–70 s, replace 195–200 s ("Ten years later", as long as the cut), mute 300–304.25 s.
const row = (rest) => `  ${rest}`;
const sel = (rest) => `* ${rest}`;
const E1 = "00:01:02.500 00:01:10.000 remove";
const E2 = '00:03:15.000 00:03:20.000 replace "Ten years later"';
const E3 = "00:05:00.000 00:05:04.250 mute";
const SAMPLE = [row(E1), row(E2), row(E3)];

const LOADED_TOAST = "Loaded 3 saved edits for this movie";
const NEW_TOAST = "New edit added at the playhead. Adjust its start and end, then pick what to do with it.";
const STARTED_TOAST = "New edit started here. Move to where it should end and press O (or click End here).";
const ENDING_TOAST = "New edit ending here. Press I (or click Start here) where it should begin.";
const saved = (n) => `Saved ${n}. They load again automatically when you open this movie.`;

/**
 * The demo editor with its three saved edits loaded; `query` adds demo
 * parameters (t, sel), which are waited for too.
 */
async function openEditor(query = "", viewport) {
  const opened = await newPage(`/index.html?demo${query ? `&${query}` : ""}`, viewport);
  const { page } = opened;
  await eventually(async () => assert.deepEqual(await tableRows(page), SAMPLE));
  await eventually(async () => assert.equal(await toastText(page), LOADED_TOAST));
  const params = new URLSearchParams(query);
  const t = Number(params.get("t"));
  if (t > 0) await eventually(async () => assert.equal(await screenTime(page), clock(t)));
  const n = Number(params.get("sel"));
  if (n > 0) {
    await eventually(async () => assert.ok((await tableRows(page))[n - 1]?.startsWith("*"), `edit ${n} highlighted`));
  }
  return opened;
}

async function closePage({ page, errors }) {
  await page.close();
  assert.deepEqual(errors, [], "uncaught errors in the page");
}

/** Hours:minutes:seconds.millis of a whole number of seconds below an hour. */
function clock(seconds) {
  const two = (n) => String(n).padStart(2, "0");
  return `00:${two(Math.floor(seconds / 60))}:${two(seconds % 60)}.000`;
}

function cell(page, { edit, row: n }) {
  const tr = page.locator(".editlist tbody tr").nth(n - 1);
  if (edit === "text") return tr.locator("td.c-text textarea");
  return tr.locator("td.c-time input").nth(edit === "from" ? 0 : 1);
}

/**
 * Runs user steps: a string is one key press (Playwright key names),
 * {type} types text key by key, {edit, row} clicks a cell ("from", "to",
 * "text" of row n, counted from 1) and selects its text.
 */
async function perform(page, steps) {
  for (const step of steps) {
    if (typeof step === "string") await page.keyboard.press(step);
    else if ("type" in step) await page.keyboard.type(step.type);
    else {
      await cell(page, step).click();
      await page.keyboard.press("Control+a");
    }
  }
}

const focusedField = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el && el.matches("input, textarea, select") ? el.outerHTML : null;
  });

const openDialog = (page) =>
  page.evaluate(() => {
    const box = document.querySelector(".modal-backdrop .modal");
    return box ? [...box.classList].filter((c) => c !== "modal").join(" ") : null;
  });

describe("opening a movie", () => {
  const details = " 1280×720 h264 · 00:09:56 · 412.3 MB · 1 audio · 1 subtitle";
  const cases = [
    {
      name: "demo mode opens the sample movie",
      path: "/index.html?demo",
      open: [],
      file: "Big Buck Bunny (2008).mkv",
      full: "C:/Movies/Big Buck Bunny (2008).mkv",
    },
    {
      name: "the welcome screen's button",
      path: "/index.html",
      open: [{ click: ".welcome-card button" }],
      file: "Sample Movie (2019).mkv",
      full: "C:\\Movies\\Sample Movie (2019).mkv",
    },
    {
      name: "Ctrl+O on the welcome screen",
      path: "/index.html",
      open: ["Control+o"],
      file: "Sample Movie (2019).mkv",
      full: "C:\\Movies\\Sample Movie (2019).mkv",
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const opened = await newPage(c.path);
      const { page } = opened;
      if (c.open.length > 0) {
        await page.locator(".welcome").waitFor();
        assert.equal(
          await page.locator(".welcome-card h1").textContent(),
          "Skip scenes. Mute lines. Drop in a title card.",
        );
        assert.equal(await page.locator(".welcome-card button").textContent(), "Open a movie…");
        for (const step of c.open) {
          if (typeof step === "string") await page.keyboard.press(step);
          else await page.locator(step.click).click();
        }
      }
      const info = page.locator(".topbar .file-info");
      await info.waitFor();
      assert.equal(await info.locator("b").textContent(), c.file);
      assert.equal(await info.getAttribute("title"), c.full);
      assert.equal(await info.textContent(), c.file + details);
      await eventually(async () => assert.deepEqual(await tableRows(page), SAMPLE));
      await eventually(async () => assert.equal(await toastText(page), LOADED_TOAST));
      assert.equal(await screenTime(page), "00:00:00.000");
      assert.equal(await page.locator(".welcome").count(), 0);
      await closePage(opened);
    });
  }
});

describe("marking edits with I, O and N", () => {
  const cases = [
    {
      name: "N at 30 s",
      query: "t=30",
      keys: ["n"],
      toast: NEW_TOAST,
      rows: [sel("00:00:30.000 00:00:40.000 remove"), ...SAMPLE],
    },
    {
      name: "N ignores the highlight",
      query: "t=30&sel=2",
      keys: ["n"],
      toast: NEW_TOAST,
      rows: [sel("00:00:30.000 00:00:40.000 remove"), ...SAMPLE],
    },
    {
      name: "I with nothing highlighted",
      query: "t=30",
      keys: ["i"],
      toast: STARTED_TOAST,
      rows: [sel("00:00:30.000 00:00:40.000 remove"), ...SAMPLE],
    },
    {
      name: "I near the end clamps the end",
      query: "t=590",
      keys: ["i"],
      toast: STARTED_TOAST,
      rows: [...SAMPLE, sel("00:09:50.000 00:09:56.470 remove")],
    },
    {
      name: "I at the very end",
      query: "",
      keys: ["End", "i"],
      toast: STARTED_TOAST,
      rows: [...SAMPLE, sel("00:09:56.470 00:09:56.470 remove")],
    },
    {
      name: "O with nothing highlighted",
      query: "t=30",
      keys: ["o"],
      toast: ENDING_TOAST,
      rows: [sel("00:00:20.000 00:00:30.000 remove"), ...SAMPLE],
    },
    {
      name: "O near the start clamps the start",
      query: "t=5",
      keys: ["o"],
      toast: ENDING_TOAST,
      rows: [sel("00:00:00.000 00:00:05.000 remove"), ...SAMPLE],
    },
    {
      name: "O at 0 makes a 1 s edit",
      query: "",
      keys: ["o"],
      toast: ENDING_TOAST,
      rows: [sel("00:00:00.000 00:00:01.000 remove"), ...SAMPLE],
    },
    {
      name: "I moves the highlighted start",
      query: "t=30&sel=2",
      keys: ["i"],
      toast: "Start moved to 00:00:30.000",
      rows: [sel('00:00:30.000 00:03:20.000 replace "Ten years later"'), row(E1), row(E3)],
    },
    {
      name: "I past the highlighted end moves the end too",
      query: "t=250&sel=2",
      keys: ["i"],
      toast: "Start moved to 00:04:10.000",
      rows: [row(E1), sel('00:04:10.000 00:04:20.000 replace "Ten years later"'), row(E3)],
    },
    {
      name: "O inside the highlighted edit",
      query: "t=66&sel=1",
      keys: ["o"],
      toast: "End moved to 00:01:06.000",
      rows: [sel("00:01:02.500 00:01:06.000 remove"), row(E2), row(E3)],
    },
    {
      name: "O before the highlighted start moves the start too",
      query: "t=30&sel=2",
      keys: ["o"],
      toast: "End moved to 00:00:30.000",
      rows: [sel('00:00:20.000 00:00:30.000 replace "Ten years later"'), row(E1), row(E3)],
    },
    {
      name: "I, then O 20 s later",
      query: "t=30",
      keys: ["i", "Control+ArrowRight", "Control+ArrowRight", "o"],
      toast: "End moved to 00:00:50.000",
      rows: [sel("00:00:30.000 00:00:50.000 remove"), ...SAMPLE],
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const opened = await openEditor(c.query);
      await perform(opened.page, c.keys);
      await eventually(async () => assert.equal(await toastText(opened.page), c.toast));
      await eventually(async () => assert.deepEqual(await tableRows(opened.page), c.rows));
      await closePage(opened);
    });
  }
});

describe("moving the playhead with keys", () => {
  const cases = [
    { query: "", keys: ["ArrowRight"], time: "00:00:00.042" },
    { query: "", keys: ["ArrowRight", "ArrowRight", "ArrowRight"], time: "00:00:00.125" },
    { query: "", keys: ["Shift+ArrowRight"], time: "00:00:01.000" },
    { query: "", keys: ["Control+ArrowRight"], time: "00:00:10.000" },
    { query: "", keys: ["ArrowLeft"], time: "00:00:00.000" },
    { query: "t=30", keys: ["ArrowLeft"], time: "00:00:29.958" },
    { query: "t=30", keys: ["Shift+ArrowLeft"], time: "00:00:29.000" },
    { query: "t=30", keys: ["Control+ArrowLeft"], time: "00:00:20.000" },
    { query: "t=5", keys: ["Control+ArrowLeft"], time: "00:00:00.000" },
    { query: "t=30", keys: ["Home"], time: "00:00:00.000" },
    { query: "", keys: ["End"], time: "00:09:56.470" },
    { query: "", keys: ["End", "Control+ArrowRight"], time: "00:09:56.470" },
    { query: "", keys: ["End", "ArrowLeft"], time: "00:09:56.428" },
    { query: "t=30&sel=2", keys: ["["], time: "00:03:15.000" },
    { query: "t=30&sel=2", keys: ["]"], time: "00:03:20.000" },
  ];
  for (const c of cases) {
    it(`${c.keys.join(" ")}${c.query ? ` from ${c.query}` : ""} shows ${c.time}`, async () => {
      const opened = await openEditor(c.query);
      await perform(opened.page, c.keys);
      await eventually(async () => assert.equal(await screenTime(opened.page), c.time));
      await frames(opened.page);
      assert.equal(await screenTime(opened.page), c.time);
      assert.equal((await tableRows(opened.page)).length, 3);
      await closePage(opened);
    });
  }
});

describe("highlighting, kinds and deleting with keys", () => {
  const REPLACE_HINT = "What happened in the part you cut…";
  const OVER_HINT = "What to show while the sound plays…";
  const cases = [
    { keys: ["ArrowDown"], rows: [sel(E1), row(E2), row(E3)] },
    { keys: ["ArrowUp"], rows: [sel(E1), row(E2), row(E3)] },
    { keys: ["ArrowDown", "ArrowDown", "ArrowDown", "ArrowDown"], rows: [row(E1), row(E2), sel(E3)] },
    { keys: ["ArrowDown", "ArrowDown", "ArrowUp", "ArrowUp"], rows: [sel(E1), row(E2), row(E3)] },
    { keys: ["ArrowDown", "Escape"], rows: SAMPLE },
    {
      keys: ["ArrowDown", "2"],
      rows: [sel('00:01:02.500 00:01:10.000 replace ""'), row(E2), row(E3)],
      cards: ["fixed 10", "match 5.0s", "—"],
      placeholder: REPLACE_HINT,
    },
    {
      keys: ["ArrowDown", "3"],
      rows: [sel('00:01:02.500 00:01:10.000 textOverVideo ""'), row(E2), row(E3)],
      cards: ["7.5s (same as original)", "match 5.0s", "—"],
      placeholder: OVER_HINT,
    },
    {
      keys: ["ArrowDown", "4"],
      rows: [sel("00:01:02.500 00:01:10.000 mute"), row(E2), row(E3)],
      cards: ["—", "match 5.0s", "—"],
    },
    {
      keys: ["ArrowDown", "ArrowDown", "1"],
      rows: [row(E1), sel("00:03:15.000 00:03:20.000 remove"), row(E3)],
      cards: ["—", "—", "—"],
    },
    { keys: ["ArrowDown", "ArrowDown", "4", "2"], rows: [row(E1), sel(E2), row(E3)], cards: ["—", "match 5.0s", "—"] },
    { keys: ["1"], rows: SAMPLE },
    { keys: ["ArrowDown", "Delete"], rows: [row(E2), row(E3)] },
    { keys: ["ArrowDown", "ArrowDown", "Backspace"], rows: [row(E1), row(E3)] },
    { keys: ["ArrowDown", "Delete", "ArrowDown", "Delete", "ArrowDown", "Delete"], rows: ["(empty)"] },
    { keys: ["Delete"], rows: SAMPLE },
    { keys: ["?"], rows: SAMPLE, dialog: "help" },
    { keys: ["?", "Escape"], rows: SAMPLE },
    { keys: ["?", "n", "ArrowDown", "Delete"], rows: SAMPLE, dialog: "help" },
  ];
  for (const c of cases) {
    it(c.keys.join(" "), async () => {
      const opened = await openEditor();
      const { page } = opened;
      await perform(page, c.keys);
      await frames(page);
      await eventually(async () => assert.deepEqual(await tableRows(page), c.rows));
      assert.equal(await openDialog(page), c.dialog ?? null);
      if (c.cards) assert.deepEqual(await cardCells(page), c.cards);
      if (c.placeholder)
        assert.equal(await cell(page, { edit: "text", row: 1 }).getAttribute("placeholder"), c.placeholder);
      const kinds = await page.evaluate(() =>
        [...document.querySelectorAll("select.kind-select")].map((s) => s.classList.contains(s.value)),
      );
      assert.ok(kinds.every(Boolean), "every kind select carries its kind as a class");
      await closePage(opened);
    });
  }
});

describe("typing times into the table", () => {
  const cases = [
    {
      name: "From 90",
      steps: [{ edit: "from", row: 1 }, { type: "90" }, "Enter"],
      rows: [sel("00:01:30.000 00:01:40.000 remove"), row(E2), row(E3)],
    },
    {
      name: "From 4:00 re-sorts the row",
      steps: [{ edit: "from", row: 1 }, { type: "4:00" }, "Enter"],
      rows: [row(E2), sel("00:04:00.000 00:04:10.000 remove"), row(E3)],
    },
    {
      name: "From 1:30 before the end keeps the end",
      steps: [{ edit: "from", row: 3 }, { type: "1:30" }, "Enter"],
      rows: [row(E1), sel("00:01:30.000 00:05:04.250 mute"), row(E2)],
    },
    {
      name: "From 590 clamps the end to the duration",
      steps: [{ edit: "from", row: 3 }, { type: "590" }, "Enter"],
      rows: [row(E1), row(E2), sel("00:09:50.000 00:09:56.470 mute")],
    },
    {
      name: "From the duration",
      steps: [{ edit: "from", row: 1 }, { type: "596.47" }, "Enter"],
      rows: [row(E2), row(E3), sel("00:09:56.470 00:09:56.470 remove")],
    },
    {
      name: "To 90 before the start moves the start",
      steps: [{ edit: "to", row: 2 }, { type: "90s" }, "Enter"],
      rows: [row(E1), sel('00:01:20.000 00:01:30.000 replace "Ten years later"'), row(E3)],
    },
    {
      name: "To with a decimal comma",
      steps: [{ edit: "to", row: 1 }, { type: "00:01:20,5" }, "Enter"],
      rows: [sel("00:01:02.500 00:01:20.500 remove"), row(E2), row(E3)],
    },
    {
      name: "Escape restores",
      steps: [{ edit: "from", row: 1 }, { type: "90" }, "Escape"],
      rows: [sel(E1), row(E2), row(E3)],
    },
    {
      name: "unreadable text restores",
      steps: [{ edit: "from", row: 1 }, { type: "abc" }, "Enter"],
      rows: [sel(E1), row(E2), row(E3)],
    },
    {
      name: "four time parts restore",
      steps: [{ edit: "from", row: 1 }, { type: "1:2:3:4" }, "Enter"],
      rows: [sel(E1), row(E2), row(E3)],
    },
    {
      name: "a negative time restores",
      steps: [{ edit: "from", row: 1 }, { type: "-5" }, "Enter"],
      rows: [sel(E1), row(E2), row(E3)],
    },
    {
      name: "a time past the end restores",
      steps: [{ edit: "to", row: 1 }, { type: "1:00:00" }, "Enter"],
      rows: [sel(E1), row(E2), row(E3)],
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const opened = await openEditor();
      const { page } = opened;
      await perform(page, c.steps);
      await eventually(async () => assert.deepEqual(await tableRows(page), c.rows));
      assert.equal(await focusedField(page), null, "the cell was left");
      assert.equal(await page.locator(".editlist input.editing").count(), 0);
      // Back on the page, the keyboard map works again.
      await page.keyboard.press("Shift+ArrowRight");
      await eventually(async () => assert.equal(await screenTime(page), "00:00:01.000"));
      await closePage(opened);
    });
  }

  it("clicking a time cell selects its whole text", async () => {
    const opened = await openEditor();
    const input = cell(opened.page, { edit: "from", row: 2 });
    await input.click();
    await eventually(async () =>
      assert.deepEqual(
        await input.evaluate((el) => [el.selectionStart, el.selectionEnd, el.value.length]),
        [0, 12, 12],
      ),
    );
    await closePage(opened);
  });
});

describe("typing card texts", () => {
  const text = (edit, value) => `${edit} ${JSON.stringify(value)}`;
  const cases = [
    {
      name: "commas, quotes and a line break",
      steps: [
        { edit: "text", row: 2 },
        { type: 'Ten years, "later"' },
        "Shift+Enter",
        { type: "in Paris, 1998" },
        "Enter",
      ],
      // 1 then 2 turn the card off and on again: the text shown is the one kept in the edit.
      after: ["1", "2"],
      rows: [row(E1), sel(text("00:03:15.000 00:03:20.000 replace", 'Ten years, "later"\nin Paris, 1998')), row(E3)],
    },
    {
      name: "blanks only, kept as typed",
      steps: [{ edit: "text", row: 2 }, { type: "   " }, "Enter"],
      after: ["4", "2"],
      rows: [row(E1), sel(text("00:03:15.000 00:03:20.000 replace", "   ")), row(E3)],
    },
    {
      name: "a new card over the picture",
      steps: ["ArrowDown", "3", { edit: "text", row: 1 }, { type: "Intermission" }, "Enter"],
      after: ["2"],
      rows: [sel(text("00:01:02.500 00:01:10.000 replace", "Intermission")), row(E2), row(E3)],
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const opened = await openEditor();
      const { page } = opened;
      await perform(page, c.steps);
      await eventually(async () => assert.equal(await focusedField(page), null, "Enter left the cell"));
      await perform(page, c.after);
      await eventually(async () => assert.deepEqual(await tableRows(page), c.rows));
      await closePage(opened);
    });
  }
});

describe("shortcut keys typed into cells stay in the cell", () => {
  // The page's keys, Ctrl ones too, then editing keys; Home and End move the caret, not the playhead.
  const keys = [
    "i",
    "o",
    "n",
    "1",
    "2",
    "3",
    "4",
    "Space",
    "?",
    "Control+s",
    "Control+l",
    "Backspace",
    "Home",
    "Delete",
    "End",
    "ArrowLeft",
  ];
  const cases = [
    {
      name: "From cell",
      target: { edit: "from", row: 1 },
      rows: [sel("on1234  00:01:10.000 remove"), row(E2), row(E3)],
    },
    { name: "To cell", target: { edit: "to", row: 3 }, rows: [row(E1), row(E2), sel("00:05:00.000 on1234  mute")] },
    {
      name: "card text cell",
      target: { edit: "text", row: 2 },
      rows: [row(E1), sel('00:03:15.000 00:03:20.000 replace "on1234 "'), row(E3)],
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const opened = await openEditor("t=30");
      const { page } = opened;
      const field = cell(page, c.target);
      await perform(page, [c.target, ...keys]);
      await eventually(async () => assert.equal(await field.inputValue(), "on1234 "));
      await frames(page);
      assert.deepEqual(await tableRows(page), c.rows);
      assert.equal(await openDialog(page), null);
      assert.equal(await screenTime(page), "00:00:30.000");
      assert.ok(
        [null, "", LOADED_TOAST].includes(await toastText(page)),
        `no toast but the load's: ${await toastText(page)}`,
      );
      assert.deepEqual(opened.asked, [], "no edit list was loaded");
      assert.ok(await field.evaluate((el) => el === document.activeElement), "the cell keeps the focus");
      await closePage(opened);
    });
  }
});

describe("saving and loading the edit list", () => {
  const DELETE_ALL = ["ArrowDown", "Delete", "ArrowDown", "Delete", "ArrowDown", "Delete"];
  const cases = [
    { name: "Ctrl+S saves three", keys: ["Control+s"], toast: saved("3 edits"), rows: SAMPLE, asked: [] },
    {
      name: "Ctrl+S after N saves four",
      keys: ["n", "Control+s"],
      toast: saved("4 edits"),
      rows: [sel("00:00:00.000 00:00:10.000 remove"), ...SAMPLE],
      asked: [],
    },
    {
      name: "Ctrl+S saves one",
      keys: ["ArrowDown", "Delete", "ArrowDown", "Delete", "Control+s"],
      toast: saved("1 edit"),
      rows: [row(E3)],
      asked: [],
    },
    {
      name: "Ctrl+S saves an empty list",
      keys: [...DELETE_ALL, "Control+s"],
      toast: saved("0 edits"),
      rows: ["(empty)"],
      asked: [],
    },
    {
      name: "Ctrl+L replaces the list after asking",
      keys: ["Control+l"],
      toast: "Loaded 3 edits",
      rows: SAMPLE,
      asked: [
        "[ask] Load edit list: Replace the current 3 edits with the 3 loaded ones? Choose No to add them instead.",
      ],
    },
    {
      name: "Ctrl+L after N replaces four and clears the highlight",
      keys: ["n", "Control+l"],
      toast: "Loaded 3 edits",
      rows: SAMPLE,
      asked: [
        "[ask] Load edit list: Replace the current 4 edits with the 3 loaded ones? Choose No to add them instead.",
      ],
    },
    {
      name: "Ctrl+L into an empty list asks nothing",
      keys: [...DELETE_ALL, "Control+l"],
      toast: "Loaded 3 edits",
      rows: SAMPLE,
      asked: [],
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const opened = await openEditor();
      const { page } = opened;
      await perform(page, c.keys);
      await eventually(async () => assert.equal(await toastText(page), c.toast));
      await eventually(async () => assert.deepEqual(await tableRows(page), c.rows));
      assert.deepEqual(opened.asked, c.asked);
      await closePage(opened);
    });
  }
});

describe("the page fits the window", () => {
  it("stands its first face, Starting…, in the middle of the window", async () => {
    // A host whose settings never come: the page shows its first face and stays there.
    const silentHost = () => {
      window.__VELKARO__ = {
        invoke: () => new Promise(() => {}),
        transformCallback: () => 0,
        unregisterCallback: () => {},
        onCloseRequested: () => () => {},
      };
    };
    const opened = await newPage("/index.html", { width: 980, height: 680 }, silentHost);
    const { page } = opened;
    const face = page.getByText("Starting…", { exact: true });
    await face.waitFor();
    await frames(page);
    const { box, text } = await face.evaluate((element) => {
      const range = document.createRange();
      range.selectNodeContents(element);
      return { box: element.getBoundingClientRect().toJSON(), text: range.getBoundingClientRect().toJSON() };
    });
    assert.ok(Math.abs(text.x + text.width / 2 - 490) <= 1, `centred across: ${JSON.stringify(text)}`);
    assert.ok(Math.abs(text.y + text.height / 2 - 340) <= 1, `centred down: ${JSON.stringify(text)}`);
    assert.equal(Math.round(box.height), 680, "the face fills the window");
    await page.close();
    assert.deepEqual(opened.errors, []);
  });

  const cases = [
    { width: 1320, height: 900, edits: 3 },
    { width: 1320, height: 900, edits: 200 },
    { width: 980, height: 680, edits: 3 },
    { width: 980, height: 680, edits: 200 },
  ];
  for (const c of cases) {
    it(`${c.width}×${c.height} with ${c.edits} edits`, { timeout: 120_000 }, async () => {
      const opened = await openEditor("", { width: c.width, height: c.height });
      const { page } = opened;
      // More edits the way a person adds them: step the playhead, press N.
      for (let i = 3; i < c.edits; i++) await perform(page, ["Shift+ArrowRight", "n"]);
      await eventually(async () => assert.equal((await tableRows(page)).length, c.edits), { timeout: 30_000 });
      await page.locator(".screen img.frame").waitFor();
      await frames(page);
      await screenshot(page, `editor-${c.width}x${c.height}-${c.edits}-edits`);

      const layout = await page.evaluate(() => {
        window.scrollTo(0, 10_000);
        document.body.scrollTop = 10_000;
        const list = document.querySelector(".editlist");
        const edits = document.querySelector("section.edits");
        return {
          documentHeight: document.documentElement.scrollHeight,
          windowHeight: window.innerHeight,
          scrolled: [window.scrollY, document.body.scrollTop, document.documentElement.scrollTop],
          bodyOverflows: document.body.scrollHeight > document.body.clientHeight,
          editsBottom: Math.round(edits?.getBoundingClientRect().bottom ?? Infinity),
          listScrolls: list ? list.scrollHeight > list.clientHeight : null,
        };
      });
      assert.equal(layout.documentHeight, layout.windowHeight, "the document is as high as the window");
      assert.deepEqual(layout.scrolled, [0, 0, 0], "the page does not scroll");
      assert.equal(layout.bodyOverflows, false, "nothing is cut off below the body");
      assert.ok(
        layout.editsBottom <= layout.windowHeight,
        `the edit section ends inside the window (${layout.editsBottom})`,
      );
      if (c.edits >= 200) {
        assert.equal(layout.listScrolls, true, "the edit table scrolls inside itself");
        const scrolled = await page.evaluate(() => {
          const list = document.querySelector(".editlist");
          if (!list) return null;
          list.scrollTop = list.scrollHeight;
          return list.scrollTop > 0;
        });
        assert.equal(scrolled, true);
      }
      await closePage(opened);
    });
  }
});
