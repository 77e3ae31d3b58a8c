// JSON records exchanged with the back end. Key order follows the back end's output.

export interface ToolPaths {
  ffmpeg: string | null;
  ffprobe: string | null;
  mkvmerge: string | null;
}

export interface CardStyle {
  fontFile: string;
  fontSizeRatio: number;
  textColor: string;
  backgroundColor: string;
  fade: number;
  preset: string;
}

export interface Settings {
  tools: ToolPaths;
  card: CardStyle;
  previewWidth: number;
  csvExtension: string;
  outputSuffix: string;
  defaultCardSeconds: number;
}

export function defaultSettings(): Settings {
  return {
    tools: { ffmpeg: null, ffprobe: null, mkvmerge: null },
    card: {
      fontFile: "",
      fontSizeRatio: 0.055,
      textColor: "white",
      backgroundColor: "black",
      fade: 0.75,
      preset: "fast",
    },
    previewWidth: 1280,
    csvExtension: "csv",
    outputSuffix: " (edited)",
    defaultCardSeconds: 10,
  };
}

export interface ToolStatus {
  ffmpeg: string | null;
  ffprobe: string | null;
  mkvmerge: string | null;
  ffmpegVersion: string | null;
  mkvmergeVersion: string | null;
}

export interface VideoStream {
  index: number;
  codec: string;
  profile: string | null;
  level: number | null;
  width: number;
  height: number;
  fpsNum: number;
  fpsDen: number;
  pixFmt: string | null;
  colorRange: string | null;
  colorSpace: string | null;
  colorTransfer: string | null;
  colorPrimaries: string | null;
  chromaLocation: string | null;
  sar: string | null;
  fieldOrder: string | null;
  bitRate: number | null;
  nbFrames: number | null;
  /** Degrees of the display matrix (90: shown turned a quarter); null when none. */
  rotation: number | null;
}

export interface AudioStream {
  index: number;
  codec: string;
  profile: string | null;
  channels: number;
  channelLayout: string | null;
  sampleRate: number;
  bitRate: number | null;
  language: string | null;
  title: string | null;
  default: boolean;
}

export interface SubtitleStream {
  index: number;
  codec: string;
  language: string | null;
  title: string | null;
  default: boolean;
  forced: boolean;
  /** Text based (can be read as ASS/SRT), as opposed to bitmap subtitles. */
  text: boolean;
}

export interface Chapter {
  start: number;
  end: number;
  title: string;
}

export interface MediaInfo {
  path: string;
  fileName: string;
  container: string;
  duration: number;
  size: number;
  title: string | null;
  video: VideoStream | null;
  audio: AudioStream[];
  subtitles: SubtitleStream[];
  chapters: Chapter[];
}

export interface SubtitleText {
  format: "ass" | "srt";
  text: string;
}

export type EditKind = "remove" | "replace" | "textOverVideo" | "mute";

export interface Edit {
  id: string;
  kind: EditKind;
  start: number;
  end: number;
  text: string;
  durationMode: "fixed" | "match";
  duration: number;
  enabled: boolean;
}

export interface RenderRequest {
  path: string;
  edits: Edit[];
  output: string;
  container: string;
  style: CardStyle;
  keepTemp: boolean;
}

export interface AppliedEdit {
  id: string;
  kind: EditKind;
  requestedStart: number;
  requestedEnd: number;
  actualStart: number;
  actualEnd: number;
  cardSeconds: number | null;
}

export interface RenderResult {
  output: string;
  duration: number;
  originalDuration: number;
  warnings: string[];
  applied: AppliedEdit[];
  secondsEncoded: number;
}

export interface RenderProgress {
  stage: string;
  percent: number;
  message: string;
}

/**
 * A record's keys as a list the compiler holds to the interface: a list that misses a
 * key or names one the interface lacks does not compile. The contract test compares
 * these lists with the back end's real answers.
 */
function keysOf<T>() {
  return <const K extends readonly (keyof T & string)[]>(
    keys: K & ([Exclude<keyof T, K[number]>] extends [never] ? unknown : { missing: Exclude<keyof T, K[number]> }),
  ): readonly string[] => keys;
}

export const RECORD_KEYS = {
  settings: keysOf<Settings>()(["tools", "card", "previewWidth", "csvExtension", "outputSuffix", "defaultCardSeconds"]),
  toolPaths: keysOf<ToolPaths>()(["ffmpeg", "ffprobe", "mkvmerge"]),
  cardStyle: keysOf<CardStyle>()(["fontFile", "fontSizeRatio", "textColor", "backgroundColor", "fade", "preset"]),
  toolStatus: keysOf<ToolStatus>()(["ffmpeg", "ffprobe", "mkvmerge", "ffmpegVersion", "mkvmergeVersion"]),
  mediaInfo: keysOf<MediaInfo>()([
    "path",
    "fileName",
    "container",
    "duration",
    "size",
    "title",
    "video",
    "audio",
    "subtitles",
    "chapters",
  ]),
  videoStream: keysOf<VideoStream>()([
    "index",
    "codec",
    "profile",
    "level",
    "width",
    "height",
    "fpsNum",
    "fpsDen",
    "pixFmt",
    "colorRange",
    "colorSpace",
    "colorTransfer",
    "colorPrimaries",
    "chromaLocation",
    "sar",
    "fieldOrder",
    "bitRate",
    "nbFrames",
    "rotation",
  ]),
  audioStream: keysOf<AudioStream>()([
    "index",
    "codec",
    "profile",
    "channels",
    "channelLayout",
    "sampleRate",
    "bitRate",
    "language",
    "title",
    "default",
  ]),
  subtitleStream: keysOf<SubtitleStream>()(["index", "codec", "language", "title", "default", "forced", "text"]),
  chapter: keysOf<Chapter>()(["start", "end", "title"]),
  subtitleText: keysOf<SubtitleText>()(["format", "text"]),
  renderResult: keysOf<RenderResult>()([
    "output",
    "duration",
    "originalDuration",
    "warnings",
    "applied",
    "secondsEncoded",
  ]),
  appliedEdit: keysOf<AppliedEdit>()([
    "id",
    "kind",
    "requestedStart",
    "requestedEnd",
    "actualStart",
    "actualEnd",
    "cardSeconds",
  ]),
  renderProgress: keysOf<RenderProgress>()(["stage", "percent", "message"]),
};
