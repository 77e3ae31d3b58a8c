import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { loadFresh, removeBridge } from "../../testing/bridgeStub";
import { defaultSettings, type RenderProgress, type RenderRequest, type Settings } from "../../types";

type Api = typeof import("../api").api;

let api: Api;

beforeEach(async () => {
  removeBridge();
  ({ api } = await loadFresh(() => import("../api")));
});

afterEach(() => {
  vi.useRealTimers();
});

describe("demo back end", () => {
  it("starts from the defaults and merges saved settings shallowly", async () => {
    await expect(api.getSettings()).resolves.toStrictEqual(defaultSettings());

    const first = await api.getSettings();
    first.previewWidth = 1; // the caller's copy, not the stored record
    const tools = { ffmpeg: "/opt/ffmpeg", ffprobe: null, mkvmerge: null };
    const card = { fontFile: "/fonts/a.ttf" };
    const partial = { tools, card, csvExtension: "txt" } as unknown as Settings;
    await expect(api.saveSettings(partial)).resolves.toBeNull();

    await expect(api.getSettings()).resolves.toStrictEqual({
      ...defaultSettings(),
      tools,
      card,
      csvExtension: "txt",
    });
  });

  it("marks every tool status text as mock", async () => {
    const status = await api.toolStatus();
    expect(Object.keys(status)).toStrictEqual(["ffmpeg", "ffprobe", "mkvmerge", "ffmpegVersion", "mkvmergeVersion"]);
    for (const text of Object.values(status)) expect(text).toMatch(/\(mock\)$/);
  });

  it.each([
    ["/home/ann/Movies/Trip.mkv", "Trip.mkv"],
    ["C:\\Movies\\Sample Movie (2019).mkv", "Sample Movie (2019).mkv"],
    ["D:\\mixed/dir\\clip.mp4", "clip.mp4"],
    ["bare.mkv", "bare.mkv"],
  ])("probes %s as the sample movie named %s", async (path, fileName) => {
    const info = await api.probe(path);
    expect(info).toMatchObject({ path, fileName, duration: 596.47 });
    expect(info.video).toMatchObject({ codec: "h264", width: 1280, height: 720, fpsNum: 24, fpsDen: 1 });
    expect(info.audio).toMatchObject([{ codec: "ac3", channels: 6, default: true }]);
    expect(info.subtitles).toMatchObject([{ text: true }]);
    expect(info.chapters).toHaveLength(5);
  });

  it.each([
    [0, 0],
    [1.2, 0],
    [1.25, 2.5],
    [3.7, 2.5],
    [3.75, 5],
    [596.47, 597.5],
  ])("rounds %s to the keyframe at %s", async (time, expected) => {
    await expect(api.nearestKeyframe("/m/a.mkv", time, 596.47)).resolves.toBe(expected);
  });

  it.each([
    ["/m/edits.csv", true],
    ["/m/a.mkv", false],
    ["/m/edits.csv.bak", false],
    ["/m/csv", false],
  ])("path_exists(%s) is %s", async (path, expected) => {
    await expect(api.pathExists(path)).resolves.toBe(expected);
  });

  it("answers text files and subtitles with samples", async () => {
    const list = await api.readTextFile("/m/edits.csv");
    const lines = list.trim().split("\n");
    expect(lines[0]).toBe("kind,start,end,text,duration");
    expect(lines).toHaveLength(4);
    await expect(api.writeTextFile("/m/edits.csv", list)).resolves.toBeNull();

    const subtitles = await api.subtitleText("/m/a.mkv", 2);
    expect(subtitles.format).toBe("srt");
    expect(subtitles.text.match(/-->/g)).toHaveLength(5);
  });

  it.each<[string, () => Promise<unknown>, string]>([
    [
      "preview_clip",
      () => api.previewClip("/m/a.mkv", 0, 5, 360, null),
      "Playback is not available in the browser mock.",
    ],
    ["keyframes_near", () => api.keyframesNear("/m/a.mkv", 10, 5), "mock: unknown command keyframes_near"],
    ["default_font", () => api.defaultFont(), "mock: unknown command default_font"],
    ["cancel_render", () => api.cancelRender(), "mock: unknown command cancel_render"],
  ])("rejects %s with plain text", async (_, call, text) => {
    await expect(call()).rejects.toBe(text);
  });

  it("renders with progress and log events, then answers with the requested output", async () => {
    vi.useFakeTimers();
    const { onRenderLog, onRenderProgress } = await import("../events");
    const progress: RenderProgress[] = [];
    const log: string[] = [];
    await onRenderProgress((p) => progress.push(p));
    await onRenderLog((line) => log.push(line));

    const request: RenderRequest = {
      path: "/m/a.mkv",
      edits: [],
      output: "/m/a (edited).mkv",
      container: "mkv",
      style: defaultSettings().card,
      keepTemp: false,
    };
    let settled = false;
    const result = api.render(request).finally(() => (settled = true));

    await vi.advanceTimersByTimeAsync(20 + 120 * 10);
    expect(progress.map((p) => p.percent)).toStrictEqual([0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50]);

    await vi.advanceTimersByTimeAsync(2700 - 120 * 10 - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);

    await expect(result).resolves.toMatchObject({ output: "/m/a (edited).mkv", originalDuration: 596.47 });
    const percents = Array.from({ length: 21 }, (_, i) => i * 5);
    expect(progress).toStrictEqual(
      percents.map((percent) => ({
        stage: "mock",
        percent,
        message:
          percent < 50 ? "Splitting the movie at the cut points (stream copy)" : "Joining the pieces (stream copy)",
      })),
    );
    expect(log).toStrictEqual(percents.map((p) => `mock progress ${p}%`));
  });

  it("waits 20 ms before answering", async () => {
    vi.useFakeTimers();
    let answered = false;
    void api.toolStatus().then(() => (answered = true));

    await vi.advanceTimersByTimeAsync(19);
    expect(answered).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(answered).toBe(true);
  });
});
