import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { readFileSync } from "node:fs";
import { afterEach, describe, expect, it, vi, type Mock } from "vitest";
import type { Settings, ToolStatus } from "../types";
import { SettingsDialog, type SettingsDialogProps } from "./SettingsDialog";

// The back end as the dialog is handed it.
const backend = { pickFile: vi.fn<SettingsDialogProps["backend"]["pickFile"]>() };
const pickFileMock = backend.pickFile;

afterEach(cleanup);

/** Differs from the defaults everywhere, so a value taken from anywhere else shows. */
function stored(): Settings {
  return {
    tools: { ffmpeg: "/opt/ff/bin/ffmpeg", ffprobe: null, mkvmerge: null },
    card: {
      fontFile: "/fonts/Card.ttf",
      fontSizeRatio: 0.055,
      textColor: "yellow",
      backgroundColor: "navy",
      fade: 0.75,
      preset: "slow",
    },
    previewWidth: 960,
    csvExtension: "tsv",
    outputSuffix: " (cut)",
    defaultCardSeconds: 6,
  };
}

const FFMPEG_VERSION = "ffmpeg version 6.1.1-3ubuntu5 Copyright (c) 2000-2023 the FFmpeg developers";
const MKVMERGE_VERSION = "mkvmerge v82.0 ('I'm The President') 64-bit";

function status(changes: Partial<ToolStatus> = {}): ToolStatus {
  return {
    ffmpeg: "/usr/bin/ffmpeg",
    ffprobe: "/usr/bin/ffprobe",
    mkvmerge: null,
    ffmpegVersion: FFMPEG_VERSION,
    mkvmergeVersion: null,
    ...changes,
  };
}

function deepFreeze<T extends object>(value: T): T {
  for (const inner of Object.values(value)) {
    if (inner && typeof inner === "object") deepFreeze(inner as object);
  }
  return Object.freeze(value);
}

/** The stored settings with one change made on a copy. */
function storedWith(change: (settings: Settings) => void): Settings {
  const settings = stored();
  change(settings);
  return settings;
}

function open(settings: Settings = stored(), tools: ToolStatus | null = status()) {
  // Frozen, so the dialog cannot write into the page's record without failing.
  const given = deepFreeze(settings);
  const onSave: Mock<(settings: Settings) => void> = vi.fn();
  const onClose: Mock<() => void> = vi.fn();
  const view = render(
    <SettingsDialog settings={given} tools={tools} onSave={onSave} onClose={onClose} backend={backend} />,
  );
  const box = () => view.container.querySelector(".modal.settings")!;
  const field = (label: string) => screen.getByLabelText<HTMLInputElement>(label);
  const button = (text: string) => screen.getAllByRole("button").filter((b) => b.textContent === text);
  const save = (): Settings => {
    fireEvent.click(button("Save")[0]!);
    expect(onSave).toHaveBeenCalledTimes(1);
    return onSave.mock.calls[0]![0];
  };
  const notes = () => [...view.container.querySelectorAll(".warn-list > .warn")].map((n) => n.textContent);
  return { given, onSave, onClose, view, box, field, button, save, notes };
}

function type(input: HTMLInputElement, text: string) {
  act(() => input.focus());
  fireEvent.input(input, { target: { value: text } });
}

function tipOf(button: Element) {
  const tip = button.parentElement!.querySelector(".tip")!;
  return { text: tip.firstChild!.textContent, key: tip.querySelector("kbd")?.textContent ?? null };
}

const TOOLS = ["ffmpeg", "ffprobe", "mkvmerge"] as const;

describe("SettingsDialog", () => {
  it("lays out the headings, fields, limits and actions", () => {
    const { view, box, field, button } = open();
    expect(view.container.firstElementChild!.className).toBe("modal-backdrop");
    expect(box().querySelector("h2")!.textContent).toBe("Settings");
    expect([...box().querySelectorAll("h3")].map((h) => h.textContent)).toEqual([
      "Helper programs",
      "How cards look",
      "Files",
    ]);
    expect([...box().querySelectorAll(".field-row > label")].map((l) => l.textContent)).toEqual([
      "ffmpeg",
      "ffprobe",
      "mkvmerge",
      "Font",
    ]);
    const grids = [...box().querySelectorAll(".field-grid")];
    expect(grids.map((g) => [...g.querySelectorAll(":scope > label")].map((l) => l.textContent))).toEqual([
      ["Text size", "Text colour", "Background", "Fade in and out", "Cards usually last"],
      ["Edited movie name ends with", "Edit list file type"],
    ]);
    // Label and control alternate, so the grid's two columns line up.
    for (const grid of grids) {
      expect([...grid.children].map((c) => c.tagName === "LABEL")).toEqual(
        [...grid.children].map((_, i) => i % 2 === 0),
      );
    }

    expect(field("Font").placeholder).toBe("Arial (default)");
    expect(field("Text colour").placeholder).toBe("white");
    expect(field("Background").placeholder).toBe("black");
    expect(field("Edited movie name ends with").placeholder).toBe(" (edited)");
    // Its width comes from the style sheet (Vitest runs in ui/): each rule it matches that sets one.
    const extension = field("Edit list file type");
    const css = readFileSync("src/styles.css", "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
    const widths = [...css.matchAll(/([^{}]+)\{([^{}]*)\}/g)].flatMap(([, selector, body]) => {
      const width = /(?:^|;)\s*width:\s*([^;]+?)\s*(?:;|$)/.exec(body!)?.[1];
      return width && extension.matches(selector!.trim()) ? [width] : [];
    });
    expect(widths).toStrictEqual(["90px"]);
    expect(extension.getAttribute("style")).toBeNull();
    const limits = (f: HTMLInputElement) => [f.type, f.min, f.max, f.step];
    expect(limits(field("Text size"))).toEqual(["range", "0.03", "0.1", "0.005"]);
    expect(limits(field("Fade in and out"))).toEqual(["number", "0", "5", "0.25"]);
    expect(limits(field("Cards usually last"))).toEqual(["number", "0.5", "", "0.5"]);
    expect(field("Fade in and out").parentElement!.textContent).toBe(" seconds");
    expect(field("Cards usually last").parentElement!.textContent).toBe(" seconds");

    const font = field("Font").closest(".field-row")!.querySelector("button")!;
    expect(tipOf(font)).toEqual({ text: "Pick a font file (.ttf or .otf)", key: null });
    const [cancel, save] = [button("Cancel")[0]!, button("Save")[0]!];
    expect(cancel.closest(".modal-actions")).toBe(save.closest(".modal-actions"));
    expect(tipOf(cancel)).toEqual({ text: "Close without saving", key: "Esc" });
    expect(tipOf(save)).toEqual({ text: "Keep these settings", key: null });
    expect(save.classList.contains("primary")).toBe(true);
    expect(cancel.classList.contains("primary")).toBe(false);
  });

  it("shows the stored values in the fields", () => {
    const { field } = open();
    expect(TOOLS.map((name) => field(name).value)).toEqual(["/opt/ff/bin/ffmpeg", "", ""]);
    expect(field("Font").value).toBe("/fonts/Card.ttf");
    expect(field("Text size").value).toBe("0.055");
    expect(field("Text colour").value).toBe("yellow");
    expect(field("Background").value).toBe("navy");
    expect(field("Fade in and out").value).toBe("0.75");
    expect(field("Cards usually last").value).toBe("6");
    expect(field("Edited movie name ends with").value).toBe(" (cut)");
    expect(field("Edit list file type").value).toBe("tsv");
  });

  it.each<[string, string, (settings: Settings) => void]>([
    ["ffmpeg", "/home/me/bin/ffmpeg", (s) => (s.tools.ffmpeg = "/home/me/bin/ffmpeg")],
    ["ffmpeg", "", (s) => (s.tools.ffmpeg = "")],
    ["ffprobe", "C:\\Tools\\ffprobe.exe", (s) => (s.tools.ffprobe = "C:\\Tools\\ffprobe.exe")],
    ["mkvmerge", "  /usr/local/bin ", (s) => (s.tools.mkvmerge = "  /usr/local/bin ")],
    ["Font", "/fonts/Other.otf", (s) => (s.card.fontFile = "/fonts/Other.otf")],
    ["Font", "", (s) => (s.card.fontFile = "")],
    ["Text size", "0.07", (s) => (s.card.fontSizeRatio = 0.07)],
    ["Text colour", "#ffcc00", (s) => (s.card.textColor = "#ffcc00")],
    ["Background", "", (s) => (s.card.backgroundColor = "")],
    ["Fade in and out", "1.25", (s) => (s.card.fade = 1.25)],
    ["Fade in and out", "0", (s) => (s.card.fade = 0)],
    ["Fade in and out", "", (s) => (s.card.fade = 0)],
    ["Cards usually last", "2.5", (s) => (s.defaultCardSeconds = 2.5)],
    ["Cards usually last", "0.5", (s) => (s.defaultCardSeconds = 0.5)],
    ["Cards usually last", "", (s) => (s.defaultCardSeconds = 10)],
    ["Cards usually last", "0", (s) => (s.defaultCardSeconds = 10)],
    ["Edited movie name ends with", "", (s) => (s.outputSuffix = "")],
    ["Edited movie name ends with", " - short", (s) => (s.outputSuffix = " - short")],
    ["Edit list file type", ".txt", (s) => (s.csvExtension = "txt")],
    ["Edit list file type", "..csv", (s) => (s.csvExtension = ".csv")],
    ["Edit list file type", "edits", (s) => (s.csvExtension = "edits")],
    ["Edit list file type", "", (s) => (s.csvExtension = "")],
  ])("%s typed as %j is saved with the rest unchanged", (label, typed, change) => {
    const { field, save, notes, given } = open();
    type(field(label), typed);
    const saved = save();
    expect(saved).toEqual(storedWith(change));
    expect(saved).not.toBe(given);
    expect(notes()).toEqual([]);
  });

  it("hands back the whole copy on Save, the keys without a control included", () => {
    const { save, given } = open();
    const saved = save();
    expect(saved).toEqual(stored());
    expect(Object.keys(saved)).toEqual(Object.keys(stored()));
    expect(saved.previewWidth).toBe(960);
    expect(saved.card.preset).toBe("slow");
    expect(saved.tools).not.toBe(given.tools);
    expect(saved.card).not.toBe(given.card);
  });

  it.each([
    [".mkv", "mkv", "saved next to the movie as movie-name.mkv"],
    ["edits", "edits", "saved next to the movie as movie-name.edits"],
    [".", "", "saved next to the movie as movie-name.csv"],
    ["", "", "saved next to the movie as movie-name.csv"],
  ])("edit list type %j shows %j and the hint %j", (typed, shown, hint) => {
    const { field } = open();
    const input = field("Edit list file type");
    expect(input.nextElementSibling!.textContent).toBe("saved next to the movie as movie-name.tsv");
    type(input, typed);
    expect(input.value).toBe(shown);
    expect(input.nextElementSibling!.textContent).toBe(hint);
    expect(input.nextElementSibling!.classList.contains("dim")).toBe(true);
  });

  it.each([
    [0.03, "small"],
    [0.04, "small"],
    [0.045, "normal"],
    [0.05, "normal"],
    [0.065, "large"],
    [0.07, "large"],
    [0.1, "large"],
  ])("text size %d reads %j", (ratio, word) => {
    const { field } = open();
    const slider = field("Text size");
    const shown = () => slider.nextElementSibling!;
    expect(shown().textContent).toBe("normal");
    fireEvent.input(slider, { target: { value: String(ratio) } });
    expect(shown().textContent).toBe(word);
    expect(shown().classList.contains("dim")).toBe(true);
  });

  const NOTE =
    "Velkaro uses ffmpeg (with ffprobe) and mkvmerge from MKVToolNix. Leave these empty if they were found; otherwise point at the program files.";
  it.each<[string, ToolStatus | null, string]>([
    [
      "both versions, ffmpeg's cut before its copyright",
      status({ mkvmerge: "/usr/bin/mkvmerge", mkvmergeVersion: MKVMERGE_VERSION }),
      " Found ffmpeg version 6.1.1-3ubuntu5. Found mkvmerge v82.0 ('I'm The President') 64-bit.",
    ],
    ["only ffmpeg", status(), " Found ffmpeg version 6.1.1-3ubuntu5."],
    [
      "an ffmpeg line without copyright",
      status({ ffmpegVersion: "ffmpeg version n7.1" }),
      " Found ffmpeg version n7.1.",
    ],
    [
      "only mkvmerge",
      status({ ffmpegVersion: null, mkvmergeVersion: MKVMERGE_VERSION }),
      ` Found ${MKVMERGE_VERSION}.`,
    ],
    ["no versions", status({ ffmpegVersion: null }), ""],
    ["no status yet", null, ""],
  ])("the note with %s", (_, tools, found) => {
    const { box } = open(stored(), tools);
    const note = box().querySelector("p.dim")!;
    expect(note.textContent).toBe(NOTE + found);
    expect([...note.querySelectorAll("b")].map((b) => b.textContent)).toEqual(["ffmpeg", "mkvmerge"]);
  });

  const NOT_FOUND = "not found — pick the program file";
  it.each<[string, ToolStatus | null, [string, string, string][]]>([
    [
      "mkvmerge missing",
      status(),
      [
        ["found: /usr/bin/ffmpeg", "ok-dot", "Found"],
        ["found: /usr/bin/ffprobe", "ok-dot", "Found"],
        [NOT_FOUND, "bad-dot", "Not found"],
      ],
    ],
    [
      "nothing found",
      status({ ffmpeg: null, ffprobe: null }),
      [
        [NOT_FOUND, "bad-dot", "Not found"],
        [NOT_FOUND, "bad-dot", "Not found"],
        [NOT_FOUND, "bad-dot", "Not found"],
      ],
    ],
    [
      "no status yet",
      null,
      [
        [NOT_FOUND, "bad-dot", "Not found"],
        [NOT_FOUND, "bad-dot", "Not found"],
        [NOT_FOUND, "bad-dot", "Not found"],
      ],
    ],
  ])("placeholders and dots follow the tool status (%s), not what is typed", (_, tools, expected) => {
    const { field } = open(stored(), tools);
    const looks = () =>
      TOOLS.map((name) => {
        const input = field(name);
        const dot = input.closest(".field-row")!.lastElementChild!;
        return [input.placeholder, dot.className, dot.getAttribute("title")];
      });
    expect(looks()).toEqual(expected);
    for (const name of TOOLS) type(field(name), `/typed/${name}`);
    expect(looks()).toEqual(expected);
    for (const name of TOOLS) type(field(name), "");
    expect(looks()).toEqual(expected);
  });

  it("takes a newer tool status while open and keeps what was typed", () => {
    const { view, field, onSave, onClose, given, save } = open();
    type(field("mkvmerge"), "/opt/mkv/mkvmerge");
    const newer = status({ mkvmerge: "/opt/mkv/mkvmerge" });
    view.rerender(
      <SettingsDialog settings={given} tools={newer} onSave={onSave} onClose={onClose} backend={backend} />,
    );
    const input = field("mkvmerge");
    expect(input.placeholder).toBe("found: /opt/mkv/mkvmerge");
    expect(input.closest(".field-row")!.lastElementChild!.className).toBe("ok-dot");
    expect(input.value).toBe("/opt/mkv/mkvmerge");
    expect(save().tools.mkvmerge).toBe("/opt/mkv/mkvmerge");
  });

  it.each<[string, string, string, Parameters<typeof backend.pickFile>[0], (s: Settings, path: string) => void]>([
    [
      "ffmpeg",
      "Pick the ffmpeg program file",
      "/picked/ffmpeg",
      { title: "Find ffmpeg" },
      (s, p) => (s.tools.ffmpeg = p),
    ],
    [
      "ffprobe",
      "Pick the ffprobe program file",
      "/picked/ffprobe",
      { title: "Find ffprobe" },
      (s, p) => (s.tools.ffprobe = p),
    ],
    [
      "mkvmerge",
      "Pick the mkvmerge program file",
      "/picked/mkvmerge",
      { title: "Find mkvmerge" },
      (s, p) => (s.tools.mkvmerge = p),
    ],
    [
      "Font",
      "Pick a font file (.ttf or .otf)",
      "/picked/Font.otf",
      { filters: [{ name: "Fonts", extensions: ["ttf", "otf", "ttc"] }] },
      (s, p) => (s.card.fontFile = p),
    ],
  ])("Find… for %s asks the file dialog and fills the field", async (label, tip, path, options, change) => {
    pickFileMock.mockResolvedValue(path);
    const { field, save } = open();
    const input = field(label);
    type(input, "typed before");
    const find = input.closest(".field-row")!.querySelector("button")!;
    expect(find.textContent).toBe("Find…");
    expect(tipOf(find)).toEqual({ text: tip, key: null });
    fireEvent.click(find);
    expect(pickFileMock).toHaveBeenCalledTimes(1);
    const asked = pickFileMock.mock.calls[0]![0]!;
    expect(asked).toEqual(options);
    expect(Object.keys(asked)).toEqual(Object.keys(options!));
    await waitFor(() => expect(input.value).toBe(path));
    expect(save()).toEqual(storedWith((s) => change(s, path)));
  });

  it("a file dialog that cannot be shown says so in the dialog and changes nothing", async () => {
    pickFileMock.mockRejectedValueOnce("the portal is gone");
    const { field, save, notes } = open();
    fireEvent.click(field("Font").closest(".field-row")!.querySelector("button")!);
    await waitFor(() => expect(notes()).toEqual(["The dialog could not be shown: the portal is gone"]));
    pickFileMock.mockResolvedValueOnce("/picked/ffmpeg");
    fireEvent.click(field("ffmpeg").closest(".field-row")!.querySelector("button")!);
    await waitFor(() => expect(field("ffmpeg").value).toBe("/picked/ffmpeg"));
    expect(notes()).toEqual([]);
    expect(save()).toEqual(storedWith((s) => (s.tools.ffmpeg = "/picked/ffmpeg")));
  });

  it("a cancelled file dialog changes nothing", async () => {
    let answer: (path: string | null) => void = () => {};
    pickFileMock.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    const { field, save } = open();
    fireEvent.click(field("ffmpeg").closest(".field-row")!.querySelector("button")!);
    await act(async () => answer(null));
    expect(field("ffmpeg").value).toBe("/opt/ff/bin/ffmpeg");
    expect(save()).toEqual(stored());
  });

  it.each([
    ["Cancel", (view: ReturnType<typeof open>) => fireEvent.click(view.button("Cancel")[0]!)],
    [
      "a press on the backdrop",
      (view: ReturnType<typeof open>) => fireEvent.mouseDown(view.view.container.querySelector(".modal-backdrop")!),
    ],
  ])("%s closes without saving and leaves the settings as they were", (_, close) => {
    const dialog = open();
    type(dialog.field("ffmpeg"), "/somewhere/else");
    type(dialog.field("Cards usually last"), "0.1");
    type(dialog.field("Edit list file type"), ".txt");
    fireEvent.input(dialog.field("Text size"), { target: { value: "0.1" } });
    close(dialog);
    expect(dialog.onClose).toHaveBeenCalledTimes(1);
    expect(dialog.onSave).not.toHaveBeenCalled();
    expect(dialog.given).toEqual(stored());
  });

  it("a press inside the box does not close, and opening again starts from the page's settings", () => {
    const first = open();
    type(first.field("Text colour"), "red");
    fireEvent.mouseDown(first.box().querySelector("h2")!);
    fireEvent.mouseDown(first.field("Text colour"));
    expect(first.onClose).not.toHaveBeenCalled();
    // Escape is the page's: it takes the dialog away without a save.
    first.view.unmount();
    const again = open();
    expect(again.field("Text colour").value).toBe("yellow");
  });

  it.each<[string, string, (s: Settings) => void, string, string]>([
    [
      "Cards usually last",
      "0.2",
      (s) => (s.defaultCardSeconds = 0.5),
      "0.5",
      '"Cards usually last" must be at least 0.5 seconds, so 0.2 is changed to 0.5.',
    ],
    [
      "Cards usually last",
      "-3",
      (s) => (s.defaultCardSeconds = 0.5),
      "0.5",
      '"Cards usually last" must be at least 0.5 seconds, so -3 is changed to 0.5.',
    ],
    [
      "Fade in and out",
      "-1",
      (s) => (s.card.fade = 0),
      "0",
      '"Fade in and out" cannot be negative, so -1 is changed to 0.',
    ],
    [
      "Fade in and out",
      "-0.25",
      (s) => (s.card.fade = 0),
      "0",
      '"Fade in and out" cannot be negative, so -0.25 is changed to 0.',
    ],
  ])("%s of %j is corrected with a visible note", (label, typed, change, shownAfter, note) => {
    const { field, save, notes } = open();
    const input = field(label);
    type(input, typed);
    // What was typed stays in the field while it has the focus.
    expect(input.value).toBe(typed);
    expect(notes()).toEqual([note]);
    act(() => input.blur());
    expect(input.value).toBe(shownAfter);
    expect(notes()).toEqual([note]);
    expect(save()).toEqual(storedWith(change));
  });

  it("a note goes once the field holds a usable value again", () => {
    const { field, notes, save } = open();
    const input = field("Cards usually last");
    type(input, "0.2");
    expect(notes()).toHaveLength(1);
    // On the way to 0.7 the field passes "0", which stands for 10 and needs no note.
    fireEvent.input(input, { target: { value: "0" } });
    expect(input.value).toBe("0");
    expect(notes()).toEqual([]);
    fireEvent.input(input, { target: { value: "0.7" } });
    expect(notes()).toEqual([]);
    expect(save().defaultCardSeconds).toBe(0.7);
  });

  it.each<[string, unknown, number, string | null]>([
    ["a fraction", 1280.5, 1281, "Preview width must be a whole number from 16 to 7680, so 1280.5 is changed to 1281."],
    ["negative", -5, 16, "Preview width must be a whole number from 16 to 7680, so -5 is changed to 16."],
    ["zero", 0, 16, "Preview width must be a whole number from 16 to 7680, so 0 is changed to 16."],
    ["too wide", 100000, 7680, "Preview width must be a whole number from 16 to 7680, so 100000 is changed to 7680."],
    [
      "not a number (NaN)",
      Number.NaN,
      1280,
      "Preview width must be a whole number from 16 to 7680, so it is set to 1280.",
    ],
    ["a text", "wide", 1280, "Preview width must be a whole number from 16 to 7680, so it is set to 1280."],
    ["null", null, 1280, "Preview width must be a whole number from 16 to 7680, so it is set to 1280."],
    ["the narrowest", 16, 16, null],
    ["the widest", 7680, 7680, null],
  ])("a preview width that is %s is saved as %d", (_, width, saved, note) => {
    const settings = storedWith((s) => (s.previewWidth = width as number));
    const { notes, save, given } = open(settings);
    expect(notes()).toEqual(note ? [note] : []);
    expect(save()).toEqual(storedWith((s) => (s.previewWidth = saved)));
    expect(given.previewWidth).toBe(width);
  });

  it("shows every correction at once, above the actions", () => {
    const { field, notes, box } = open(storedWith((s) => (s.previewWidth = 1.5)));
    type(field("Cards usually last"), "0.1");
    type(field("Fade in and out"), "-2");
    expect(notes()).toEqual([
      '"Fade in and out" cannot be negative, so -2 is changed to 0.',
      '"Cards usually last" must be at least 0.5 seconds, so 0.1 is changed to 0.5.',
      "Preview width must be a whole number from 16 to 7680, so 1.5 is changed to 16.",
    ]);
    expect(box().querySelector(".warn-list")!.nextElementSibling!.className).toBe("modal-actions");
  });
});
