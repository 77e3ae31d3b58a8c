import { act, cleanup, fireEvent, render } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import { createRenderActions, type RenderBackend } from "../app/render";
import { createStore, initialState } from "../app/store";
import { usePageState } from "../app/usePageState";
import type { Unsubscribe } from "../backend/events";
import { movie, subtitle, edit } from "../testing/media";
import {
  defaultSettings,
  type Edit,
  type RenderProgress,
  type RenderResult,
  type Settings,
  type ToolStatus,
} from "../types";
import { RenderDialog, type RenderDialogProps } from "./RenderDialog";
import { deferred } from "../testing/deferred";

// The back end as the dialog and its actions are handed it.
const backend = {
  render: vi.fn<RenderBackend["render"]>(),
  cancelRender: vi.fn<RenderBackend["cancelRender"]>(),
  pickSavePath: vi.fn<RenderBackend["pickSavePath"]>(),
  pathExists: vi.fn<RenderBackend["pathExists"]>(),
  askYesNo: vi.fn<RenderBackend["askYesNo"]>(),
  onRenderProgress: vi.fn<RenderBackend["onRenderProgress"]>(),
  onRenderLog: vi.fn<RenderBackend["onRenderLog"]>(),
  openPath: vi.fn<(path: string) => void>(),
  revealInFolder: vi.fn<(path: string) => void>(),
};

afterEach(cleanup);

const TOOLS: ToolStatus = {
  ffmpeg: "/usr/bin/ffmpeg",
  ffprobe: "/usr/bin/ffprobe",
  mkvmerge: "/usr/bin/mkvmerge",
  ffmpegVersion: "7.1",
  mkvmergeVersion: "88.0",
};

// Mute, cut, mute in list order, and a disabled card that must not count.
const EDITS: Edit[] = [
  edit("m1", { kind: "mute", start: 10, end: 20 }),
  edit("cut", { kind: "remove", start: 30, end: 50 }),
  edit("m2", { kind: "mute", start: 60, end: 70 }),
  edit("off", { kind: "replace", start: 100, end: 110, enabled: false }),
];

const RESULT: RenderResult = {
  output: "/films/Heat (edited).mp4",
  duration: 580.2,
  originalDuration: 600,
  warnings: ["The movie has no audio, so the mute edits did nothing.", "Subtitle track 3 was left out."],
  applied: [
    {
      id: "cut",
      kind: "remove",
      requestedStart: 30,
      requestedEnd: 50,
      actualStart: 29.5,
      actualEnd: 50.042,
      cardSeconds: null,
    },
    {
      id: "card",
      kind: "replace",
      requestedStart: 100,
      requestedEnd: 110,
      actualStart: 100,
      actualEnd: 110.5,
      cardSeconds: 7.5,
    },
  ],
  secondsEncoded: 7.5,
};

// The two render events, as the back end's facade would deliver them.
let progressHandlers: Set<(progress: RenderProgress) => void>;
let logHandlers: Set<(line: string) => void>;
let unsubscribes: Mock<Unsubscribe>[];

function subscribe<T>(handlers: Set<T>, handler: T): Unsubscribe {
  handlers.add(handler);
  const unsubscribe = vi.fn(async () => {
    handlers.delete(handler);
  });
  unsubscribes.push(unsubscribe);
  return unsubscribe;
}

/** Lets every answer already given reach the page: a render starts only once the page knows whether to ask. */
const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
const emitProgress = (progress: RenderProgress) => act(() => progressHandlers.forEach((handler) => handler(progress)));
const emitLog = (...lines: string[]) =>
  act(() => lines.forEach((line) => logHandlers.forEach((handler) => handler(line))));

beforeEach(() => {
  progressHandlers = new Set();
  logHandlers = new Set();
  unsubscribes = [];
  vi.mocked(backend.onRenderProgress).mockImplementation(async (handler) => subscribe(progressHandlers, handler));
  vi.mocked(backend.onRenderLog).mockImplementation(async (handler) => subscribe(logHandlers, handler));
  vi.mocked(backend.cancelRender).mockResolvedValue(null);
  vi.mocked(backend.pathExists).mockReset().mockResolvedValue(false);
  vi.mocked(backend.askYesNo).mockReset();
});

type Given = Pick<RenderDialogProps, "media" | "edits" | "tools" | "onClose"> & { settings: Settings };

async function open(changes: Partial<Given> = {}) {
  const props: Given = {
    media: movie("/films/Heat.mov", { duration: 600 }),
    edits: EDITS,
    settings: defaultSettings(),
    tools: TOOLS,
    onClose: vi.fn(),
    ...changes,
  };
  const store = createStore({
    ...initialState(),
    media: props.media,
    edits: [...props.edits],
    settings: props.settings,
    tools: props.tools,
  });
  store.dispatch({ type: "dialogOpened", dialog: "render" });
  const actions = createRenderActions(store, backend);
  function Dialog() {
    const state = usePageState(store);
    return (
      <RenderDialog
        media={props.media}
        edits={props.edits}
        tools={props.tools}
        render={state.render!}
        actions={actions}
        backend={backend}
        onClose={props.onClose}
      />
    );
  }
  const view = render(<Dialog />);
  // Let the subscriptions complete.
  await act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
  const box = () => view.container.querySelector<HTMLElement>(".modal-backdrop > .modal")!;
  const $ = <E extends Element = HTMLElement>(selector: string) => view.container.querySelector<E>(selector);
  const button = (label: string) =>
    [...view.container.querySelectorAll("button")].find((b) => b.textContent === label) ?? null;
  const click = (label: string) => {
    const found = button(label);
    if (!found) throw new Error(`no button ${label}`);
    fireEvent.click(found);
  };
  const output = () => $<HTMLInputElement>(".field-row input")!;
  const select = () => $<HTMLSelectElement>(".field-row select")!;
  const warnings = () =>
    [...view.container.querySelectorAll(".warn-list > .warn")].map((w) => [w.className, w.textContent]);
  const buttons = () => [...view.container.querySelectorAll(".modal-actions button")].map((b) => b.textContent);
  return { props, view, box, $, button, click, output, select, warnings, buttons };
}

describe("RenderDialog when ready", () => {
  it("shows the summary, the warnings, the Save as row and the actions", async () => {
    const d = await open({
      media: movie("/films/Heat.mov", {
        duration: 600,
        subtitles: [subtitle(2), subtitle(3, { codec: "hdmv_pgs_subtitle", text: false })],
      }),
    });
    expect(d.box().className).toBe("modal render");
    expect(d.$("h2")!.textContent).toBe("Make the edited movie");
    const lines = [...d.$(".summary")!.children];
    expect(lines.map((line) => line.textContent)).toStrictEqual([
      "3 edits will be applied (2 × mute the sound, 1 × cut it out)",
      "The movie goes from 00:10:00 to about 00:09:40 (00:00:20 cut)",
      "Nothing is re-encoded. The movie is copied exactly as it is, minus your edits.",
    ]);
    expect(lines[0]!.querySelector("b")!.textContent).toBe("3");
    expect(lines[0]!.querySelector(".dim")!.textContent).toBe(" (2 × mute the sound, 1 × cut it out)");
    expect(lines[1]!.querySelector("b")!.textContent).toBe("00:09:40");
    expect(lines[1]!.querySelector(".dim")!.textContent).toBe(" (00:00:20 cut)");
    expect(d.warnings()).toStrictEqual([
      [
        "warn",
        "1 picture-based subtitle track (hdmv_pgs_subtitle) will be left out because the running time changes. Text subtitles are kept and retimed.",
      ],
      [
        "warn info",
        "Cuts land on the nearest clean cut point in the video (a keyframe), usually within a second of the time you chose. You will see the exact times when it's done.",
      ],
      ["warn info", "MP4 keeps text subtitles and chapters. Pick MKV to keep every kind of subtitle."],
    ]);
    expect(d.$(".field-row > label")!.textContent).toBe("Save as");
    expect(d.output().value).toBe("/films/Heat (edited).mp4");
    expect(d.select().value).toBe("mp4");
    expect(d.select().title).toBe("File type");
    expect([...d.select().options].map((o) => [o.value, o.textContent])).toStrictEqual([
      ["mkv", "MKV file"],
      ["mp4", "MP4 file"],
    ]);
    const change = d.button("Change…")!;
    expect(change.nextElementSibling!.textContent).toBe("Choose a different name or folder");
    expect(d.buttons()).toStrictEqual(["Back", "Make the edited movie"]);
    const [back, make] = [...d.view.container.querySelectorAll<HTMLButtonElement>(".modal-actions button")];
    expect(back!.nextElementSibling!.textContent).toBe("CloseEsc");
    expect(back!.nextElementSibling!.querySelector("kbd")!.textContent).toBe("Esc");
    expect(make!.className).toBe("btn primary");
    expect(make!.disabled).toBe(false);
    expect(make!.nextElementSibling!.textContent).toBe(
      "Write the edited movie as a new file. The original is never changed.",
    );
    expect(d.$(".progress-box")).toBeNull();
  });

  it("counts the encoded cards in bold", async () => {
    const d = await open({
      edits: [
        edit("a", { kind: "replace", start: 0, end: 60, text: "Later", duration: 7.4 }),
        edit("b", { kind: "textOverVideo", start: 100, end: 105.5, text: "Meanwhile" }),
      ],
    });
    const third = d.$(".summary")!.children[2]!;
    expect(third.textContent).toBe(
      "Only the cards are encoded (13 seconds in total). The rest of the movie is copied exactly as it is.",
    );
    expect(third.querySelector("b")!.textContent).toBe("13 seconds");
  });

  it.each([
    {
      name: "no enabled edit",
      edits: [edit("a", { enabled: false })],
      tools: TOOLS,
      first: "0 edits will be applied",
      errors: [],
    },
    {
      name: "no tool status",
      edits: EDITS,
      tools: null,
      first: "3 edits will be applied (2 × mute the sound, 1 × cut it out)",
      errors: [
        "MKVToolNix was not found. It does the cutting and joining. Install it or set its location in Settings.",
        "ffmpeg was not found. Install it or set its location in Settings.",
      ],
    },
    {
      name: "no mkvmerge",
      edits: EDITS,
      tools: { ...TOOLS, mkvmerge: null },
      first: "3 edits will be applied (2 × mute the sound, 1 × cut it out)",
      errors: [
        "MKVToolNix was not found. It does the cutting and joining. Install it or set its location in Settings.",
      ],
    },
    {
      name: "two cards without text",
      edits: [edit("a", { kind: "replace" }), edit("b", { kind: "textOverVideo", text: "  " })],
      tools: TOOLS,
      first: "2 edits will be applied (1 × cut it out, show a card, 1 × show a card, keep the sound)",
      errors: ['2 cards have no text yet. Type something in the "Card says" column.'],
    },
  ])("cannot start with $name", async ({ edits, tools, first, errors }) => {
    const d = await open({ edits, tools });
    expect(d.$(".summary > div")!.textContent).toBe(first);
    expect(
      d
        .warnings()
        .filter(([c]) => c === "warn err")
        .map(([, text]) => text),
    ).toStrictEqual(errors);
    const make = d.button("Make the edited movie")!;
    expect(make.disabled).toBe(true);
    fireEvent.click(make);
    expect(backend.render).not.toHaveBeenCalled();
  });

  it("closes by Back and by a press on the backdrop, not on the box", async () => {
    const d = await open();
    fireEvent.mouseDown(d.box());
    expect(d.props.onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(d.$(".modal-backdrop")!);
    expect(d.props.onClose).toHaveBeenCalledTimes(1);
    d.click("Back");
    expect(d.props.onClose).toHaveBeenCalledTimes(2);
  });
});

describe("RenderDialog output and container", () => {
  it.each([
    ["/films/Heat.MOV", "mp4", "/films/Heat (edited).mp4", "mkv", "/films/Heat (edited).mkv"],
    ["/films/clip.ts", "mkv", "/films/clip (edited).mkv", "mp4", "/films/clip (edited).mp4"],
  ])("%s is proposed as %s %s; choosing %s gives %s", async (path, container, output, chosen, changed) => {
    const d = await open({ media: movie(path) });
    expect([d.select().value, d.output().value]).toStrictEqual([container, output]);
    fireEvent.change(d.select(), { target: { value: chosen } });
    expect([d.select().value, d.output().value]).toStrictEqual([chosen, changed]);
  });

  it("proposes another name than the movie's own with an empty suffix", async () => {
    const d = await open({ media: movie("/films/Heat.mkv"), settings: { ...defaultSettings(), outputSuffix: "" } });
    expect(d.output().value).toBe("/films/Heat (edited).mkv");
    expect(d.button("Make the edited movie")!.disabled).toBe(false);
  });

  it.each([
    // typed, container after typing, container chosen next, output after choosing
    ["/tmp/out.avi", "mp4", "mp4", "/tmp/out.avi.mp4"],
    ["/tmp/out.MKV", "mkv", "mp4", "/tmp/out.mp4"],
    ["/tmp/out.Mp4", "mp4", "mkv", "/tmp/out.mkv"],
    ["/tmp/out.mp", "mp4", "mkv", "/tmp/out.mp.mkv"],
  ])("typing %s", async (typed, after, chosen, changed) => {
    const d = await open();
    fireEvent.input(d.output(), { target: { value: typed } });
    expect([d.output().value, d.select().value]).toStrictEqual([typed, after]);
    fireEvent.change(d.select(), { target: { value: chosen } });
    expect([d.output().value, d.select().value]).toStrictEqual([changed, chosen]);
  });

  it.each([
    // picked, output after, container after
    ["/out/Heat final.mkv", "/out/Heat final.mkv", "mkv"],
    ["/out/Heat final.MP4", "/out/Heat final.MP4", "mp4"],
    ["/out/Heat final.avi", "/out/Heat final.avi", "mp4"],
    [null, "/films/Heat (edited).mp4", "mp4"],
  ])("Change… picking %j", async (picked, output, container) => {
    vi.mocked(backend.pickSavePath).mockResolvedValue(picked);
    const d = await open();
    await act(async () => d.click("Change…"));
    expect(backend.pickSavePath).toHaveBeenCalledWith({
      defaultPath: "/films/Heat (edited).mp4",
      filters: [{ name: "MP4", extensions: ["mp4"] }],
    });
    expect([d.output().value, d.select().value]).toStrictEqual([output, container]);
  });

  it("Change… says so when the save dialog cannot be shown, and keeps the output", async () => {
    vi.mocked(backend.pickSavePath).mockRejectedValueOnce("the portal is gone");
    const d = await open();
    await act(async () => d.click("Change…"));
    expect(document.querySelector(".progress-box .warn.err")?.textContent).toBe(
      "The dialog could not be shown: the portal is gone",
    );
    expect([d.output().value, d.select().value]).toStrictEqual(["/films/Heat (edited).mp4", "mp4"]);
  });

  it("offers the current output and container to Change…", async () => {
    vi.mocked(backend.pickSavePath).mockResolvedValue(null);
    const d = await open();
    fireEvent.input(d.output(), { target: { value: "/tmp/mine.mkv" } });
    await act(async () => d.click("Change…"));
    expect(backend.pickSavePath).toHaveBeenCalledWith({
      defaultPath: "/tmp/mine.mkv",
      filters: [{ name: "MKV", extensions: ["mkv"] }],
    });
  });

  it.each(["typed", "picked"])("refuses the movie itself as the output when %s", async (how) => {
    vi.mocked(backend.pickSavePath).mockResolvedValue("/films/Heat.mov");
    const d = await open();
    if (how === "typed") fireEvent.input(d.output(), { target: { value: "/films/Heat.mov" } });
    else await act(async () => d.click("Change…"));
    expect(d.output().value).toBe("/films/Heat.mov");
    expect(d.warnings()).toContainEqual([
      "warn err",
      "The edited movie would be written over the movie itself. Choose another name.",
    ]);
    const make = d.button("Make the edited movie")!;
    expect(make.disabled).toBe(true);
    fireEvent.click(make);
    expect(backend.render).not.toHaveBeenCalled();
    // Another name lifts the refusal.
    fireEvent.input(d.output(), { target: { value: "/films/Heat 2.mov" } });
    expect(d.warnings().map(([, text]) => text)).not.toContain(
      "The edited movie would be written over the movie itself. Choose another name.",
    );
    expect(d.button("Make the edited movie")!.disabled).toBe(false);
  });
});

describe("RenderDialog rendering", () => {
  it("sends the request as typed, once, even on a double click", async () => {
    const answer = deferred<RenderResult>();
    vi.mocked(backend.render).mockReturnValue(answer.promise);
    const settings = defaultSettings();
    settings.card = { ...settings.card, textColor: "yellow", preset: "slow" };
    const d = await open({ settings });
    fireEvent.input(d.output(), { target: { value: " /tmp/My Cut.MKV" } });
    const make = d.button("Make the edited movie")!;
    make.click();
    make.click();
    await settle();
    expect(backend.render).toHaveBeenCalledTimes(1);
    expect(vi.mocked(backend.render).mock.calls[0]![0]).toStrictEqual({
      path: "/films/Heat.mov",
      edits: [
        { id: "m1", kind: "mute", start: 10, end: 20, text: "", durationMode: "fixed", duration: 10, enabled: true },
        { id: "cut", kind: "remove", start: 30, end: 50, text: "", durationMode: "fixed", duration: 10, enabled: true },
        { id: "m2", kind: "mute", start: 60, end: 70, text: "", durationMode: "fixed", duration: 10, enabled: true },
      ],
      output: " /tmp/My Cut.MKV",
      container: "mkv",
      style: { ...defaultSettings().card, textColor: "yellow", preset: "slow" },
      keepTemp: false,
    });
    expect(vi.mocked(backend.render).mock.calls[0]![0].style).toBe(settings.card);
  });

  it("shows the working face, which cannot be closed, and its progress", async () => {
    const answer = deferred<RenderResult>();
    vi.mocked(backend.render).mockReturnValue(answer.promise);
    const d = await open();
    d.click("Make the edited movie");
    await settle();

    expect(d.output().disabled).toBe(true);
    expect(d.select().disabled).toBe(true);
    expect(d.button("Change…")!.disabled).toBe(true);
    expect(d.buttons()).toStrictEqual(["Stop", "Working…"]);
    expect(d.button("Working…")!.disabled).toBe(true);
    const stop = d.button("Stop")!;
    expect(stop.className).toBe("btn danger");
    expect(stop.nextElementSibling!.textContent).toBe("Stop now. Nothing is changed in the original movie.");
    fireEvent.mouseDown(d.$(".modal-backdrop")!);
    expect(d.props.onClose).not.toHaveBeenCalled();

    const bar = () => d.$(".progress-box > .progress-bar > *")!.style.width;
    const text = () => d.$(".progress-box > .progress-text")!.textContent;
    // The page writes one decimal ("0.0%"); the style sheet object reads it back normalised.
    expect([bar(), text()]).toStrictEqual(["0%", "0% · "]);
    emitProgress({ stage: "probe", percent: 0, message: "" });
    expect([bar(), text()]).toStrictEqual(["0%", "0% · probe"]);
    emitProgress({ stage: "join", percent: 77, message: "Joining the pieces (stream copy)" });
    emitProgress({ stage: "join", percent: 81.27, message: "" });
    expect([bar(), text()]).toStrictEqual(["81.3%", "81% · Joining the pieces (stream copy)"]);
    emitProgress({ stage: "mux", percent: 90, message: "Writing the final file" });
    expect([bar(), text()]).toStrictEqual(["90%", "90% · Writing the final file"]);

    fireEvent.click(stop);
    expect(backend.cancelRender).toHaveBeenCalledTimes(1);
    // Stop does not wait: the render ends with its own error.
    expect(d.buttons()).toStrictEqual(["Stop", "Working…"]);
    await act(async () => answer.reject("Cancelled"));
    expect(d.$(".progress-box > .warn.err")!.textContent).toBe("Cancelled");
    expect(d.$(".progress-bar")).toBeNull();
  });

  it("shows nothing when Stop fails", async () => {
    vi.mocked(backend.render).mockReturnValue(new Promise(() => {}));
    vi.mocked(backend.cancelRender).mockRejectedValue("no render");
    const d = await open();
    d.click("Make the edited movie");
    await settle();
    await act(async () => d.click("Stop"));
    expect(d.$(".progress-box > .warn")).toBeNull();
    expect(d.buttons()).toStrictEqual(["Stop", "Working…"]);
  });

  it("keeps the log capped, folds it and scrolls it to the end", async () => {
    vi.spyOn(Element.prototype, "scrollHeight", "get").mockReturnValue(5000);
    vi.mocked(backend.render).mockReturnValue(new Promise(() => {}));
    const d = await open();
    d.click("Make the edited movie");
    await settle();
    emitLog(...Array.from({ length: 450 }, (_, i) => `line ${i + 1}`));

    const toggle = () => d.$(".progress-box > button.link")!;
    expect(toggle().textContent).toBe("Show technical details");
    expect(d.$(".log")).toBeNull();
    fireEvent.click(toggle());
    expect(toggle().textContent).toBe("Hide technical details");
    const log = d.$(".progress-box > .log")!;
    const shown = log.textContent!.split("\n");
    // 401 held when line 402 came: the newest 300 stayed, then 48 more arrived.
    expect([shown.length, shown[0], shown.at(-1)]).toStrictEqual([349, "line 102", "line 450"]);
    expect(log.scrollTop).toBe(5000);
    log.scrollTop = 0;
    emitLog("line 451");
    expect(log.scrollTop).toBe(5000);
    fireEvent.click(toggle());
    expect(d.$(".log")).toBeNull();
  });

  it("shows the result with requested and actual times and its two buttons", async () => {
    const answer = deferred<RenderResult>();
    vi.mocked(backend.render).mockReturnValue(answer.promise);
    const d = await open();
    emitLog("a line from before the render");
    d.click("Make the edited movie");
    await settle();
    emitLog("Progress: 100%");
    await act(async () => answer.resolve(RESULT));

    expect(d.$(".summary")).toBeNull();
    expect(d.$(".modal > .warn-list")).toBeNull();
    expect(d.$(".field-row")).toBeNull();
    expect(d.buttons()).toStrictEqual(["Close"]);
    const result = d.$(".progress-box > .result")!;
    expect(result.querySelector(".ok")!.textContent).toBe(
      "Done. The edited movie is 00:09:40 long and only 8 seconds of it were encoded.",
    );
    expect(result.querySelector(".mono.small")!.textContent).toBe("/films/Heat (edited).mp4");
    const table = result.querySelector("table.applied")!;
    expect([...table.querySelectorAll("th")].map((th) => th.textContent)).toStrictEqual([
      "Edit",
      "You asked for",
      "Actual cut",
      "Card",
    ]);
    expect(
      [...table.querySelectorAll("tbody tr")].map((tr) => [...tr.children].map((td) => td.textContent)),
    ).toStrictEqual([
      ["Cut it out", "00:00:30 – 00:00:50", "00:00:29.500 – 00:00:50.042", "—"],
      ["Cut it out, show a card", "00:01:40 – 00:01:50", "00:01:40.000 – 00:01:50.500", "7.5 s"],
    ]);
    expect([...result.querySelectorAll(".warn")].map((w) => [w.className, w.textContent])).toStrictEqual([
      ["warn", "The movie has no audio, so the mute edits did nothing."],
      ["warn", "Subtitle track 3 was left out."],
    ]);

    const play = d.button("▶ Play the edited movie")!;
    expect(play.className).toBe("btn primary");
    expect(play.nextElementSibling!.textContent).toBe("Open it in your usual video player");
    fireEvent.click(play);
    expect(backend.openPath).toHaveBeenCalledWith("/films/Heat (edited).mp4");
    const show = d.button("Show the file")!;
    expect(show.nextElementSibling!.textContent).toBe("Open the folder it was saved in");
    fireEvent.click(show);
    expect(backend.revealInFolder).toHaveBeenCalledWith("/films/Heat (edited).mp4");

    // The log of this render only.
    fireEvent.click(d.$(".progress-box > button.link")!);
    expect(d.$(".log")!.textContent).toBe("Progress: 100%");

    fireEvent.mouseDown(d.$(".modal-backdrop")!);
    d.click("Close");
    expect(d.props.onClose).toHaveBeenCalledTimes(2);
  });

  it("leaves the applied table out when nothing was applied", async () => {
    vi.mocked(backend.render).mockResolvedValue({ ...RESULT, applied: [], warnings: [], secondsEncoded: 0 });
    const d = await open();
    d.click("Make the edited movie");
    await settle();
    expect(d.$(".result .ok")!.textContent).toBe("Done. The edited movie is 00:09:40 long and nothing was re-encoded.");
    expect(d.$("table.applied")).toBeNull();
    expect(d.$(".result .warn")).toBeNull();
  });

  it("shows a failure verbatim with its log, and can start again or close", async () => {
    const failure =
      "mkvmerge exited with exit status: 2\nError: The file '/films/Heat.mov' could not be opened for reading.";
    const first = deferred<RenderResult>();
    vi.mocked(backend.render).mockReturnValue(first.promise);
    const d = await open();
    d.click("Make the edited movie");
    await settle();
    emitProgress({ stage: "split", percent: 40, message: "Splitting the movie at the cut points (stream copy)" });
    emitLog("mkvmerge --split parts:00:00:29.500-00:00:50.042");
    await act(async () => first.reject(failure));

    expect(d.$(".progress-box > .warn.err")!.textContent).toBe(failure);
    expect(d.$(".progress-bar")).toBeNull();
    expect(d.$(".summary")).not.toBeNull();
    expect(d.output().disabled).toBe(false);
    expect(d.buttons()).toStrictEqual(["Back", "Make the edited movie"]);
    fireEvent.click(d.$(".progress-box > button.link")!);
    expect(d.$(".log")!.textContent).toBe("mkvmerge --split parts:00:00:29.500-00:00:50.042");

    fireEvent.mouseDown(d.$(".modal-backdrop")!);
    expect(d.props.onClose).toHaveBeenCalledTimes(1);

    const second = deferred<RenderResult>();
    vi.mocked(backend.render).mockReset().mockReturnValue(second.promise);
    d.click("Make the edited movie");
    await settle();
    expect(backend.render).toHaveBeenCalledTimes(1);
    // A new attempt starts clean: no old error, log or progress.
    expect(d.$(".warn.err")).toBeNull();
    expect(d.$(".log")!.textContent).toBe("");
    expect(d.$(".progress-text")!.textContent).toBe("0% · ");
    await act(async () => second.resolve(RESULT));
    expect(d.$(".result .ok")).not.toBeNull();
  });
});

describe("RenderDialog over an existing file", () => {
  const QUESTION = "The file /films/Heat (edited).mp4 already exists. Replace it with the edited movie?";

  it.each([
    ["Yes replaces it", true, 1],
    ["No leaves the dialog open with nothing written", false, 0],
  ])("asks first: %s", async (_, yes, renders) => {
    vi.mocked(backend.pathExists).mockResolvedValue(true);
    vi.mocked(backend.askYesNo).mockResolvedValue(yes);
    vi.mocked(backend.render).mockReturnValue(deferred<RenderResult>().promise);
    const d = await open();
    d.click("Make the edited movie");
    d.click("Make the edited movie");
    await settle();
    expect(backend.pathExists).toHaveBeenCalledWith("/films/Heat (edited).mp4");
    expect(backend.askYesNo).toHaveBeenCalledTimes(1);
    expect(backend.askYesNo).toHaveBeenCalledWith(QUESTION, "Make the edited movie");
    expect(backend.render).toHaveBeenCalledTimes(renders);
    if (!yes) {
      expect(d.buttons()).toStrictEqual(["Back", "Make the edited movie"]);
      expect(d.$(".progress-box")).toBeNull();
      expect(d.button("Make the edited movie")!.disabled).toBe(false);
    }
  });

  it("does not ask about a new file, nor again about one the save dialog asked about", async () => {
    vi.mocked(backend.render).mockReturnValue(deferred<RenderResult>().promise);
    const d = await open();
    d.click("Make the edited movie");
    await settle();
    expect(backend.render).toHaveBeenCalledTimes(1);

    const again = await open();
    vi.mocked(backend.pathExists).mockResolvedValue(true);
    vi.mocked(backend.pickSavePath).mockResolvedValue("/out/Heat final.mp4");
    again.click("Change…");
    await settle();
    again.click("Make the edited movie");
    await settle();
    expect(backend.askYesNo).not.toHaveBeenCalled();
    expect(backend.render).toHaveBeenCalledTimes(2);
  });

  it("says so when the question cannot be shown, and writes nothing", async () => {
    vi.mocked(backend.pathExists).mockResolvedValue(true);
    vi.mocked(backend.askYesNo).mockRejectedValue("the portal is gone");
    const d = await open();
    d.click("Make the edited movie");
    await settle();
    expect(backend.render).not.toHaveBeenCalled();
    expect(d.$(".progress-box > .warn.err")!.textContent).toContain("the portal is gone");
  });
});

describe("RenderDialog texts that no longer apply", () => {
  it("drops a refusal when the container changes, keeping the run's log to read", async () => {
    const refusal = "An MP4 file cannot hold the sound codec flac of this movie; choose Matroska (MKV) instead.";
    const answer = deferred<RenderResult>();
    vi.mocked(backend.render).mockReturnValue(answer.promise);
    const d = await open();
    d.click("Make the edited movie");
    await settle();
    emitLog("ffprobe -show_streams");
    await act(async () => answer.reject(refusal));
    expect(d.$(".progress-box > .warn.err")!.textContent).toBe(refusal);
    fireEvent.change(d.select(), { target: { value: "mkv" } });
    expect(d.$(".warn.err")).toBeNull();
    fireEvent.click(d.$(".progress-box > button.link")!);
    expect(d.$(".log")!.textContent).toBe("ffprobe -show_streams");
  });

  it("drops Cancelled when the name changes", async () => {
    vi.mocked(backend.render).mockRejectedValue("Cancelled");
    const d = await open();
    d.click("Make the edited movie");
    await settle();
    expect(d.$(".progress-box > .warn.err")!.textContent).toBe("Cancelled");
    fireEvent.input(d.output(), { target: { value: "/films/Heat.mov" } });
    expect(d.$(".progress-box")).toBeNull();
    expect(d.warnings().some(([, text]) => text!.includes("Cancelled"))).toBe(false);
  });

  it("shows no log to unfold when the render was refused before any program ran", async () => {
    vi.mocked(backend.render).mockRejectedValue("There are no enabled edits to apply.");
    const d = await open();
    d.click("Make the edited movie");
    await settle();
    expect(d.$(".progress-box > .warn.err")!.textContent).toBe("There are no enabled edits to apply.");
    expect(d.$(".progress-box > button.link")).toBeNull();
    expect(d.$(".log")).toBeNull();
  });
});

describe("RenderDialog event subscriptions", () => {
  it("takes events of any render while open and drops both subscriptions on close", async () => {
    const d = await open();
    expect([progressHandlers.size, logHandlers.size]).toStrictEqual([1, 1]);
    act(() => d.view.unmount());
    expect(unsubscribes).toHaveLength(2);
    for (const unsubscribe of unsubscribes) expect(unsubscribe).toHaveBeenCalledTimes(1);
    expect([progressHandlers.size, logHandlers.size]).toStrictEqual([0, 0]);
  });

  it("ends subscriptions that complete only after the close", async () => {
    const progress = deferred<Unsubscribe>();
    const log = deferred<Unsubscribe>();
    let progressHandler: ((p: RenderProgress) => void) | undefined;
    let logHandler: ((line: string) => void) | undefined;
    vi.mocked(backend.onRenderProgress).mockImplementation((handler) => {
      progressHandler = handler;
      return progress.promise;
    });
    vi.mocked(backend.onRenderLog).mockImplementation((handler) => {
      logHandler = handler;
      return log.promise;
    });
    const d = await open();
    act(() => d.view.unmount());
    await act(async () => {
      progress.resolve(subscribe(progressHandlers, progressHandler!));
      log.resolve(subscribe(logHandlers, logHandler!));
    });
    for (const unsubscribe of unsubscribes) expect(unsubscribe).toHaveBeenCalledTimes(1);
    expect([progressHandlers.size, logHandlers.size]).toStrictEqual([0, 0]);
  });

  it("ends the one that completed on close and the other when it completes", async () => {
    const log = deferred<Unsubscribe>();
    let logHandler: ((line: string) => void) | undefined;
    vi.mocked(backend.onRenderLog).mockImplementation((handler) => {
      logHandler = handler;
      return log.promise;
    });
    const d = await open();
    expect(progressHandlers.size).toBe(1);
    act(() => d.view.unmount());
    expect(progressHandlers.size).toBe(0);
    await act(async () => log.resolve(subscribe(logHandlers, logHandler!)));
    expect(logHandlers.size).toBe(0);
    expect(unsubscribes.map((unsubscribe) => unsubscribe.mock.calls.length)).toStrictEqual([1, 1]);
  });
});
