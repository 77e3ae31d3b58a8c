import { describe, expect, it } from "vitest";
import { movie, subtitle, edit } from "../testing/media";
import { defaultSettings, type AppliedEdit, type Edit, type RenderResult, type ToolStatus } from "../types";
import {
  appliedCells,
  buildRenderRequest,
  canRender,
  containerOfPath,
  planRender,
  proposeContainer,
  proposeOutput,
  renderWarnings,
  resultLine,
  summaryLines,
  withContainer,
  type Container,
} from "./renderPlan";

const TOOLS: ToolStatus = {
  ffmpeg: "/usr/bin/ffmpeg",
  ffprobe: "/usr/bin/ffprobe",
  mkvmerge: "/usr/bin/mkvmerge",
  ffmpegVersion: "7.1",
  mkvmergeVersion: "88.0",
};

const NO_MKVMERGE =
  "MKVToolNix was not found. It does the cutting and joining. Install it or set its location in Settings.";
const NO_FFMPEG = "ffmpeg was not found. Install it or set its location in Settings.";
const KEYFRAMES =
  "Cuts land on the nearest clean cut point in the video (a keyframe), usually within a second of the time you chose. You will see the exact times when it's done.";
const MP4_NOTE = "MP4 keeps text subtitles and chapters. Pick MKV to keep every kind of subtitle.";
const OVER_MOVIE = "The edited movie would be written over the movie itself. Choose another name.";

describe("the proposed container and output", () => {
  it.each([
    // movie, outputSuffix, container, output
    ["/films/Heat.mov", " (edited)", "mp4", "/films/Heat (edited).mp4"],
    ["/films/Heat.MOV", " (edited)", "mp4", "/films/Heat (edited).mp4"],
    ["/films/Heat.m4v", " (edited)", "mp4", "/films/Heat (edited).mp4"],
    ["/films/Heat.mp4", " (edited)", "mp4", "/films/Heat (edited).mp4"],
    ["/films/clip.ts", " (edited)", "mkv", "/films/clip (edited).mkv"],
    ["/films/Heat.mkv", " (edited)", "mkv", "/films/Heat (edited).mkv"],
    ["/films/Heat.mov", " - cut", "mp4", "/films/Heat - cut.mp4"],
    ["movie.avi", " (edited)", "mkv", "movie (edited).mkv"],
    ["C:\\Movies\\Film.mkv", " (edited)", "mkv", "C:\\Movies\\Film (edited).mkv"],
    // An empty suffix with the movie's own extension would name the movie itself.
    ["/films/Heat.mkv", "", "mkv", "/films/Heat (edited).mkv"],
    ["/films/Heat.mp4", "", "mp4", "/films/Heat (edited).mp4"],
    ["/films/Heat (edited).mkv", "", "mkv", "/films/Heat (edited) (edited).mkv"],
    // Same name, other extension: another file, so the suffix stands.
    ["/films/Heat.mov", "", "mp4", "/films/Heat.mp4"],
  ])("%s with %j", (path, suffix, container, output) => {
    expect(proposeContainer(path)).toBe(container);
    expect(proposeOutput(path, suffix, container as Container)).toBe(output);
  });
});

describe("container and file name", () => {
  it.each([
    ["/films/Heat (edited).mp4", "mkv", "/films/Heat (edited).mkv"],
    ["/films/Heat (edited).mkv", "mp4", "/films/Heat (edited).mp4"],
    ["/films/Heat (edited).MKV", "mp4", "/films/Heat (edited).mp4"],
    ["/films/Heat (edited).mp4", "mp4", "/films/Heat (edited).mp4"],
    ["/tmp/out.avi", "mp4", "/tmp/out.avi.mp4"],
    ["/tmp/out.avi", "mkv", "/tmp/out.avi.mkv"],
    ["/tmp/out.mkv.mkv", "mp4", "/tmp/out.mkv.mp4"],
    ["/tmp/out", "mkv", "/tmp/out.mkv"],
  ])("choosing for %s: %s", (output, container, changed) => {
    expect(withContainer(output, container as Container)).toBe(changed);
  });

  it.each([
    ["/out/x.mkv", "mkv"],
    ["/out/x.MKV", "mkv"],
    ["/out/x.Mp4", "mp4"],
    ["/out/x.mp4", "mp4"],
    ["/out/x.mp", null],
    ["/out/x.avi", null],
    ["/out/x.mp4.avi", null],
    ["/out/xmp4", null],
    ["", null],
  ])("the name %j asks for %j", (path, container) => {
    expect(containerOfPath(path)).toBe(container);
  });
});

describe("the summary", () => {
  const media = movie("/films/Heat.mkv", { duration: 600 });

  it.each([
    {
      name: "kinds in order of first appearance",
      edits: [
        edit("a", { kind: "mute", start: 5, end: 8 }),
        edit("b", { kind: "remove", start: 10, end: 30 }),
        edit("c", { kind: "mute", start: 40, end: 50 }),
      ],
      lines: {
        count: 3,
        countText: " edits will be applied",
        kinds: "(2 × mute the sound, 1 × cut it out)",
        from: "00:10:00",
        to: "00:09:40",
        cut: " (00:00:20 cut)",
        encoded: null,
      },
    },
    {
      name: "one edit",
      edits: [edit("a", { kind: "mute", start: 5, end: 8 }), edit("b", { enabled: false })],
      lines: {
        count: 1,
        countText: " edit will be applied",
        kinds: "(1 × mute the sound)",
        from: "00:10:00",
        to: "00:10:00",
        cut: "",
        encoded: null,
      },
    },
    {
      name: "no enabled edit",
      edits: [edit("a", { enabled: false })],
      lines: {
        count: 0,
        countText: " edits will be applied",
        kinds: "",
        from: "00:10:00",
        to: "00:10:00",
        cut: "",
        encoded: null,
      },
    },
    {
      // Fixed cards count their duration, matched cards and cards over the picture their range.
      name: "cards",
      edits: [
        edit("a", { kind: "replace", start: 0, end: 60, text: "A", durationMode: "fixed", duration: 7.4 }),
        edit("b", { kind: "replace", start: 100, end: 104, text: "B", durationMode: "match", duration: 99 }),
        edit("c", { kind: "textOverVideo", start: 200, end: 205.5, text: "C", duration: 99 }),
        edit("d", { kind: "textOverVideo", start: 300, end: 400, text: "D", enabled: false }),
      ],
      lines: {
        count: 3,
        countText: " edits will be applied",
        kinds: "(2 × cut it out, show a card, 1 × show a card, keep the sound)",
        from: "00:10:00",
        to: "00:09:07",
        cut: " (00:01:04 cut)",
        encoded: "17 seconds",
      },
    },
  ])("$name", ({ edits, lines }) => {
    expect(summaryLines(media, edits, planRender(media, edits))).toStrictEqual(lines);
  });
});

describe("the warnings, in their order", () => {
  const pictures = movie("/films/Heat.mkv", {
    subtitles: [
      subtitle(2),
      subtitle(3, { codec: "hdmv_pgs_subtitle", text: false }),
      subtitle(4, { codec: "dvd_subtitle", text: false }),
    ],
  });
  const onePicture = movie("/films/Heat.mkv", {
    subtitles: [subtitle(3, { codec: "hdmv_pgs_subtitle", text: false })],
  });

  it.each([
    {
      name: "everything at once",
      media: pictures,
      edits: [edit("a", { kind: "replace", text: "" }), edit("b", { kind: "textOverVideo", text: " \n\t" })],
      tools: null,
      container: "mp4",
      overMovie: true,
      expected: [
        ["err", NO_MKVMERGE],
        ["err", NO_FFMPEG],
        ["err", '2 cards have no text yet. Type something in the "Card says" column.'],
        ["err", OVER_MOVIE],
        [
          null,
          "2 picture-based subtitle tracks (hdmv_pgs_subtitle, dvd_subtitle) will be left out because the running time changes. Text subtitles are kept and retimed.",
        ],
        ["info", KEYFRAMES],
        ["info", MP4_NOTE],
      ],
    },
    {
      name: "one card without text, one picture track",
      media: onePicture,
      edits: [edit("a", { kind: "replace", text: "" }), edit("b", { kind: "textOverVideo", text: "Hi" })],
      tools: TOOLS,
      container: "mkv",
      overMovie: false,
      expected: [
        ["err", '1 card has no text yet. Type something in the "Card says" column.'],
        [
          null,
          "1 picture-based subtitle track (hdmv_pgs_subtitle) will be left out because the running time changes. Text subtitles are kept and retimed.",
        ],
        ["info", KEYFRAMES],
      ],
    },
    {
      name: "only mute edits: no cut advice, no picture track warning",
      media: pictures,
      edits: [edit("a", { kind: "mute" }), edit("b", { kind: "remove", enabled: false })],
      tools: TOOLS,
      container: "mkv",
      overMovie: false,
      expected: [],
    },
    {
      name: "a card over the picture is no cut; a disabled blank card does not count",
      media: pictures,
      edits: [edit("a", { kind: "textOverVideo", text: "Hi" }), edit("b", { kind: "replace", enabled: false })],
      tools: { ...TOOLS, ffmpeg: null },
      container: "mp4",
      overMovie: false,
      expected: [
        ["err", NO_FFMPEG],
        ["info", MP4_NOTE],
      ],
    },
    {
      name: "mkvmerge missing, texts of remove and mute edits ignored",
      media: onePicture,
      edits: [edit("a", { kind: "remove", text: "" }), edit("b", { kind: "mute", text: "" })],
      tools: { ...TOOLS, mkvmerge: "" },
      container: "mkv",
      overMovie: false,
      expected: [
        ["err", NO_MKVMERGE],
        [
          null,
          "1 picture-based subtitle track (hdmv_pgs_subtitle) will be left out because the running time changes. Text subtitles are kept and retimed.",
        ],
        ["info", KEYFRAMES],
      ],
    },
  ])("$name", ({ media, edits, tools, container, overMovie, expected }) => {
    const plan = planRender(media, edits);
    const warnings = renderWarnings({ plan, tools, container: container as Container, overMovie });
    expect(warnings.map((warning) => [warning.level, warning.text])).toStrictEqual(expected);
  });
});

describe("whether the render can start", () => {
  const media = movie("/films/Heat.mkv");
  const ready = [edit("a"), edit("b", { kind: "replace", text: "Later" })];

  it.each([
    { name: "all there", edits: ready, tools: TOOLS, overMovie: false, working: false, can: true },
    { name: "no tool status yet", edits: ready, tools: null, overMovie: false, working: false, can: false },
    {
      name: "no mkvmerge",
      edits: ready,
      tools: { ...TOOLS, mkvmerge: null },
      overMovie: false,
      working: false,
      can: false,
    },
    {
      name: "no ffmpeg",
      edits: ready,
      tools: { ...TOOLS, ffmpeg: null },
      overMovie: false,
      working: false,
      can: false,
    },
    {
      name: "no enabled edit",
      edits: [edit("a", { enabled: false })],
      tools: TOOLS,
      overMovie: false,
      working: false,
      can: false,
    },
    {
      name: "a card without text",
      edits: [edit("a", { kind: "textOverVideo", text: "  " })],
      tools: TOOLS,
      overMovie: false,
      working: false,
      can: false,
    },
    { name: "output is the movie", edits: ready, tools: TOOLS, overMovie: true, working: false, can: false },
    { name: "a render runs", edits: ready, tools: TOOLS, overMovie: false, working: true, can: false },
  ])("$name", ({ edits, tools, overMovie, working, can }) => {
    expect(canRender({ plan: planRender(media, edits), tools, overMovie, working })).toBe(can);
  });
});

describe("the request", () => {
  it("sends the enabled edits in list order with exactly their keys", () => {
    const media = movie("/films/Heat.mkv");
    const settings = defaultSettings();
    const extra = { ...edit("b", { kind: "replace", text: "Later", durationMode: "match" }), selected: true } as Edit;
    const edits = [edit("a", { start: 1, end: 2 }), edit("off", { enabled: false }), extra];
    const request = buildRenderRequest(media, planRender(media, edits).enabled, " /tmp/odd name.MP4 ", "mp4", settings);
    expect(request).toStrictEqual({
      path: "/films/Heat.mkv",
      edits: [
        { id: "a", kind: "remove", start: 1, end: 2, text: "", durationMode: "fixed", duration: 10, enabled: true },
        {
          id: "b",
          kind: "replace",
          start: 10,
          end: 30,
          text: "Later",
          durationMode: "match",
          duration: 10,
          enabled: true,
        },
      ],
      output: " /tmp/odd name.MP4 ",
      container: "mp4",
      style: settings.card,
      keepTemp: false,
    });
    expect(request.style).toBe(settings.card);
  });
});

describe("the result", () => {
  const result = (secondsEncoded: number, duration = 481.6): RenderResult => ({
    output: "/films/Heat (edited).mkv",
    duration,
    originalDuration: 600,
    warnings: [],
    applied: [],
    secondsEncoded,
  });

  it.each([
    [12.6, 482, "Done. The edited movie is 00:08:02 long and only 13 seconds of it were encoded."],
    [0.4, 481.4, "Done. The edited movie is 00:08:01 long and only 0 seconds of it were encoded."],
    [0, 3600, "Done. The edited movie is 01:00:00 long and nothing was re-encoded."],
  ])("%s seconds encoded, %s long", (seconds, duration, line) => {
    expect(resultLine(result(seconds, duration))).toBe(line);
  });

  const applied = (changes: Partial<AppliedEdit>): AppliedEdit => ({
    id: "a",
    kind: "remove",
    requestedStart: 10.4,
    requestedEnd: 30.6,
    actualStart: 9.876,
    actualEnd: 31.5,
    cardSeconds: null,
    ...changes,
  });

  it.each([
    [applied({}), ["Cut it out", "00:00:10 – 00:00:30", "00:00:09.876 – 00:00:31.500", "—"]],
    [
      applied({ kind: "replace", cardSeconds: 7.5 }),
      ["Cut it out, show a card", "00:00:10 – 00:00:30", "00:00:09.876 – 00:00:31.500", "7.5 s"],
    ],
    [
      applied({
        kind: "textOverVideo",
        requestedStart: 3600,
        requestedEnd: 3610,
        actualStart: 3600,
        actualEnd: 3610,
        cardSeconds: 10,
      }),
      ["Show a card, keep the sound", "01:00:00 – 01:00:10", "01:00:00.000 – 01:00:10.000", "10.0 s"],
    ],
    [
      applied({ kind: "mute", cardSeconds: 0 }),
      ["Mute the sound", "00:00:10 – 00:00:30", "00:00:09.876 – 00:00:31.500", "0.0 s"],
    ],
  ])("applied row %#", (entry, cells) => {
    expect(appliedCells(entry)).toStrictEqual(cells);
  });
});
