import { describe, expect, it } from "vitest";
import { audio as fixtureAudio, movie as fixtureMovie, subtitle, video as fixtureVideo } from "../testing/media";
import type { AudioStream, Edit, MediaInfo, SubtitleStream } from "../types";
import {
  estimateEditedDuration,
  formatSize,
  fpsOf,
  mediaDetails,
  pickAudioIndex,
  pickSubTrack,
  subTracks,
} from "./media";

const video = fixtureVideo({ width: 1280, height: 720, fpsNum: 24 });

function movie(changes: Partial<MediaInfo> = {}): MediaInfo {
  return fixtureMovie("/m/Film.mkv", {
    duration: 596.47,
    size: 412_300_000,
    video,
    audio: [],
    subtitles: [],
    ...changes,
  });
}

function audio(index: number, changes: Partial<AudioStream> = {}): AudioStream {
  return fixtureAudio(index, { language: null, ...changes });
}

function sub(index: number, changes: Partial<SubtitleStream> = {}): SubtitleStream {
  return subtitle(index, { language: null, ...changes });
}

function edit(changes: Partial<Edit>): Edit {
  return {
    id: "e",
    kind: "remove",
    start: 10,
    end: 30,
    text: "",
    durationMode: "fixed",
    duration: 5,
    enabled: true,
    ...changes,
  };
}

describe("fpsOf", () => {
  it.each([
    ["24/1", { fpsNum: 24, fpsDen: 1 }, 24],
    ["NTSC", { fpsNum: 30000, fpsDen: 1001 }, 30000 / 1001],
    ["unreduced", { fpsNum: 60, fpsDen: 2 }, 30],
    ["a zero denominator", { fpsNum: 25, fpsDen: 0 }, 24],
  ])("%s", (_, rate, expected) => {
    expect(fpsOf(movie({ video: { ...video, ...rate } }))).toBe(expected);
  });

  it("is 24 without a video stream", () => {
    expect(fpsOf(movie({ video: null }))).toBe(24);
  });
});

describe("estimateEditedDuration", () => {
  it.each([
    ["no edits", [], 100],
    ["a fixed card", [edit({ kind: "replace", duration: 5 })], 85],
    ["a matching card", [edit({ kind: "replace", durationMode: "match", duration: 5 })], 100],
    ["a disabled edit", [edit({ kind: "replace", enabled: false })], 100],
    ["a cut", [edit({ kind: "remove" })], 80],
    ["text over video and mute", [edit({ kind: "textOverVideo" }), edit({ kind: "mute" })], 100],
    ["overlapping cuts, counted twice", [edit({}), edit({ start: 20, end: 40 })], 60],
    ["a cut past the end", [edit({ start: 90, end: 150 })], 90],
    ["a cut wholly past the end", [edit({ start: 120, end: 150 })], 100],
    ["a fixed card past the end", [edit({ kind: "replace", start: 90, end: 150, duration: 3 })], 93],
    ["cuts longer than the movie", [edit({ start: 0, end: 100 }), edit({ start: 0, end: 100 })], -100],
  ])("with %s", (_, edits, expected) => {
    expect(estimateEditedDuration(edits, 100)).toBe(expected);
  });
});

describe("formatSize", () => {
  it.each([
    [0, "0 KB"],
    [1499, "1 KB"],
    [1_000_000, "1000 KB"],
    [1_000_001, "1.0 MB"],
    [412_345_678, "412.3 MB"],
    [1_000_000_000, "1000.0 MB"],
    [1_000_000_001, "1.00 GB"],
    [4_567_890_123, "4.57 GB"],
  ])("%s bytes is %s", (bytes, expected) => {
    expect(formatSize(bytes)).toBe(expected);
  });
});

describe("mediaDetails", () => {
  it.each<[string, MediaInfo, string]>([
    [
      "one of each",
      movie({ audio: [audio(1)], subtitles: [sub(2)] }),
      " 1280×720 h264 · 00:09:56 · 412.3 MB · 1 audio · 1 subtitle",
    ],
    [
      "no video, no subtitles",
      movie({ video: null, duration: 3723.5, size: 2_500_000_000, audio: [audio(0), audio(1)] }),
      " · 01:02:03 · 2.50 GB · 2 audio · 0 subtitles",
    ],
    [
      "image subtitles counted too",
      movie({ subtitles: [sub(1), sub(2, { text: false, codec: "hdmv_pgs_subtitle" })] }),
      " 1280×720 h264 · 00:09:56 · 412.3 MB · 0 audio · 2 subtitles",
    ],
    ...(
      [
        [90, "720×1280"],
        [-90, "720×1280"],
        [270, "720×1280"],
        [180, "1280×720"],
        [null, "1280×720"],
      ] as const
    ).map(([rotation, size]): [string, MediaInfo, string] => [
      `a picture turned ${rotation}°, by its displayed size`,
      movie({ video: { ...movie().video!, rotation } }),
      ` ${size} h264 · 00:09:56 · 412.3 MB · 0 audio · 0 subtitles`,
    ]),
  ])("with %s", (_, media, expected) => {
    expect(mediaDetails(media)).toBe(expected);
  });
});

describe("subTracks", () => {
  it("lists the text streams in file order with their labels", () => {
    const media = movie({
      subtitles: [
        sub(3, { language: "eng", title: "SDH" }),
        sub(4, { language: "fre", codec: "hdmv_pgs_subtitle", text: false }),
        sub(5, { language: null, title: "Signs", codec: "ass" }),
        sub(6, { language: "ger", title: "" }),
        sub(7, { language: "", title: null }),
      ],
    });
    expect(subTracks(media)).toStrictEqual([
      { index: 3, label: "eng · SDH (subrip)" },
      { index: 5, label: "und · Signs (ass)" },
      { index: 6, label: "ger (subrip)" },
      { index: 7, label: "und (subrip)" },
    ]);
  });
});

describe("track choice", () => {
  it.each([
    [
      "the default text stream over English",
      [sub(2, { language: "eng" }), sub(3, { language: "fre", default: true })],
      3,
    ],
    [
      "no image stream even when it is the default",
      [sub(2, { text: false, default: true }), sub(3, { language: "fre" })],
      3,
    ],
    [
      "the first English without a default",
      [sub(2, { language: "fre" }), sub(3, { language: "eng" }), sub(4, { language: "en" })],
      3,
    ],
    ["en-US as English", [sub(2, { language: "fre" }), sub(3, { language: "en-US" })], 3],
    ["not ENG as English", [sub(2, { language: "fre" }), sub(3, { language: "ENG" })], 2],
    ["no English among image streams", [sub(2, { language: "fre" }), sub(3, { language: "eng", text: false })], 2],
    ["the first text stream otherwise", [sub(2, { text: false }), sub(3, { language: null }), sub(4)], 3],
    [
      "nothing with image streams only",
      [sub(2, { text: false, default: true }), sub(3, { text: false, language: "eng" })],
      null,
    ],
    ["nothing without subtitles", [], null],
  ])("subtitles: %s", (_, subtitles, expected) => {
    expect(pickSubTrack(movie({ subtitles }))).toBe(expected);
  });

  it.each([
    ["the default stream", [audio(1), audio(2, { default: true }), audio(3, { default: true })], 2],
    ["the first without a default", [audio(4), audio(5)], 4],
    ["nothing without audio", [], null],
  ])("audio: %s", (_, streams, expected) => {
    expect(pickAudioIndex(movie({ audio: streams }))).toBe(expected);
  });
});
