// Facts about the open movie as the page shows and uses them.

import type { Edit, MediaInfo, VideoStream } from "../types";
import { formatTime } from "./time";

/** Extensions of the open-movie filter. */
export const VIDEO_EXTENSIONS: readonly string[] = [
  "mkv",
  "mp4",
  "m4v",
  "mov",
  "avi",
  "webm",
  "ts",
  "m2ts",
  "mts",
  "mpg",
  "mpeg",
  "vob",
  "wmv",
  "flv",
  "ogv",
  "3gp",
];

/** Frames per second of the movie's video; 24 when it has none. */
export function fpsOf(media: MediaInfo): number {
  const video = media.video;
  return video && video.fpsDen !== 0 ? video.fpsNum / video.fpsDen : 24;
}

/**
 * Rough length of the edited movie. Overlapping edits are counted twice on purpose:
 * it is an estimate shown before rendering, not the render's timeline.
 */
export function estimateEditedDuration(edits: readonly Edit[], duration: number): number {
  let result = duration;
  for (const edit of edits) {
    if (!edit.enabled) continue;
    const cut = Math.max(0, Math.min(edit.end, duration) - edit.start);
    if (edit.kind === "remove") result -= cut;
    else if (edit.kind === "replace") result += (edit.durationMode === "match" ? cut : edit.duration) - cut;
  }
  return result;
}

export function formatSize(bytes: number): string {
  if (bytes > 1e9) return `${(bytes / 1e9).toFixed(2)} GB`;
  if (bytes > 1e6) return `${(bytes / 1e6).toFixed(1)} MB`;
  return `${(bytes / 1000).toFixed(0)} KB`;
}

/** The picture's size as it is shown: a quarter turn (a portrait phone movie) swaps the stored sides. */
export function displaySize(video: VideoStream): { width: number; height: number } {
  const quarter = video.rotation !== null && Math.abs(Math.round(video.rotation / 90)) % 2 === 1;
  return quarter ? { width: video.height, height: video.width } : { width: video.width, height: video.height };
}

/** The dimmed part of the top bar's file line, after the file name. */
export function mediaDetails(media: MediaInfo): string {
  const shown = media.video ? displaySize(media.video) : null;
  const video = media.video && shown ? ` ${shown.width}×${shown.height} ${media.video.codec}` : "";
  const subs = media.subtitles.length;
  return (
    `${video} · ${formatTime(media.duration, false)} · ${formatSize(media.size)}` +
    ` · ${media.audio.length} audio · ${subs} ${subs === 1 ? "subtitle" : "subtitles"}`
  );
}

/** The text subtitle streams the preview can show, in file order. */
export function subTracks(media: MediaInfo): { index: number; label: string }[] {
  return media.subtitles
    .filter((stream) => stream.text)
    .map((stream) => ({
      index: stream.index,
      label: `${stream.language || "und"}${stream.title ? ` · ${stream.title}` : ""} (${stream.codec})`,
    }));
}

/** The default text stream, else the first English one, else the first text stream. */
export function pickSubTrack(media: MediaInfo): number | null {
  const text = media.subtitles.filter((stream) => stream.text);
  const chosen =
    text.find((stream) => stream.default) ??
    // Case-sensitive on purpose: "eng" and "en-US" are English, "ENG" is not taken as such.
    text.find((stream) => (stream.language ?? "").startsWith("en")) ??
    text[0];
  return chosen ? chosen.index : null;
}

/** The default audio stream, else the first one. */
export function pickAudioIndex(media: MediaInfo): number | null {
  const chosen = media.audio.find((stream) => stream.default) ?? media.audio[0];
  return chosen ? chosen.index : null;
}
