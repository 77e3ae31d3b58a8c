// The whole back end as mocks, for the page's tests that hand `App` its back end.
import { vi, type Mock } from "vitest";
import type { Backend } from "../backend/backend";
import { defaultSettings } from "../types";

export type FakeBackend = { [K in keyof Backend]: Mock<Backend[K]> };

/** Answers that keep the page quiet: no tools, no files, every dialog cancelled; a test sets what it needs. */
export function fakeBackend(): FakeBackend {
  const unsubscribe = async () => {};
  return {
    getSettings: vi.fn(async () => defaultSettings()),
    saveSettings: vi.fn(async () => null),
    toolStatus: vi.fn(async () => ({
      ffmpeg: null,
      ffprobe: null,
      mkvmerge: null,
      ffmpegVersion: null,
      mkvmergeVersion: null,
    })),
    probe: vi.fn(async (path: string) => Promise.reject(`${path}: No such file or directory`)),
    keyframesNear: vi.fn(async () => []),
    nearestKeyframe: vi.fn(async (_path: string, time: number) => time),
    frameAt: vi.fn(async () => ""),
    previewClip: vi.fn(async () => ""),
    subtitleText: vi.fn(async () => ({ format: "srt" as const, text: "" })),
    render: vi.fn(() => new Promise<never>(() => {})),
    cancelRender: vi.fn(async () => null),
    readTextFile: vi.fn(async (path: string) => Promise.reject(`${path}: No such file or directory`)),
    writeTextFile: vi.fn(async () => null),
    pathExists: vi.fn(async () => false),
    defaultFont: vi.fn(async () => "DejaVu Sans"),
    pickFile: vi.fn(async () => null),
    pickSavePath: vi.fn(async () => null),
    askYesNo: vi.fn(async () => false),
    showMessage: vi.fn(async () => {}),
    onRenderProgress: vi.fn(async () => unsubscribe),
    onRenderLog: vi.fn(async () => unsubscribe),
    openUrl: vi.fn(),
    openPath: vi.fn(),
    revealInFolder: vi.fn(),
    setWindowTitle: vi.fn(),
    onCloseRequested: vi.fn(() => () => {}),
  };
}
