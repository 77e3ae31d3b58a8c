import { cleanup, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { api } from "./backend/api";
import { defaultSettings, type ToolStatus } from "./types";

vi.mock("./backend/api", () => ({
  api: { getSettings: vi.fn(), toolStatus: vi.fn() },
}));

afterEach(cleanup);

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("App", () => {
  it("shows Starting… until the settings answer, then the tool status", async () => {
    const settings = deferred<ReturnType<typeof defaultSettings>>();
    const status: ToolStatus = {
      ffmpeg: "/opt/ffmpeg/bin/ffmpeg",
      ffprobe: null,
      mkvmerge: "/usr/bin/mkvmerge",
      ffmpegVersion: "ffmpeg version 7.1",
      mkvmergeVersion: null,
    };
    vi.mocked(api.getSettings).mockReturnValue(settings.promise);
    vi.mocked(api.toolStatus).mockResolvedValue(status);

    render(<App />);
    expect(screen.getByText("Starting…")).toBeTruthy();
    expect(api.toolStatus).not.toHaveBeenCalled();

    settings.resolve(defaultSettings());
    expect(await screen.findByText("/opt/ffmpeg/bin/ffmpeg")).toBeTruthy();
    expect(screen.queryByText("Starting…")).toBeNull();
    const rows = screen.getAllByRole("term").map((term) => [term.textContent, term.nextElementSibling?.textContent]);
    expect(rows).toStrictEqual([
      ["ffmpeg", "/opt/ffmpeg/bin/ffmpeg"],
      ["ffprobe", "not found"],
      ["mkvmerge", "/usr/bin/mkvmerge"],
      ["ffmpeg version", "ffmpeg version 7.1"],
      ["mkvmerge version", "unknown"],
    ]);
  });

  it.each<[string, () => void, string]>([
    [
      "the settings",
      () => vi.mocked(api.getSettings).mockRejectedValue("settings file is not valid JSON"),
      "settings file is not valid JSON",
    ],
    [
      "the tool status",
      () => {
        vi.mocked(api.getSettings).mockResolvedValue(defaultSettings());
        vi.mocked(api.toolStatus).mockRejectedValue(new Error("ffprobe crashed"));
      },
      "ffprobe crashed",
    ],
  ])("shows a failure of %s as its text", async (_, arrange, text) => {
    arrange();
    render(<App />);
    expect((await screen.findByRole("alert")).textContent).toBe(text);
    expect(screen.queryByText("Starting…")).toBeNull();
  });
});
