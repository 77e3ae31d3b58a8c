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
  width: number;
  height: number;
  fpsNum: number;
  fpsDen: number;
  fps: number;
  pixFmt: string | null;
  profile: string | null;
  level: number | null;
  bitRate: number | null;
}

export interface AudioStream {
  index: number;
  codec: string;
  channels: number;
  sampleRate: number;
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
