import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CSV_HEADER } from "../lib/editList";
import { audio, movie, subtitle } from "../testing/media";
import { defaultSettings, type MediaInfo, type Settings } from "../types";
import { App } from "./App";
import { OVER_MOVIE_MESSAGE, UNSAVED_QUESTION } from "./editor";
import { deferred } from "../testing/deferred";
import { fakeBackend, type FakeBackend } from "../testing/fakeBackend";

const TOOLS = {
  ffmpeg: "/usr/bin/ffmpeg",
  ffprobe: "/usr/bin/ffprobe",
  mkvmerge: "/usr/bin/mkvmerge",
  ffmpegVersion: null,
  mkvmergeVersion: null,
};
const LIST = `${CSV_HEADER}\r\n00:00:10.000,00:00:20.000,remove,-,-,yes\r\nbad line\r\n00:01:00.000,00:01:05.000,replace,"Later, that day",5,yes\r\n`;

let backend: FakeBackend;
let settings: Settings;
/** Movies the probe knows, by path; any other path fails as the back end would. */
let movies: Map<string, MediaInfo>;
/** Files beside the movies, by path. */
let files: Map<string, string>;

beforeEach(() => {
  backend = fakeBackend();
  settings = defaultSettings();
  movies = new Map([
    ["/films/Heat.mkv", movie("/films/Heat.mkv")],
    ["/films/Up.mp4", movie("/films/Up.mp4", { duration: 5400 })],
  ]);
  files = new Map();
  backend.getSettings.mockImplementation(async () => settings);
  backend.toolStatus.mockResolvedValue(TOOLS);
  backend.probe.mockImplementation(async (path) => {
    const found = movies.get(path);
    if (!found) throw "Could not determine the duration of this file.";
    return found;
  });
  backend.pathExists.mockImplementation(async (path) => files.has(path));
  backend.readTextFile.mockImplementation(async (path) => {
    const text = files.get(path);
    if (text === undefined) throw "No such file or directory (os error 2)";
    return text;
  });
  backend.writeTextFile.mockResolvedValue(null);
  backend.frameAt.mockResolvedValue("AAAA");
  backend.subtitleText.mockResolvedValue({ format: "srt", text: "" });
  backend.showMessage.mockResolvedValue();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(cleanup);

const rows = () => [...document.querySelectorAll(".editlist tbody tr:not(.empty)")];
const rowTimes = () =>
  rows().map((row) => [...row.querySelectorAll<HTMLInputElement>(".c-time input")].map((input) => input.value));
const toast = () => document.querySelector(".toast")?.textContent ?? null;
const key = (k: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(window, { key: k, ...init });

async function started() {
  render(<App backend={backend} />);
  await screen.findByText("Skip scenes. Mute lines. Drop in a title card.");
}

async function opened(path = "/films/Heat.mkv") {
  await started();
  backend.pickFile.mockResolvedValueOnce(path);
  key("o", { ctrlKey: true });
  await waitFor(() => expect(document.querySelector(".file-info b")?.textContent).toBe(path.split("/").pop()));
}

describe("start", () => {
  it("shows Starting… until the settings arrive", async () => {
    const later = deferred<Settings>();
    backend.getSettings.mockReturnValue(later.promise);
    render(<App backend={backend} />);
    expect(document.querySelector(".loading")?.textContent).toBe("Starting…");
    await act(async () => later.resolve(settings));
    expect(document.querySelector(".welcome")).not.toBeNull();
  });

  it.each<[string, () => void, string | null]>([
    ["both found", () => {}, null],
    [
      "tool status failed",
      () => backend.toolStatus.mockRejectedValue("boom"),
      "ffmpeg was not found. MKVToolNix was not found. ",
    ],
    [
      "only mkvmerge missing",
      () => backend.toolStatus.mockResolvedValue({ ...TOOLS, mkvmerge: null }),
      "MKVToolNix was not found. ",
    ],
    ["only ffprobe missing", () => backend.toolStatus.mockResolvedValue({ ...TOOLS, ffprobe: null }), null],
  ])("banner: %s", async (_, arrange, start) => {
    arrange();
    await started();
    await act(async () => {});
    const banner = document.querySelector(".banner")?.textContent ?? null;
    if (start === null) expect(banner).toBeNull();
    else
      expect(banner).toBe(
        `${start}Velkaro needs both to make the edited movie. Tell Velkaro where they are or install them: ffmpeg, MKVToolNix.`,
      );
  });
});

describe("the welcome screen", () => {
  it("opens Help with ? as its text says, and Escape closes it", async () => {
    await started();
    expect(document.querySelector(".welcome")?.textContent).toContain("press ? for help");
    key("?", { shiftKey: true });
    expect(document.querySelector(".modal.help")).not.toBeNull();
    key("Escape");
    expect(document.querySelector(".modal")).toBeNull();
    expect(document.querySelector(".welcome")).not.toBeNull();
  });
});

describe("opening a movie", () => {
  it("shows its description, titles the window, asks its first still and loads the list beside it", async () => {
    files.set("/films/Heat.csv", LIST);
    await opened();

    expect(document.querySelector(".file-info")?.getAttribute("title")).toBe("/films/Heat.mkv");
    expect(document.querySelector(".file-info .dim")?.textContent).toBe(
      " 1920×1080 h264 · 00:10:00 · 123.5 MB · 1 audio · 1 subtitle",
    );
    expect(backend.setWindowTitle).toHaveBeenCalledWith("Heat.mkv — Velkaro");
    expect(rowTimes()).toStrictEqual([
      ["00:00:10.000", "00:00:20.000"],
      ["00:01:00.000", "00:01:05.000"],
    ]);
    expect(toast()).toBe("Loaded 2 saved edits for this movie (1 lines skipped)");
    await waitFor(() =>
      expect(document.querySelector("img.frame")?.getAttribute("src")).toBe("data:image/jpeg;base64,AAAA"),
    );
    expect(backend.frameAt).toHaveBeenCalledWith("/films/Heat.mkv", 0, 1280, true);
  });

  it.each<[string, MediaInfo, number | null, string]>([
    [
      "a default text track beats English",
      movie("/m.mkv", {
        subtitles: [subtitle(2, { language: "eng" }), subtitle(3, { language: "fre", default: true })],
      }),
      3,
      "",
    ],
    [
      "English by prefix, case-sensitive",
      movie("/m.mkv", { subtitles: [subtitle(2, { language: "ENG" }), subtitle(3, { language: "en-US" })] }),
      3,
      "",
    ],
    [
      "image subtitles only",
      movie("/m.mkv", { subtitles: [subtitle(2, { codec: "hdmv_pgs_subtitle", text: false })] }),
      null,
      "",
    ],
  ])("subtitle track: %s", async (_, info, track) => {
    movies.set("/m.mkv", info);
    await opened("/m.mkv");
    if (track === null) expect(backend.subtitleText).not.toHaveBeenCalled();
    else await waitFor(() => expect(backend.subtitleText).toHaveBeenLastCalledWith("/m.mkv", track));
  });

  it("shows the cue due at the playhead over the picture, as text", async () => {
    backend.subtitleText.mockResolvedValue({
      format: "srt",
      text: "1\n00:00:00,000 --> 00:00:05,000\n<b>Hi</b> <img src=x onerror=alert(1)>there\\Nfriend\n",
    });
    await opened();
    await waitFor(() => expect(document.querySelectorAll(".subtitle-overlay div").length).toBe(2));
    expect([...document.querySelectorAll(".subtitle-overlay div")].map((line) => line.textContent)).toStrictEqual([
      "Hi there",
      "friend",
    ]);
    expect(document.querySelector(".subtitle-overlay img")).toBeNull();
    key("c");
    await waitFor(() => expect(document.querySelector(".subtitle-overlay")).toBeNull());
  });

  it("shows the back end's text when the subtitle track cannot be read, and keeps the movie usable", async () => {
    backend.subtitleText.mockRejectedValue("ffmpeg exited with exit status: 1:\nInvalid data found");
    await opened();
    await waitFor(() =>
      expect(toast()).toBe("The subtitles could not be read: ffmpeg exited with exit status: 1:\nInvalid data found"),
    );
    expect(document.querySelector(".subtitle-overlay")).toBeNull();
    key("n");
    expect(rows()).toHaveLength(1);
  });

  it.each<[string, string, string, string | null]>([
    ["a movie in the root folder", "/movie.mkv", "csv", "/movie.csv"],
    ["an empty extension setting", "/films/Heat.mkv", "", "/films/Heat.csv"],
    ["an extension that would name the movie itself", "/films/Heat.mkv", "mkv", null],
  ])("looks for the list beside it: %s", async (_, path, ext, listPath) => {
    settings.csvExtension = ext;
    movies.set(path, movie(path));
    await opened(path);
    expect(backend.pathExists.mock.calls).toStrictEqual(listPath ? [[listPath]] : []);
  });

  it("loads nothing and says nothing for a list beside the movie without edits", async () => {
    files.set("/films/Heat.csv", `${CSV_HEADER}\r\nnonsense\r\n`);
    await opened();
    expect(rows()).toHaveLength(0);
    expect(toast()).toBeNull();
  });

  it("shows the back end's text when the probe fails and keeps the movie that was open", async () => {
    files.set("/films/Heat.csv", LIST);
    await opened();
    backend.pickFile.mockResolvedValueOnce("/films/notes.txt");
    key("o", { ctrlKey: true });
    await waitFor(() =>
      expect(backend.showMessage).toHaveBeenCalledWith(
        "Could not determine the duration of this file.",
        "Could not open the file",
        "error",
      ),
    );
    expect(document.querySelector(".file-info b")?.textContent).toBe("Heat.mkv");
    expect(rows()).toHaveLength(2);
    expect(document.querySelector(".busy")).toBeNull();
  });

  it("keeps only the second movie when a second open overtakes the first", async () => {
    const first = deferred<MediaInfo>();
    files.set("/films/Heat.csv", LIST);
    await started();
    backend.probe.mockReturnValueOnce(first.promise);
    backend.pickFile.mockResolvedValueOnce("/films/Heat.mkv").mockResolvedValueOnce("/films/Up.mp4");
    key("o", { ctrlKey: true });
    await waitFor(() => expect(document.querySelector(".busy")?.textContent).toBe("Reading the movie…"));
    key("o", { ctrlKey: true });
    await waitFor(() => expect(document.querySelector(".file-info b")?.textContent).toBe("Up.mp4"));
    await act(async () => first.resolve(movies.get("/films/Heat.mkv") as MediaInfo));

    expect(document.querySelector(".file-info b")?.textContent).toBe("Up.mp4");
    expect(rows()).toHaveLength(0);
    expect(toast()).toBeNull();
    expect(backend.setWindowTitle.mock.calls).toStrictEqual([["Up.mp4 — Velkaro"]]);
    expect(document.querySelector(".busy")).toBeNull();
  });

  it("ignores keys that change edits while a movie is being read", async () => {
    await opened();
    const later = deferred<MediaInfo>();
    backend.probe.mockReturnValueOnce(later.promise);
    backend.pickFile.mockResolvedValueOnce("/films/Up.mp4");
    key("o", { ctrlKey: true });
    await waitFor(() => expect(document.querySelector(".busy")).not.toBeNull());
    key("n");
    key("i");
    expect(rows()).toHaveLength(0);
    await act(async () => later.resolve(movies.get("/films/Up.mp4") as MediaInfo));
    await waitFor(() => expect(document.querySelector(".file-info b")?.textContent).toBe("Up.mp4"));
    key("n");
    expect(rows()).toHaveLength(1);
  });

  it.each<[string, boolean, string]>([
    ["No keeps the movie and its edits", false, "Heat.mkv"],
    ["Yes opens the other movie", true, "Up.mp4"],
  ])("asks before unsaved edits are dropped: %s", async (_, yes, shown) => {
    await opened();
    key("n");
    backend.askYesNo.mockResolvedValueOnce(yes);
    backend.pickFile.mockResolvedValueOnce("/films/Up.mp4");
    key("o", { ctrlKey: true });
    await waitFor(() => expect(backend.askYesNo).toHaveBeenCalledWith(UNSAVED_QUESTION, "Open a movie"));
    await waitFor(() => expect(document.querySelector(".file-info b")?.textContent).toBe(shown));
    expect(rows()).toHaveLength(yes ? 0 : 1);
  });

  it("does not ask when the edits were saved", async () => {
    await opened();
    key("n");
    backend.pickSavePath.mockResolvedValueOnce("/films/Heat.csv");
    key("s", { ctrlKey: true });
    await waitFor(() => expect(backend.writeTextFile).toHaveBeenCalled());
    backend.pickFile.mockResolvedValueOnce("/films/Heat.mkv");
    key("o", { ctrlKey: true });
    await waitFor(() => expect(backend.probe).toHaveBeenCalledTimes(2));
    expect(backend.askYesNo).not.toHaveBeenCalled();
  });
});

describe("marks and keys", () => {
  it("I and O start and end an edit at the playhead, then move the highlighted one", async () => {
    await opened();
    key("ArrowRight", { ctrlKey: true });
    key("ArrowRight", { ctrlKey: true });
    key("i");
    expect(toast()).toBe("New edit started here. Move to where it should end and press O (or click End here).");
    expect(rowTimes()).toStrictEqual([["00:00:20.000", "00:00:30.000"]]);
    key("ArrowRight", { ctrlKey: true });
    key("ArrowRight", { shiftKey: true });
    key("o");
    expect(rowTimes()).toStrictEqual([["00:00:20.000", "00:00:31.000"]]);
    expect(toast()).toBe("End moved to 00:00:31.000");
    key("Escape");
    key("Home");
    key("o");
    expect(rowTimes()).toStrictEqual([
      ["00:00:00.000", "00:00:01.000"],
      ["00:00:20.000", "00:00:31.000"],
    ]);
    expect(document.querySelector("tr.selected .c-num")?.textContent).toBe("1");
  });

  it("keys change the highlighted edit and leave typing in cells and dialogs alone", async () => {
    await opened();
    key("n");
    key("2");
    expect(document.querySelector<HTMLSelectElement>(".kind-select")?.value).toBe("replace");
    const text = document.querySelector("textarea") as HTMLTextAreaElement;
    for (const k of ["i", "o", "n", "1", "4", " ", "Delete", "?"]) fireEvent.keyDown(text, { key: k });
    fireEvent.keyDown(text, { key: "s", ctrlKey: true });
    expect(rows()).toHaveLength(1);
    expect(document.querySelector<HTMLSelectElement>(".kind-select")?.value).toBe("replace");
    expect(document.querySelector(".modal")).toBeNull();
    expect(backend.pickSavePath).not.toHaveBeenCalled();

    key("?");
    expect(document.querySelector(".modal.help")).not.toBeNull();
    key("n");
    key("Delete");
    key("o", { ctrlKey: true });
    expect(rows()).toHaveLength(1);
    expect(backend.pickFile).toHaveBeenCalledTimes(1);
    key("Escape");
    expect(document.querySelector(".modal")).toBeNull();
    key("Delete");
    expect(rows()).toHaveLength(0);
  });

  it.each<[string, string]>([
    // Escape gives the text of the playhead back and must not reach the page's map after the box let go.
    ["Escape", "00:00:00.000"],
    ["Enter", "00:01:00.000"],
  ])("%s in the time box keeps the highlighted edit", async (k, shown) => {
    await opened();
    key("n");
    key("n");
    key("ArrowUp");
    expect(document.querySelector("tr.selected .c-num")?.textContent).toBe("1");
    const box = document.querySelector(".time-input") as HTMLInputElement;
    box.focus();
    fireEvent.input(box, { target: { value: "1:00" } });
    fireEvent.keyDown(box, { key: k });
    expect(document.activeElement).not.toBe(box);
    expect(box.value).toBe(shown);
    expect(document.querySelector("tr.selected .c-num")?.textContent).toBe("1");
    // Start here still moves the highlighted edit instead of starting a new one.
    key("i");
    expect(rows()).toHaveLength(2);
    expect(toast()).toBe(`Start moved to ${shown}`);
    expect(rowTimes().map(([from]) => from)).toContain(shown);
  });

  it("the render dialog does not close on Escape", async () => {
    await opened();
    key("Enter", { ctrlKey: true });
    key("Escape");
    expect(document.querySelector(".modal.render")).not.toBeNull();
  });

  it("asks the still of the last frame at the end of the movie", async () => {
    await opened();
    key("End");
    await waitFor(() => expect(backend.frameAt).toHaveBeenLastCalledWith("/films/Heat.mkv", 600 - 1 / 25, 1280, true));
    expect(document.querySelector(".screen-time")?.textContent).toBe("00:10:00.000");
  });

  it("shows the estimate of the edited length", async () => {
    files.set("/films/Heat.csv", LIST);
    await opened();
    expect(document.querySelector(".edits-head b")?.textContent).toBe("00:09:50");
  });
});

describe("saving and loading edit lists", () => {
  it.each<[string, string, string]>([
    ["beside the movie", "/films/Heat.csv", "Saved 1 edit. They load again automatically when you open this movie."],
    ["elsewhere", "/tmp/backup.csv", "Saved 1 edit."],
  ])("saves %s", async (_, path, message) => {
    await opened();
    key("n");
    backend.pickSavePath.mockResolvedValueOnce(path);
    key("s", { ctrlKey: true });
    await waitFor(() => expect(toast()).toBe(message));
    expect(backend.pickSavePath).toHaveBeenCalledWith({
      defaultPath: "/films/Heat.csv",
      filters: [{ name: "Edit list", extensions: ["csv"] }],
    });
    const [written, text] = backend.writeTextFile.mock.calls[0] as [string, string];
    expect(written).toBe(path);
    expect(text.startsWith(`${CSV_HEADER}\r\n00:00:00.000,00:00:10.000,remove,-,-,yes\r\n`)).toBe(true);
  });

  it("the open dialogs offer the filters of a movie and of an edit list", async () => {
    settings = { ...defaultSettings(), csvExtension: "tsv" };
    await opened();
    // The movie filter: what phones, cameras and encoders write, as bare lower-case extensions, then all files.
    const [{ filters }] = backend.pickFile.mock.calls.at(-1) as [{ filters: { name: string; extensions: string[] }[] }];
    expect(filters.map((filter) => filter.name)).toStrictEqual(["Video", "All files"]);
    const video = filters[0]!;
    const all = filters[1]!;
    expect(video.extensions).toEqual(expect.arrayContaining(["mkv", "mp4", "mov", "m4v", "webm", "ts", "avi"]));
    for (const extension of video.extensions) expect(extension).toMatch(/^[a-z0-9]+$/);
    expect(new Set(video.extensions).size).toBe(video.extensions.length);
    expect(all.extensions).toStrictEqual(["*"]);
    backend.pickFile.mockResolvedValueOnce(null);
    key("l", { ctrlKey: true });
    await waitFor(() =>
      expect(backend.pickFile).toHaveBeenLastCalledWith({
        defaultPath: "/films",
        filters: [
          { name: "Edit list", extensions: ["tsv", "csv", "txt"] },
          { name: "All files", extensions: ["*"] },
        ],
      }),
    );
    backend.pickSavePath.mockResolvedValueOnce(null);
    key("s", { ctrlKey: true });
    await waitFor(() =>
      expect(backend.pickSavePath).toHaveBeenLastCalledWith({
        defaultPath: "/films/Heat.tsv",
        filters: [{ name: "Edit list", extensions: ["tsv"] }],
      }),
    );
  });

  it("refuses to write the list over the movie", async () => {
    await opened();
    backend.pickSavePath.mockResolvedValueOnce("/films/Heat.mkv");
    key("s", { ctrlKey: true });
    await waitFor(() =>
      expect(backend.showMessage).toHaveBeenCalledWith(OVER_MOVIE_MESSAGE, "Save edit list", "error"),
    );
    expect(backend.writeTextFile).not.toHaveBeenCalled();
  });

  it("shows the back end's text when writing fails", async () => {
    await opened();
    backend.pickSavePath.mockResolvedValueOnce("/ro/Heat.csv");
    backend.writeTextFile.mockRejectedValueOnce("Permission denied (os error 13)");
    key("s", { ctrlKey: true });
    await waitFor(() =>
      expect(backend.showMessage).toHaveBeenCalledWith(
        "Permission denied (os error 13)",
        "Could not save the edit list",
        "error",
      ),
    );
    expect(toast()).toBeNull();
  });

  it.each<[string, string, boolean | null, number, string]>([
    ["into an empty list, without a question", LIST, null, 2, "Loaded 2 edits, 1 lines skipped"],
    ["replacing the list (Yes)", LIST, true, 2, "Loaded 2 edits, 1 lines skipped"],
    ["adding to the list (No)", LIST, false, 3, "Loaded 2 edits, 1 lines skipped"],
    ["a header alone replaces with nothing", `${CSV_HEADER}\r\n`, true, 0, "Loaded 0 edits"],
  ])("loads %s", async (_, text, answer, count, message) => {
    await opened();
    if (answer !== null) key("n");
    files.set("/films/list.csv", text);
    backend.pickFile.mockResolvedValueOnce("/films/list.csv");
    if (answer !== null) backend.askYesNo.mockResolvedValueOnce(answer);
    key("l", { ctrlKey: true });
    await waitFor(() => expect(toast()).toBe(message));
    expect(rows()).toHaveLength(count);
    expect(document.querySelector("tr.selected")).toBeNull();
    if (answer === null) expect(backend.askYesNo).not.toHaveBeenCalled();
    else
      expect(backend.askYesNo).toHaveBeenCalledWith(
        `Replace the current 1 edits with the ${text === LIST ? 2 : 0} loaded ones? Choose No to add them instead.`,
        "Load edit list",
      );
  });

  it.each<[string, string | null, string, string]>([
    [
      "nothing readable",
      "garbage\r\n1,2\r\n",
      "Nothing could be loaded",
      "Line 1: could not read start/end/action.\nLine 2: could not read start/end/action.",
    ],
    ["an empty file", "", "Nothing could be loaded", "The file is empty."],
    ["an unreadable file", null, "Could not load the edit list", "stream did not contain valid UTF-8"],
  ])("changes nothing for %s", async (_, text, title, message) => {
    files.set("/films/Heat.csv", LIST);
    await opened();
    if (text !== null) files.set("/films/list.csv", text);
    else backend.readTextFile.mockRejectedValueOnce("stream did not contain valid UTF-8");
    backend.pickFile.mockResolvedValueOnce("/films/list.csv");
    key("l", { ctrlKey: true });
    await waitFor(() => expect(backend.showMessage).toHaveBeenCalledWith(message, title, "error"));
    expect(rows()).toHaveLength(2);
  });
});

describe("a dialog service that fails", () => {
  const broken = "the portal is gone";
  it.each<[string, () => void, () => void, string]>([
    [
      "the open dialog",
      () => backend.pickFile.mockRejectedValueOnce(broken),
      () => key("o", { ctrlKey: true }),
      `The dialog could not be shown: ${broken}`,
    ],
    [
      "the save dialog",
      () => backend.pickSavePath.mockRejectedValueOnce(broken),
      () => key("s", { ctrlKey: true }),
      `The dialog could not be shown: ${broken}`,
    ],
    [
      "the load dialog",
      () => backend.pickFile.mockRejectedValueOnce(broken),
      () => key("l", { ctrlKey: true }),
      `The dialog could not be shown: ${broken}`,
    ],
    [
      "the question before loading",
      () => {
        files.set("/films/list.csv", LIST);
        backend.pickFile.mockResolvedValueOnce("/films/list.csv");
        backend.askYesNo.mockRejectedValueOnce(broken);
      },
      () => key("l", { ctrlKey: true }),
      `The dialog could not be shown: ${broken}`,
    ],
    [
      "the question before opening over unsaved edits",
      () => {
        backend.pickFile.mockResolvedValueOnce("/films/Up.mp4");
        backend.askYesNo.mockRejectedValueOnce(broken);
      },
      () => key("o", { ctrlKey: true }),
      `The dialog could not be shown: ${broken}`,
    ],
    [
      "the message box of a failed write",
      () => {
        backend.pickSavePath.mockResolvedValueOnce("/ro/Heat.csv");
        backend.writeTextFile.mockRejectedValueOnce("Permission denied (os error 13)");
        backend.showMessage.mockRejectedValueOnce(broken);
      },
      () => key("s", { ctrlKey: true }),
      "Could not save the edit list: Permission denied (os error 13)",
    ],
  ])("%s: the user is told in a toast and nothing changes", async (_, arrange, act, told) => {
    await opened();
    key("n");
    arrange();
    act();
    await waitFor(() => expect(toast()).toBe(told));
    expect(rows()).toHaveLength(1);
    expect(document.querySelector(".file-info b")?.textContent).toBe("Heat.mkv");
    expect(backend.writeTextFile).not.toHaveBeenCalledWith("/films/Heat.csv", expect.anything());
  });
});

describe("toasts", () => {
  it("keep a newer text for its own four seconds", async () => {
    await opened();
    vi.useFakeTimers();
    try {
      key("n");
      await act(async () => {
        vi.advanceTimersByTime(3000);
      });
      key("i");
      await act(async () => {
        vi.advanceTimersByTime(1500);
      });
      expect(toast()).toBe("Start moved to 00:00:00.000");
      await act(async () => {
        vi.advanceTimersByTime(2600);
      });
      expect(toast()).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("audio", () => {
  it.each<[string, MediaInfo["audio"], string, string[]]>([
    ["no default takes the first", [audio(3), audio(5)], "3", ["🔊 eng (aac 2ch) #1", "🔊 eng (aac 2ch) #2"]],
    [
      "the default wins over the first",
      [audio(3), audio(5, { default: true })],
      "5",
      ["🔊 eng (aac 2ch) #1", "🔊 eng (aac 2ch) #2"],
    ],
    ["no audio at all", [], "", ["No audio"]],
  ])("%s", async (_, streams, chosen, labels) => {
    movies.set("/m.mkv", movie("/m.mkv", { audio: streams }));
    await opened("/m.mkv");
    expect(document.querySelector(".file-info .dim")?.textContent).toContain(`${streams.length} audio`);
    const select = document.querySelector<HTMLSelectElement>(".track-select")!;
    expect(select.title).toBe("Audio track for the preview");
    expect(select.value).toBe(chosen);
    expect([...select.options].map((o) => o.textContent)).toStrictEqual(labels);
  });
});

describe("the settings dialog", () => {
  const saveWith = async (outcome: "ok" | "fails") => {
    await started();
    if (outcome === "ok") backend.saveSettings.mockResolvedValueOnce(null);
    else backend.saveSettings.mockRejectedValueOnce("No space left on device (os error 28)");
    fireEvent.click(screen.getByText("Settings"));
    fireEvent.input(screen.getByPlaceholderText("(edited)"), { target: { value: " (cut)" } });
    fireEvent.click(screen.getByText("Save"));
  };

  it("tells the user in a toast when the message of a failed save cannot be shown", async () => {
    backend.showMessage.mockRejectedValueOnce("the portal is gone");
    await saveWith("fails");
    await waitFor(() => expect(toast()).toBe("Could not save the settings: No space left on device (os error 28)"));
    expect(document.querySelector(".modal.settings")).not.toBeNull();
  });

  it("saves, closes and asks the tool status again", async () => {
    await saveWith("ok");
    await waitFor(() => expect(document.querySelector(".modal")).toBeNull());
    expect(backend.saveSettings.mock.calls[0]?.[0].outputSuffix).toBe(" (cut)");
    expect(backend.toolStatus).toHaveBeenCalledTimes(2);
    fireEvent.click(screen.getByText("Settings"));
    expect((screen.getByPlaceholderText("(edited)") as HTMLInputElement).value).toBe(" (cut)");
  });

  it("stays open with the back end's text when saving fails", async () => {
    await saveWith("fails");
    await waitFor(() =>
      expect(backend.showMessage).toHaveBeenCalledWith(
        "No space left on device (os error 28)",
        "Could not save the settings",
        "error",
      ),
    );
    expect(document.querySelector(".modal.settings")).not.toBeNull();
    expect(backend.toolStatus).toHaveBeenCalledTimes(1);
  });
});
