// Canned data for the browser demo back end.
import type { MediaInfo, RenderResult, ToolStatus } from "../../types";

export const SAMPLE_DURATION = 596.47;

export const SAMPLE_TOOL_STATUS: ToolStatus = {
  ffmpeg: "/usr/bin/ffmpeg (mock)",
  ffprobe: "/usr/bin/ffprobe (mock)",
  mkvmerge: "/usr/bin/mkvmerge (mock)",
  ffmpegVersion: "ffmpeg version 7.1 (mock)",
  mkvmergeVersion: "mkvmerge v88.0 (mock)",
};

export function sampleMedia(path: string): MediaInfo {
  return {
    path,
    fileName: path.split(/[\\/]/).pop() ?? path,
    container: "matroska",
    duration: SAMPLE_DURATION,
    size: 412_316_860,
    title: "Sample Movie",
    video: {
      index: 0,
      codec: "h264",
      profile: "High",
      level: 41,
      width: 1280,
      height: 720,
      fpsNum: 24,
      fpsDen: 1,
      pixFmt: "yuv420p",
      colorRange: "tv",
      colorSpace: "bt709",
      colorTransfer: "bt709",
      colorPrimaries: "bt709",
      chromaLocation: "left",
      sar: "1:1",
      fieldOrder: "progressive",
      bitRate: null,
      nbFrames: null,
      rotation: null,
    },
    audio: [
      {
        index: 1,
        codec: "ac3",
        profile: null,
        channels: 6,
        channelLayout: "5.1(side)",
        sampleRate: 48000,
        bitRate: 448000,
        language: "eng",
        title: "Surround 5.1",
        default: true,
      },
    ],
    subtitles: [
      {
        index: 2,
        codec: "subrip",
        language: "eng",
        title: "English",
        default: false,
        forced: false,
        text: true,
      },
    ],
    chapters: [
      { start: 0, end: 95.5, title: "Opening" },
      { start: 95.5, end: 230, title: "The Meadow" },
      { start: 230, end: 372.25, title: "The Chase" },
      { start: 372.25, end: 510, title: "The Rescue" },
      { start: 510, end: SAMPLE_DURATION, title: "Credits" },
    ],
  };
}

export const SAMPLE_SUBTITLES = `1
00:00:12,000 --> 00:00:15,500
Good morning, everyone.

2
00:01:03,250 --> 00:01:06,000
Did you hear that?

3
00:02:40,000 --> 00:02:43,750
Stay close to the trees.

4
00:04:05,500 --> 00:04:09,000
We have to go back.

5
00:08:20,000 --> 00:08:24,500
Thank you for watching.
`;

export const SAMPLE_EDIT_LIST = `kind,start,end,text,duration
remove,00:01:02.500,00:01:10.000,,
replace,00:03:15.000,00:03:20.000,Ten years later,match
mute,00:05:00.000,00:05:04.250,,
`;

export function sampleRenderResult(output: string): RenderResult {
  return {
    output,
    duration: 588.97,
    originalDuration: SAMPLE_DURATION,
    warnings: ["Demo render: no file was written."],
    applied: [
      {
        id: "sample-1",
        kind: "remove",
        requestedStart: 62.5,
        requestedEnd: 70,
        actualStart: 62.5,
        actualEnd: 70,
        cardSeconds: null,
      },
    ],
    secondsEncoded: 0,
  };
}
