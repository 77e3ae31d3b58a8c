import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AccurateStills, stillTime } from "./stills";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function setup() {
  const answers: ReturnType<typeof deferred<string>>[] = [];
  const deps = {
    frameAt: vi.fn(() => {
      const answer = deferred<string>();
      answers.push(answer);
      return answer.promise;
    }),
    show: vi.fn(),
    setLoading: vi.fn(),
    setTimer: (run: () => void, ms: number) => setTimeout(run, ms),
    clearTimer: (handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
  return { stills: new AccurateStills(deps), deps, answers };
}

describe("the exact still", () => {
  it("is asked after 30 ms of rest, and a move within them asks only for the newest time", async () => {
    const { stills, deps } = setup();
    stills.request("/m.mkv", 1, 1280);
    vi.advanceTimersByTime(29);
    stills.cancelWait();
    stills.request("/m.mkv", 2, 1280);
    vi.advanceTimersByTime(30);
    expect(deps.frameAt.mock.calls).toStrictEqual([["/m.mkv", 2, 1280, true]]);
    expect(deps.setLoading.mock.calls).toStrictEqual([[true], [true]]);
  });

  it("shows only the newest answer and clears the spinner only with it", async () => {
    const { stills, deps, answers } = setup();
    stills.request("/m.mkv", 1, 1280);
    vi.advanceTimersByTime(30);
    stills.request("/m.mkv", 2, 1280);
    vi.advanceTimersByTime(30);
    answers[1]?.resolve("new");
    answers[0]?.resolve("old");
    await vi.runAllTimersAsync();
    expect(deps.show.mock.calls).toStrictEqual([["new"]]);
    expect(deps.setLoading.mock.calls).toStrictEqual([[true], [true], [false]]);
  });

  it("drops what was asked for the movie before", async () => {
    const { stills, deps, answers } = setup();
    stills.request("/a.mkv", 5, 1280);
    vi.advanceTimersByTime(30);
    stills.reset();
    answers[0]?.resolve("a");
    await vi.runAllTimersAsync();
    expect(deps.show).not.toHaveBeenCalled();
  });

  it("keeps the picture on a failure and ends the spinner", async () => {
    const { stills, deps, answers } = setup();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    stills.request("/m.mkv", 1, 1280);
    vi.advanceTimersByTime(30);
    answers[0]?.reject("ffmpeg failed");
    await vi.runAllTimersAsync();
    expect(deps.show).not.toHaveBeenCalled();
    expect(deps.setLoading.mock.calls.at(-1)).toStrictEqual([false]);
    expect(error).toHaveBeenCalledWith("frame_at failed:", "ffmpeg failed");
  });
});

describe("stillTime", () => {
  it.each<[number, number, number, number]>([
    [12, 600, 0.04, 12],
    [600, 600, 0.04, 599.96],
    [0, 0.02, 0.04, 0],
  ])("%s s of %s s with frames of %s s asks %s s", (t, duration, frame, expected) => {
    expect(stillTime(t, duration, frame)).toBeCloseTo(expected, 9);
  });
});
