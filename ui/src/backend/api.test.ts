import { afterEach, describe, expect, it } from "vitest";
import { installBridge, loadFresh, removeBridge } from "../testing/bridgeStub";
import { defaultSettings, type RenderRequest } from "../types";
import type { api as Api } from "./api";

afterEach(removeBridge);

const settings = defaultSettings();
const request: RenderRequest = {
  path: "/m/a.mkv",
  edits: [],
  output: "/m/a (edited).mkv",
  container: "mkv",
  style: settings.card,
  keepTemp: false,
};

type Row = [string, (a: typeof Api) => Promise<unknown>, string, Record<string, unknown>];

const rows: Row[] = [
  ["getSettings", (a) => a.getSettings(), "get_settings", {}],
  ["saveSettings", (a) => a.saveSettings(settings), "save_settings", { settings }],
  ["toolStatus", (a) => a.toolStatus(), "tool_status", {}],
  ["probe", (a) => a.probe("/m/a.mkv"), "probe_media", { path: "/m/a.mkv" }],
  [
    "keyframesNear",
    (a) => a.keyframesNear("/m/a.mkv", 12.5, 4),
    "keyframes_near",
    { path: "/m/a.mkv", time: 12.5, window: 4 },
  ],
  [
    "nearestKeyframe",
    (a) => a.nearestKeyframe("/m/a.mkv", 12.5, 596.47),
    "nearest_keyframe",
    { path: "/m/a.mkv", time: 12.5, duration: 596.47 },
  ],
  [
    "frameAt",
    (a) => a.frameAt("/m/a.mkv", 3, 640, true),
    "frame_at",
    { path: "/m/a.mkv", time: 3, width: 640, accurate: true },
  ],
  [
    "previewClip",
    (a) => a.previewClip("/m/a.mkv", 60, 8, 360, null),
    "preview_clip",
    { path: "/m/a.mkv", start: 60, duration: 8, height: 360, audioIndex: null },
  ],
  ["subtitleText", (a) => a.subtitleText("/m/a.mkv", 2), "subtitle_text", { path: "/m/a.mkv", streamIndex: 2 }],
  ["render", (a) => a.render(request), "render", { request }],
  ["cancelRender", (a) => a.cancelRender(), "cancel_render", {}],
  ["readTextFile", (a) => a.readTextFile("/m/a.csv"), "read_text_file", { path: "/m/a.csv" }],
  [
    "writeTextFile",
    (a) => a.writeTextFile("/m/a.csv", "kind\n"),
    "write_text_file",
    { path: "/m/a.csv", contents: "kind\n" },
  ],
  ["pathExists", (a) => a.pathExists("/m/a.csv"), "path_exists", { path: "/m/a.csv" }],
  ["defaultFont", (a) => a.defaultFont(), "default_font", {}],
];

describe("api in the host", () => {
  it.each(rows)("%s sends its command and arguments, and passes the answer through", async (_, call, command, args) => {
    const answer = { answer: command };
    const bridge = installBridge(async () => answer);
    const { api } = await loadFresh(() => import("./api"));

    await expect(call(api)).resolves.toBe(answer);
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
    expect(bridge.invoke.mock.calls[0]).toStrictEqual([command, args]);
  });

  it("rejects with the host's error text unchanged", async () => {
    installBridge(() => Promise.reject("ffprobe: no such file"));
    const { api } = await loadFresh(() => import("./api"));

    await expect(api.probe("/missing.mkv")).rejects.toBe("ffprobe: no such file");
  });
});

describe("callCommand outside the host", () => {
  it("answers from the demo back end without touching a bridge injected later", async () => {
    const { callCommand, inHost } = await loadFresh(() => import("./bridge"));
    const late = installBridge();

    expect(inHost).toBe(false);
    await expect(callCommand("get_settings")).resolves.toStrictEqual(defaultSettings());
    expect(late.invoke).not.toHaveBeenCalled();
  });
});
