// Demo back end for running the page in a plain browser.
import { emitLocal } from "../localEvents";
import { defaultSettings, type RenderRequest, type Settings } from "../../types";
import { createFrameSource, drawFrame, fetchImageBase64 } from "./frames";
import { SAMPLE_EDIT_LIST, SAMPLE_SUBTITLES, SAMPLE_TOOL_STATUS, sampleMedia, sampleRenderResult } from "./sample";

const ANSWER_DELAY_MS = 20;
const PROGRESS_STEP_MS = 120;
const RENDER_MS = 2700;

let settings: Settings = defaultSettings();
const frameAt = createFrameSource({ fetchImage: fetchImageBase64, draw: drawFrame });

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function copy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

function render(request: RenderRequest | undefined) {
  for (let percent = 0; percent <= 100; percent += 5) {
    setTimeout(
      () => {
        emitLocal("render-progress", {
          stage: "mock",
          percent,
          message:
            percent < 50 ? "Splitting the movie at the cut points (stream copy)" : "Joining the pieces (stream copy)",
        });
        emitLocal("render-log", `mock progress ${percent}%`);
      },
      (percent / 5) * PROGRESS_STEP_MS,
    );
  }
  return sleep(RENDER_MS).then(() => sampleRenderResult(request?.output ?? ""));
}

async function answer(name: string, args: Record<string, unknown>): Promise<unknown> {
  switch (name) {
    case "get_settings":
      return copy(settings);
    case "save_settings":
      settings = copy({ ...settings, ...(args.settings as Partial<Settings> | undefined) });
      return null;
    case "tool_status":
      return { ...SAMPLE_TOOL_STATUS };
    case "probe_media":
      return sampleMedia(String(args.path));
    case "frame_at":
      return frameAt(Number(args.time), Number(args.width));
    case "subtitle_text":
      return { format: "srt", text: SAMPLE_SUBTITLES };
    case "preview_clip":
      throw "Playback is not available in the browser mock.";
    case "path_exists":
      return String(args.path).endsWith(".csv");
    case "read_text_file":
      return SAMPLE_EDIT_LIST;
    case "write_text_file":
      return null;
    case "nearest_keyframe":
      return Math.round(Number(args.time) / 2.5) * 2.5;
    case "render":
      return render(args.request as RenderRequest | undefined);
    default:
      throw `mock: unknown command ${name}`;
  }
}

/** Same contract as the host: JSON answers, rejections are error text. */
export async function mockInvoke(name: string, args: Record<string, unknown>): Promise<unknown> {
  await sleep(ANSWER_DELAY_MS);
  try {
    return await answer(name, args);
  } catch (error) {
    throw typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
  }
}
