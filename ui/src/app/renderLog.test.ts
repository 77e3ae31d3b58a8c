import { describe, expect, it } from "vitest";
import type { RenderProgress } from "../types";
import { appendLogLine, NO_PROGRESS, nextProgress, progressText, progressWidth } from "./renderLog";

const lines = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `line ${from + i}`);

describe("the log cap", () => {
  it.each([
    // lines held, lines held after one more
    [0, lines(1, 1)],
    [300, lines(1, 301)],
    [400, lines(1, 401)],
    [401, lines(102, 402)],
  ])("%i lines held", (held, after) => {
    expect(appendLogLine(lines(1, held), `line ${held + 1}`)).toStrictEqual(after);
  });

  it("keeps 301 to 401 of the newest lines through a long render", () => {
    let log: string[] = [];
    for (let n = 1; n <= 1000; n++) {
      log = appendLogLine(log, `line ${n}`);
      expect(log.length).toBeLessThanOrEqual(401);
      if (n > 400) expect(log.length).toBeGreaterThanOrEqual(301);
      // Contiguous and ending with the newest line.
      expect([log[0], log[log.length - 1]]).toStrictEqual([`line ${n - log.length + 1}`, `line ${n}`]);
    }
  });

  it("leaves the held log as it was", () => {
    const held = lines(1, 401);
    appendLogLine(held, "line 402");
    expect(held).toStrictEqual(lines(1, 401));
  });
});

describe("progress", () => {
  const joining: RenderProgress = { stage: "join", percent: 77, message: "Joining the pieces (stream copy)" };

  it.each([
    [
      "a message replaces the last",
      joining,
      { stage: "mux", percent: 90, message: "Writing the final file" },
      { stage: "mux", percent: 90, message: "Writing the final file" },
    ],
    [
      "an empty message keeps the last",
      joining,
      { stage: "join", percent: 81.25, message: "" },
      { stage: "join", percent: 81.25, message: "Joining the pieces (stream copy)" },
    ],
    [
      "nothing shown yet",
      NO_PROGRESS,
      { stage: "probe", percent: 0, message: "" },
      { stage: "probe", percent: 0, message: "" },
    ],
  ])("%s", (_, shown, event, next) => {
    expect(nextProgress(shown, event)).toStrictEqual(next);
  });

  it.each([
    [
      { stage: "join", percent: 81.25, message: "Joining the pieces (stream copy)" },
      "81% · Joining the pieces (stream copy)",
      "81.3%",
    ],
    [{ stage: "probe", percent: 0, message: "" }, "0% · probe", "0.0%"],
    [{ stage: "done", percent: 100, message: "Done" }, "100% · Done", "100.0%"],
  ])("%j reads %j", (progress, text, width) => {
    expect(progressText(progress)).toBe(text);
    expect(progressWidth(progress)).toBe(width);
  });
});
