import { callCommand } from "./bridge";
import type { MediaInfo, RenderRequest, RenderResult, Settings, SubtitleText, ToolStatus } from "../types";

export const api = {
  getSettings: () => callCommand<Settings>("get_settings"),
  saveSettings: (settings: Settings) => callCommand<null>("save_settings", { settings }),
  toolStatus: () => callCommand<ToolStatus>("tool_status"),
  probe: (path: string) => callCommand<MediaInfo>("probe_media", { path }),
  /** Keyframe times (seconds) within `window` seconds of `time`. */
  keyframesNear: (path: string, time: number, window: number) =>
    callCommand<number[]>("keyframes_near", { path, time, window }),
  nearestKeyframe: (path: string, time: number, duration: number) =>
    callCommand<number>("nearest_keyframe", { path, time, duration }),
  /** Base64 JPEG, no data: prefix. */
  frameAt: (path: string, time: number, width: number, accurate: boolean) =>
    callCommand<string>("frame_at", { path, time, width, accurate }),
  previewClip: (path: string, start: number, duration: number, height: number, audioIndex: number | null) =>
    callCommand<string>("preview_clip", { path, start, duration, height, audioIndex }),
  subtitleText: (path: string, streamIndex: number) =>
    callCommand<SubtitleText>("subtitle_text", { path, streamIndex }),
  render: (request: RenderRequest) => callCommand<RenderResult>("render", { request }),
  cancelRender: () => callCommand<null>("cancel_render"),
  readTextFile: (path: string) => callCommand<string>("read_text_file", { path }),
  writeTextFile: (path: string, contents: string) => callCommand<null>("write_text_file", { path, contents }),
  pathExists: (path: string) => callCommand<boolean>("path_exists", { path }),
  defaultFont: () => callCommand<string>("default_font"),
};
