// What the render dialog shows and sends, worked out from the movie, the edits and the settings.

import { KIND_LABEL } from "../lib/kinds";
import { estimateEditedDuration } from "../lib/media";
import { dirName, extension, joinPath, stem } from "../lib/paths";
import { formatTime } from "../lib/time";
import type {
  AppliedEdit,
  Edit,
  EditKind,
  MediaInfo,
  RenderRequest,
  RenderResult,
  Settings,
  SubtitleStream,
  ToolStatus,
} from "../types";

export type Container = "mkv" | "mp4";

export const CONTAINERS: readonly { value: Container; label: string }[] = [
  { value: "mkv", label: "MKV file" },
  { value: "mp4", label: "MP4 file" },
];

const MP4_SOURCES: readonly string[] = ["mp4", "m4v", "mov"];
const CONTAINER_ENDING = /\.(mkv|mp4)$/i;

export function proposeContainer(moviePath: string): Container {
  return MP4_SOURCES.includes(extension(moviePath)) ? "mp4" : "mkv";
}

/** Beside the movie, named after it; never the movie itself, whatever the suffix. */
export function proposeOutput(moviePath: string, outputSuffix: string, container: Container): string {
  const folder = dirName(moviePath);
  const proposal = joinPath(folder, `${stem(moviePath)}${outputSuffix}.${container}`);
  return isMoviePath(proposal, moviePath) ? joinPath(folder, `${stem(moviePath)} (edited).${container}`) : proposal;
}

/** The container a name ending in .mkv or .mp4 (any case) asks for; null for any other name. */
export function containerOfPath(path: string): Container | null {
  const match = CONTAINER_ENDING.exec(path);
  return match ? ((match[1] ?? "").toLowerCase() as Container) : null;
}

/** The output for another container: a .mkv/.mp4 ending is swapped, any other gets one appended. */
export function withContainer(output: string, container: Container): string {
  return `${output.replace(CONTAINER_ENDING, "")}.${container}`;
}

export function isMoviePath(output: string, moviePath: string): boolean {
  return output === moviePath;
}

export interface KindCount {
  kind: EditKind;
  count: number;
}

export interface RenderPlan {
  /** In list order, so sorted by start. */
  enabled: Edit[];
  /** Seconds cut out by remove and replace edits. */
  cutLength: number;
  /** Seconds of cards that get encoded. */
  cardLength: number;
  pictureSubtitles: SubtitleStream[];
  hasCuts: boolean;
  cardsWithoutText: number;
  /** Kinds in the order of their first enabled edit. */
  kindCounts: KindCount[];
}

const isCut = (edit: Edit) => edit.kind === "remove" || edit.kind === "replace";
const isCard = (edit: Edit) => edit.kind === "replace" || edit.kind === "textOverVideo";

export function planRender(media: MediaInfo, edits: readonly Edit[]): RenderPlan {
  const enabled = edits.filter((edit) => edit.enabled);
  const cuts = enabled.filter(isCut);
  const cards = enabled.filter(isCard);
  const kindCounts: KindCount[] = [];
  for (const edit of enabled) {
    const known = kindCounts.find((entry) => entry.kind === edit.kind);
    if (known) known.count += 1;
    else kindCounts.push({ kind: edit.kind, count: 1 });
  }
  return {
    enabled,
    cutLength: cuts.reduce((sum, edit) => sum + (edit.end - edit.start), 0),
    cardLength: cards.reduce(
      (sum, edit) =>
        sum + (edit.kind === "replace" && edit.durationMode === "fixed" ? edit.duration : edit.end - edit.start),
      0,
    ),
    pictureSubtitles: media.subtitles.filter((stream) => !stream.text),
    hasCuts: cuts.length > 0,
    cardsWithoutText: cards.filter((edit) => edit.text.trim() === "").length,
    kindCounts,
  };
}

/** The three lines of the summary, split where the dialog sets parts in bold or dimmed. */
export interface SummaryLines {
  count: number;
  /** " edit will be applied" or " edits will be applied". */
  countText: string;
  /** "(2 × mute the sound, 1 × cut it out)", or "" without edits. */
  kinds: string;
  from: string;
  to: string;
  /** " (00:01:30 cut)", or "" when nothing is cut. */
  cut: string;
  /** "12 seconds" when cards are encoded, else null. */
  encoded: string | null;
}

export const NOTHING_ENCODED = "Nothing is re-encoded. The movie is copied exactly as it is, minus your edits.";

export function summaryLines(media: MediaInfo, edits: readonly Edit[], plan: RenderPlan): SummaryLines {
  const count = plan.enabled.length;
  const kinds = plan.kindCounts.map(({ kind, count: n }) => `${n} × ${KIND_LABEL[kind].toLowerCase()}`);
  return {
    count,
    countText: `${count === 1 ? " edit" : " edits"} will be applied`,
    kinds: kinds.length > 0 ? `(${kinds.join(", ")})` : "",
    from: formatTime(media.duration, false),
    to: formatTime(estimateEditedDuration(edits, media.duration), false),
    cut: plan.cutLength > 0 ? ` (${formatTime(plan.cutLength, false)} cut)` : "",
    encoded: plan.cardLength > 0 ? `${plan.cardLength.toFixed(0)} seconds` : null,
  };
}

export interface Warning {
  /** "err" blocks the render, "info" is advice, null a plain note. */
  level: "err" | "info" | null;
  text: string;
}

export const OVER_MOVIE_WARNING = "The edited movie would be written over the movie itself. Choose another name.";

const hasTool = (path: string | null | undefined) => typeof path === "string" && path !== "";

export interface WarningInputs {
  plan: RenderPlan;
  /** Null until the status arrives; until then no program counts as found. */
  tools: ToolStatus | null;
  container: Container;
  overMovie: boolean;
}

export function renderWarnings({ plan, tools, container, overMovie }: WarningInputs): Warning[] {
  const warnings: Warning[] = [];
  if (!hasTool(tools?.mkvmerge))
    warnings.push({
      level: "err",
      text: "MKVToolNix was not found. It does the cutting and joining. Install it or set its location in Settings.",
    });
  if (!hasTool(tools?.ffmpeg))
    warnings.push({ level: "err", text: "ffmpeg was not found. Install it or set its location in Settings." });
  const blank = plan.cardsWithoutText;
  if (blank > 0)
    warnings.push({
      level: "err",
      text: `${blank} card${blank === 1 ? " has" : "s have"} no text yet. Type something in the "Card says" column.`,
    });
  if (overMovie) warnings.push({ level: "err", text: OVER_MOVIE_WARNING });
  const pictures = plan.pictureSubtitles;
  if (plan.hasCuts && pictures.length > 0)
    warnings.push({
      level: null,
      text:
        `${pictures.length} picture-based subtitle track${pictures.length > 1 ? "s" : ""}` +
        ` (${pictures.map((stream) => stream.codec).join(", ")}) will be left out because the running time changes.` +
        " Text subtitles are kept and retimed.",
    });
  if (plan.hasCuts)
    warnings.push({
      level: "info",
      text:
        "Cuts land on the nearest clean cut point in the video (a keyframe), usually within a second of the time" +
        " you chose. You will see the exact times when it's done.",
    });
  if (container === "mp4")
    warnings.push({
      level: "info",
      text: "MP4 keeps text subtitles and chapters. Pick MKV to keep every kind of subtitle.",
    });
  return warnings;
}

export interface StartInputs {
  plan: RenderPlan;
  tools: ToolStatus | null;
  overMovie: boolean;
  working: boolean;
}

/** Only what the page can know; the back end tests the rest and refuses with its own text. */
export function canRender({ plan, tools, overMovie, working }: StartInputs): boolean {
  return (
    hasTool(tools?.mkvmerge) &&
    hasTool(tools?.ffmpeg) &&
    plan.enabled.length > 0 &&
    plan.cardsWithoutText === 0 &&
    !overMovie &&
    !working
  );
}

export function buildRenderRequest(
  media: MediaInfo,
  enabled: readonly Edit[],
  output: string,
  container: Container,
  settings: Settings,
): RenderRequest {
  return {
    path: media.path,
    // Exactly the keys of an edit, whatever else the page keeps on it.
    edits: enabled.map(({ id, kind, start, end, text, durationMode, duration, enabled: on }) => ({
      id,
      kind,
      start,
      end,
      text,
      durationMode,
      duration,
      enabled: on,
    })),
    output,
    container,
    style: settings.card,
    keepTemp: false,
  };
}

export function resultLine(result: RenderResult): string {
  const encoded =
    result.secondsEncoded > 0
      ? ` and only ${result.secondsEncoded.toFixed(0)} seconds of it were encoded`
      : " and nothing was re-encoded";
  return `Done. The edited movie is ${formatTime(result.duration, false)} long${encoded}.`;
}

/** One row of the applied table: kind, asked range, actual range, card length. */
export function appliedCells(applied: AppliedEdit): [string, string, string, string] {
  return [
    KIND_LABEL[applied.kind],
    `${formatTime(applied.requestedStart, false)} – ${formatTime(applied.requestedEnd, false)}`,
    `${formatTime(applied.actualStart)} – ${formatTime(applied.actualEnd)}`,
    applied.cardSeconds === null ? "—" : `${applied.cardSeconds.toFixed(1)} s`,
  ];
}
