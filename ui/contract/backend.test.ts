// @vitest-environment node
// The page and the back end agree on every record: real answers of the real back end
// (velkaro-invoke, built beside the program) carry exactly the keys the page's types name.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { defaultSettings, RECORD_KEYS } from "../src/types";

const INVOKE = resolve(__dirname, "../../build/velkaro-invoke");

type Json = Record<string, unknown>;
const keys = (record: unknown) => Object.keys(record as Json).sort();
const expected = (list: readonly string[]) => [...list].sort();

let work = "";
const answers = new Map<number, { ok?: unknown; error?: string }>();
const events: { event: string; payload: unknown }[] = [];

const ok = (id: number) => {
  const answer = answers.get(id);
  expect(answer?.error).toBeUndefined();
  return answer?.ok as Json;
};

// Built by scripts/build.sh before the page's tests run.
describe.skipIf(!existsSync(INVOKE))("the back end's answers and the page's types", () => {
  beforeAll(() => {
    work = mkdtempSync(join(tmpdir(), "velkaro-contract-"));
    writeFileSync(join(work, "subs.srt"), "1\n00:00:00,200 --> 00:00:01,000\nHello\n");
    writeFileSync(
      join(work, "chapters.txt"),
      ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n",
    );
    const movie = join(work, "movie.mkv");
    execFileSync("ffmpeg", [
      ...["-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=24:duration=4"],
      ...["-f", "lavfi", "-i", "sine=duration=4", "-i", join(work, "subs.srt"), "-i", join(work, "chapters.txt")],
      ...["-map", "0", "-map", "1", "-map", "2", "-map_chapters", "3", "-c:v", "libx264", "-g", "12"],
      ...["-c:a", "aac", "-c:s", "srt", movie],
    ]);
    const settings = {
      fontFile: "",
      fontSizeRatio: 0.055,
      textColor: "white",
      backgroundColor: "black",
      fade: 0.75,
      preset: "ultrafast",
    };
    const lines = [
      { id: 1, cmd: "get_settings", args: {} },
      { id: 2, cmd: "tool_status", args: {} },
      { id: 3, cmd: "probe_media", args: { path: movie } },
      { id: 4, cmd: "subtitle_text", args: { path: movie, streamIndex: 2 } },
      {
        id: 5,
        cmd: "render",
        args: {
          request: {
            path: movie,
            edits: [
              {
                id: "a",
                kind: "remove",
                start: 1,
                end: 2,
                text: "",
                durationMode: "fixed",
                duration: 10,
                enabled: true,
              },
            ],
            output: join(work, "out.mkv"),
            container: "mkv",
            style: settings,
            keepTemp: false,
          },
        },
      },
    ];
    const run = spawnSync(INVOKE, [], {
      input: lines.map((line) => JSON.stringify(line)).join("\n") + "\n",
      env: { PATH: process.env.PATH, HOME: work, XDG_CONFIG_HOME: join(work, "config") },
      encoding: "utf8",
      timeout: 60_000,
    });
    for (const line of run.stdout.split("\n").filter(Boolean)) {
      const message = JSON.parse(line) as Json;
      if ("event" in message) events.push(message as { event: string; payload: unknown });
      else answers.set(message.id as number, message as { ok?: unknown; error?: string });
    }
  }, 90_000);

  afterAll(() => {
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it("settings, which start as the page's own defaults", () => {
    const settings = ok(1);
    expect(settings).toStrictEqual(defaultSettings());
    expect(keys(settings)).toStrictEqual(expected(RECORD_KEYS.settings));
    expect(keys(settings.tools)).toStrictEqual(expected(RECORD_KEYS.toolPaths));
    expect(keys(settings.card)).toStrictEqual(expected(RECORD_KEYS.cardStyle));
  });

  it("tool status", () => {
    expect(keys(ok(2))).toStrictEqual(expected(RECORD_KEYS.toolStatus));
  });

  it("the media description", () => {
    const media = ok(3);
    expect(keys(media)).toStrictEqual(expected(RECORD_KEYS.mediaInfo));
    expect(keys(media.video)).toStrictEqual(expected(RECORD_KEYS.videoStream));
    const [audio] = media.audio as Json[];
    const [subtitle] = media.subtitles as Json[];
    const [chapter] = media.chapters as Json[];
    expect(keys(audio)).toStrictEqual(expected(RECORD_KEYS.audioStream));
    expect(keys(subtitle)).toStrictEqual(expected(RECORD_KEYS.subtitleStream));
    expect(keys(chapter)).toStrictEqual(expected(RECORD_KEYS.chapter));
  });

  it("subtitle text", () => {
    expect(keys(ok(4))).toStrictEqual(expected(RECORD_KEYS.subtitleText));
  });

  it("a render's result and its events", () => {
    const result = ok(5);
    expect(keys(result)).toStrictEqual(expected(RECORD_KEYS.renderResult));
    const [applied] = result.applied as Json[];
    expect(keys(applied)).toStrictEqual(expected(RECORD_KEYS.appliedEdit));
    const progress = events.filter((e) => e.event === "render-progress");
    const log = events.filter((e) => e.event === "render-log");
    expect(progress.length).toBeGreaterThan(0);
    for (const { payload } of progress) expect(keys(payload)).toStrictEqual(expected(RECORD_KEYS.renderProgress));
    expect(log.length).toBeGreaterThan(0);
    for (const { payload } of log) expect(typeof payload).toBe("string");
  });
});
