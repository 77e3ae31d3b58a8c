import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cacheKey, FRAME_CACHE_SIZE, Stills, stillTime } from "./stills";
import { deferred } from "../testing/deferred";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function setup() {
  const answers: ReturnType<typeof deferred<string>>[] = [];
  const scrubbing = { on: true };
  const deps = {
    frameAt: vi.fn((_path: string, _time: number, _width: number, _accurate: boolean) => {
      const answer = deferred<string>();
      answers.push(answer);
      return answer.promise;
    }),
    show: vi.fn(),
    setLoading: vi.fn(),
    isScrubbing: () => scrubbing.on,
    setTimer: (run: () => void, ms: number) => setTimeout(run, ms),
    clearTimer: (handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
  return { stills: new Stills(deps), deps, answers, scrubbing };
}

describe("the exact still", () => {
  it("is asked after 30 ms of rest, and a move within them asks only for the newest time", async () => {
    const { stills, deps } = setup();
    stills.rest("/m.mkv", 1, 1280);
    vi.advanceTimersByTime(29);
    stills.cancelWait();
    stills.rest("/m.mkv", 2, 1280);
    vi.advanceTimersByTime(30);
    expect(deps.frameAt.mock.calls).toStrictEqual([["/m.mkv", 2, 1280, true]]);
    expect(deps.setLoading.mock.calls).toStrictEqual([[true], [false], [true]]);
  });

  it("shows only the newest answer and clears the spinner only with it", async () => {
    const { stills, deps, answers } = setup();
    stills.rest("/m.mkv", 1, 1280);
    vi.advanceTimersByTime(30);
    stills.rest("/m.mkv", 2, 1280);
    vi.advanceTimersByTime(30);
    answers[0]?.resolve("old");
    await vi.runAllTimersAsync();
    answers[1]?.resolve("new");
    await vi.runAllTimersAsync();
    expect(deps.show.mock.calls).toStrictEqual([["new"]]);
    expect(deps.setLoading.mock.calls).toStrictEqual([[true], [true], [false]]);
  });

  // A held arrow key or a turning wheel rests the playhead every 33 ms; on a busy machine each exact still takes
  // seconds, and every one asked for took a worker of the back end, so the clip that Space then asked for waited
  // behind them all.
  it("asks one at a time: while one is on its way only the newest time waits, and playback drops it", async () => {
    const { stills, deps, answers } = setup();
    for (let t = 1; t <= 30; t++) {
      stills.rest("/m.mkv", t, 1280);
      vi.advanceTimersByTime(33);
    }
    expect(deps.frameAt.mock.calls).toStrictEqual([["/m.mkv", 1, 1280, true]]);
    answers[0]?.resolve("first");
    await vi.runAllTimersAsync();
    expect(deps.frameAt.mock.calls.slice(1)).toStrictEqual([["/m.mkv", 30, 1280, true]]);
    expect(deps.show).not.toHaveBeenCalled();
    answers[1]?.resolve("thirty");
    await vi.runAllTimersAsync();
    expect(deps.show.mock.calls).toStrictEqual([["thirty"]]);
    expect(deps.setLoading).toHaveBeenLastCalledWith(false);

    // Playback starts while a still waits for the one on its way: the waiting one is never asked for.
    stills.rest("/m.mkv", 40, 1280);
    vi.advanceTimersByTime(30);
    stills.rest("/m.mkv", 41, 1280);
    vi.advanceTimersByTime(30);
    stills.cancelWait();
    expect(deps.setLoading).toHaveBeenLastCalledWith(false);
    answers[2]?.resolve("forty");
    await vi.runAllTimersAsync();
    expect(deps.frameAt).toHaveBeenCalledTimes(3);
    expect(deps.show.mock.calls.slice(1)).toStrictEqual([]);
  });

  it("ends the spinner when its wait is cancelled before the still is asked, and only then", async () => {
    const { stills, deps, answers } = setup();
    // Playback or a drag begins within the quiet time: the still is never asked, so no answer would end it.
    stills.rest("/m.mkv", 1, 1280);
    vi.advanceTimersByTime(10);
    stills.cancelWait();
    await vi.runAllTimersAsync();
    expect(deps.frameAt).not.toHaveBeenCalled();
    expect(deps.setLoading.mock.calls).toStrictEqual([[true], [false]]);

    // Asked already: the spinner turns until the answer, which shows.
    deps.setLoading.mockClear();
    stills.rest("/m.mkv", 2, 1280);
    vi.advanceTimersByTime(30);
    stills.cancelWait();
    expect(deps.setLoading.mock.calls).toStrictEqual([[true]]);
    answers[0]?.resolve("two");
    await vi.runAllTimersAsync();
    expect(deps.show.mock.calls).toStrictEqual([["two"]]);
    expect(deps.setLoading.mock.calls).toStrictEqual([[true], [false]]);
  });

  it("drops what was asked for the movie before", async () => {
    const { stills, deps, answers } = setup();
    stills.rest("/a.mkv", 5, 1280);
    vi.advanceTimersByTime(30);
    stills.reset();
    answers[0]?.resolve("a");
    await vi.runAllTimersAsync();
    expect(deps.show).not.toHaveBeenCalled();
  });

  it("keeps the picture on a failure and ends the spinner", async () => {
    const { stills, deps, answers } = setup();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    stills.rest("/m.mkv", 1, 1280);
    vi.advanceTimersByTime(30);
    answers[0]?.reject("ffmpeg failed");
    await vi.runAllTimersAsync();
    expect(deps.show).not.toHaveBeenCalled();
    expect(deps.setLoading.mock.calls.at(-1)).toStrictEqual([false]);
    expect(error).toHaveBeenCalledWith("frame_at failed:", "ffmpeg failed");
  });
});

describe("fast stills while scrubbing", () => {
  it.each<[number, number, boolean]>([
    [12.1, 12.2, true],
    [11.75, 12.2, true],
    [12.25, 12.3, true],
    [12.2, 12.25, false],
    [11.7, 11.75, false],
  ])("%s s and %s s share a still: %s", (a, b, shared) => {
    expect(cacheKey("/m.mkv", a) === cacheKey("/m.mkv", b)).toBe(shared);
  });

  it("asks at most two at once, keeps only the newest time waiting, and answers from the cache", async () => {
    const { stills, deps, answers } = setup();
    for (const time of [1, 2, 3, 4, 5]) stills.scrub("/m.mkv", time);
    expect(deps.frameAt.mock.calls.map((call) => call[1])).toStrictEqual([1, 2]);
    answers[0]?.resolve("one");
    await vi.runAllTimersAsync();
    expect(deps.frameAt.mock.calls.map((call) => call[1])).toStrictEqual([1, 2, 5]);
    expect(deps.frameAt.mock.calls[2]).toStrictEqual(["/m.mkv", 5, 720, false]);
    answers[1]?.resolve("two");
    answers[2]?.resolve("five");
    await vi.runAllTimersAsync();
    stills.scrub("/m.mkv", 1.1);
    expect(deps.show.mock.calls).toStrictEqual([["one"], ["two"], ["five"], ["one"]]);
    expect(deps.frameAt).toHaveBeenCalledTimes(3);
  });

  it("keeps a still that arrives after the drag but does not show it over the exact one", async () => {
    const { stills, deps, answers, scrubbing } = setup();
    stills.scrub("/m.mkv", 7);
    scrubbing.on = false;
    answers[0]?.resolve("late");
    await vi.runAllTimersAsync();
    expect(deps.show).not.toHaveBeenCalled();
    scrubbing.on = true;
    stills.scrub("/m.mkv", 7);
    expect(deps.show.mock.calls).toStrictEqual([["late"]]);
  });

  it("drops the oldest of 600 first, also when it was used again", async () => {
    const { stills, deps, answers } = setup();
    for (let n = 0; n <= FRAME_CACHE_SIZE; n++) {
      stills.scrub("/m.mkv", n / 2);
      answers[n]?.resolve(`still ${n}`);
      await vi.runAllTimersAsync();
      if (n === 1) stills.scrub("/m.mkv", 0);
    }
    deps.show.mockClear();
    stills.scrub("/m.mkv", 0.5);
    expect(deps.show.mock.calls).toStrictEqual([["still 1"]]);
    stills.scrub("/m.mkv", 0);
    expect(deps.show).toHaveBeenCalledTimes(1);
    expect(deps.frameAt).toHaveBeenCalledTimes(FRAME_CACHE_SIZE + 2);
  });

  it("forgets the stills of the movie before, and what it still had on the way", async () => {
    const { stills, deps, answers } = setup();
    stills.scrub("/a.mkv", 3);
    answers[0]?.resolve("a");
    await vi.runAllTimersAsync();
    stills.scrub("/a.mkv", 4);
    stills.reset();
    answers[1]?.resolve("a, late");
    await vi.runAllTimersAsync();
    deps.show.mockClear();
    stills.scrub("/a.mkv", 3);
    stills.scrub("/b.mkv", 5);
    expect(deps.show).not.toHaveBeenCalled();
    expect(deps.frameAt.mock.calls.slice(2).map((call) => [call[0], call[1]])).toStrictEqual([
      ["/a.mkv", 3],
      ["/b.mkv", 5],
    ]);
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
