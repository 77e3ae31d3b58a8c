// A movie description for page tests, shaped like the back end's answer.
import type { AudioStream, Edit, MediaInfo, SubtitleStream, VideoStream } from "../types";

export function video(extra: Partial<VideoStream> = {}): VideoStream {
  return {
    index: 0,
    codec: "h264",
    profile: null,
    level: null,
    width: 1920,
    height: 1080,
    fpsNum: 25,
    fpsDen: 1,
    pixFmt: "yuv420p",
    colorRange: null,
    colorSpace: null,
    colorTransfer: null,
    colorPrimaries: null,
    chromaLocation: null,
    sar: "1:1",
    fieldOrder: "progressive",
    bitRate: null,
    nbFrames: null,
    rotation: null,
    ...extra,
  };
}

export function audio(index: number, extra: Partial<AudioStream> = {}): AudioStream {
  return {
    index,
    codec: "aac",
    profile: "LC",
    channels: 2,
    channelLayout: "stereo",
    sampleRate: 48000,
    bitRate: null,
    language: "eng",
    title: null,
    default: false,
    ...extra,
  };
}

export function subtitle(index: number, extra: Partial<SubtitleStream> = {}): SubtitleStream {
  return { index, codec: "subrip", language: "eng", title: null, default: false, forced: false, text: true, ...extra };
}

export function movie(path: string, extra: Partial<MediaInfo> = {}): MediaInfo {
  return {
    path,
    fileName: path.split(/[\\/]/).pop() ?? path,
    container: "matroska",
    duration: 600,
    size: 123_456_789,
    title: null,
    video: video(),
    audio: [audio(1, { default: true })],
    subtitles: [subtitle(2)],
    chapters: [],
    ...extra,
  };
}

/** An edit as the page makes it, 10 to 30 s, with the given changes. */
export function edit(id: string, changes: Partial<Edit> = {}): Edit {
  return {
    id,
    kind: "remove",
    start: 10,
    end: 30,
    text: "",
    durationMode: "fixed",
    duration: 10,
    enabled: true,
    ...changes,
  };
}
