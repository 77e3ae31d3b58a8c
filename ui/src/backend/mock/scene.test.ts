import { describe, expect, it, vi } from "vitest";
import { deferred } from "../../testing/deferred";
import { DEMO_MOVIE, DIALOG_DELAY_MS, playDemoScene, SELECT_DELAY_MS, type DemoPage } from "./scene";

/** A page that records what the scene does, and the delays it asks for, in order. */
function recorder(opened: Promise<void> = Promise.resolve()) {
  const done: unknown[] = [];
  const page: DemoPage = {
    openMovie: (path) => {
      done.push(["open", path]);
      return opened;
    },
    seek: (time) => done.push(["seek", time]),
    openDialog: (dialog) => done.push(["dialog", dialog]),
    selectEdit: (n) => done.push(["select", n]),
  };
  const later = (run: () => void, ms: number) => {
    done.push(["wait", ms]);
    run();
  };
  return { done, page, later };
}

describe("the demo scene", () => {
  it.each<[string, string, unknown[]]>([
    ["nothing without demo", "?t=30&dialog=help", []],
    ["demo opens the sample movie", "?demo", [["open", DEMO_MOVIE]]],
    [
      "t, dialog and sel set the scene, the dialog and the highlight after their delays",
      "?demo&t=30&dialog=render&sel=2",
      [
        ["open", DEMO_MOVIE],
        ["seek", 30],
        ["wait", DIALOG_DELAY_MS],
        ["dialog", "render"],
        ["wait", SELECT_DELAY_MS],
        ["select", 2],
      ],
    ],
    [
      "an unknown dialog, a zero time and no edit number do nothing",
      "?demo&t=0&dialog=none&sel=0",
      [["open", DEMO_MOVIE]],
    ],
    [
      "words where numbers belong do nothing",
      "?demo&t=soon&sel=x&dialog=settings",
      [
        ["open", DEMO_MOVIE],
        ["wait", DIALOG_DELAY_MS],
        ["dialog", "settings"],
      ],
    ],
  ])("%s", async (_, search, expected) => {
    const { done, page, later } = recorder();
    await playDemoScene(search, page, later);
    expect(done).toStrictEqual(expected);
  });

  it("sets the scene only once the movie is open", async () => {
    const open = deferred<void>();
    const { done, page, later } = recorder(open.promise);
    const scene = playDemoScene("?demo&t=30", page, later);
    await Promise.resolve();
    expect(done).toStrictEqual([["open", DEMO_MOVIE]]);
    open.resolve();
    await scene;
    expect(done).toStrictEqual([
      ["open", DEMO_MOVIE],
      ["seek", 30],
    ]);
  });

  it("waits by the browser's timer when no other is given", async () => {
    vi.useFakeTimers();
    try {
      const { done, page } = recorder();
      await playDemoScene("?demo&dialog=help&sel=1", page);
      expect(done).toStrictEqual([["open", DEMO_MOVIE]]);
      vi.advanceTimersByTime(SELECT_DELAY_MS);
      expect(done).toStrictEqual([
        ["open", DEMO_MOVIE],
        ["select", 1],
      ]);
      vi.advanceTimersByTime(DIALOG_DELAY_MS - SELECT_DELAY_MS);
      expect(done).toStrictEqual([
        ["open", DEMO_MOVIE],
        ["select", 1],
        ["dialog", "help"],
      ]);
    } finally {
      vi.useRealTimers();
    }
  });
});
