import { describe, expect, it } from "vitest";
import { type Cue, cleanCueText, cueTextAt, parseAss, parseSrt } from "./cues";

describe("cleanCueText", () => {
  it.each([
    ["<i>Hello</i> there", "Hello there"],
    ['<font color="#fff">Hi</font>', "Hi"],
    ["{\\an8}Top line", "Top line"],
    ["{\\i1}a{\\i0}b", "ab"],
    ["One\\NTwo", "One\nTwo"],
    ["One\\nTwo", "One\nTwo"],
    ["Hard\\hblank", "Hard blank"],
    ["{never closed", "{never closed"],
    ["a < b", "a < b"],
    ["<>", "<>"],
    ["  {\\pos(1,2)}  spaced \\N ", "spaced"],
    ["{\\b1}", ""],
  ])("%j becomes %j", (text, expected) => {
    expect(cleanCueText(text)).toBe(expected);
  });
});

describe("parseSrt", () => {
  it("reads numbered blocks with CRLF line ends, markup and several lines", () => {
    const text =
      "1\r\n00:00:01,000 --> 00:00:02,500\r\n<i>Hello</i>\r\nworld\r\n\r\n" +
      "2\r\n00:00:03,000 --> 00:00:04,000\r\n{\\an8}Up here\r\n\r\n\r\n";
    expect(parseSrt(text)).toStrictEqual([
      { start: 1, end: 2.5, text: "Hello\nworld" },
      { start: 3, end: 4, text: "Up here" },
    ]);
  });

  it("reads WebVTT: header and notes skipped, short times, settings after the end ignored", () => {
    const text =
      "WEBVTT\n\nNOTE made by hand\n\n" +
      "00:01.000 --> 00:02.000 align:start position:10%\nFirst\n\n" +
      "intro\n01:00:00.000 -->01:00:01.000\nSecond\n";
    expect(parseSrt(text)).toStrictEqual([
      { start: 1, end: 2, text: "First" },
      { start: 3600, end: 3601, text: "Second" },
    ]);
  });

  it.each([
    ["a bad start", "1\nsoon --> 00:00:02,000\nGone\n\n2\n00:00:03,000 --> 00:00:04,000\nKept\n"],
    ["a bad end", "1\n00:00:01,000 --> later\nGone\n\n2\n00:00:03,000 --> 00:00:04,000\nKept\n"],
    ["no end", "1\n00:00:01,000 -->\nGone\n\n2\n00:00:03,000 --> 00:00:04,000\nKept\n"],
    ["no timing line", "1\nGone\n\n2\n00:00:03,000 --> 00:00:04,000\nKept\n"],
  ])("drops a block with %s", (_, text) => {
    expect(parseSrt(text)).toStrictEqual([{ start: 3, end: 4, text: "Kept" }]);
  });

  it("keeps the order of the text and cues with no text", () => {
    expect(parseSrt("00:00:05,000 --> 00:00:06,000\nLate\n\n00:00:01,000 --> 00:00:02,000\n")).toStrictEqual([
      { start: 5, end: 6, text: "Late" },
      { start: 1, end: 2, text: "" },
    ]);
  });

  it.each([[""], ["\n\n\n"], ["WEBVTT\n"]])("reads %j as no cues", (text) => {
    expect(parseSrt(text)).toStrictEqual([]);
  });
});

describe("parseAss", () => {
  const ass = (dialogues: string[]) =>
    [
      "[Script Info]",
      "Title: x",
      "",
      "[Events]",
      "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text",
      ...dialogues,
    ].join("\r\n");

  it("reads Dialogue lines, keeps commas in the text and orders by start", () => {
    const text = ass([
      "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,Later, much later",
      "Comment: 0,0:00:00.00,0:00:09.00,Default,,0,0,0,,not shown",
      "Dialogue: 0,0:00:01.50,0:00:03.00,Default,,0,0,0,,{\\an8}Top\\Nsecond",
      "Dialogue: 0,0:00:01.50,0:00:02.00,Default,,0,0,0,,Same start",
      " Dialogue: 0,0:00:00.00,0:00:09.00,Default,,0,0,0,,indented: no dialogue",
      "dialogue: 0,0:00:00.00,0:00:09.00,Default,,0,0,0,,lower case: no dialogue",
    ]);
    expect(parseAss(text)).toStrictEqual([
      { start: 1.5, end: 3, text: "Top\nsecond" },
      { start: 1.5, end: 2, text: "Same start" },
      { start: 5, end: 6, text: "Later, much later" },
    ]);
  });

  it.each([
    ["fewer than ten fields", "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,Nine"],
    ["a bad start", "Dialogue: 0,soon,0:00:02.00,Default,,0,0,0,,Text"],
    ["a bad end", "Dialogue: 0,0:00:01.00,,Default,,0,0,0,,Text"],
  ])("drops a line with %s", (_, line) => {
    expect(parseAss(ass([line, "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,Kept"]))).toStrictEqual([
      { start: 3, end: 4, text: "Kept" },
    ]);
  });

  it("reads an empty text as no cues", () => {
    expect(parseAss("")).toStrictEqual([]);
  });
});

describe("cueTextAt", () => {
  const cues: Cue[] = [
    { start: 1, end: 3, text: "First" },
    { start: 2, end: 4, text: "Second\nline" },
    { start: 2.5, end: 3.5, text: "" },
    { start: 10, end: 12, text: "Alone" },
    { start: 20, end: 21, text: "" },
  ];

  it.each([
    [0.999, ""],
    [1, "First"],
    [2, "First\nSecond\nline"],
    [2.5, "First\nSecond\nline\n"],
    [3, "Second\nline\n"],
    [3.5, "Second\nline"],
    [4, ""],
    [11, "Alone"],
    [20.5, ""],
  ])("at %s shows %j", (t, expected) => {
    expect(cueTextAt(cues, t)).toBe(expected);
  });

  it("stops at the first cue that starts later", () => {
    // A later cue out of order is not reached: the list is expected sorted.
    expect(
      cueTextAt(
        [
          { start: 5, end: 6, text: "late" },
          { start: 1, end: 9, text: "early" },
        ],
        5.5,
      ),
    ).toBe("late\nearly");
    expect(
      cueTextAt(
        [
          { start: 5, end: 6, text: "late" },
          { start: 1, end: 9, text: "early" },
        ],
        2,
      ),
    ).toBe("");
  });

  it("shows nothing without cues", () => {
    expect(cueTextAt([], 1)).toBe("");
  });
});
