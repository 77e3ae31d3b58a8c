import { describe, expect, it } from "vitest";
import { formatTime, parseTime, trimHours } from "./time";

describe("formatTime", () => {
  it.each([
    [Number.NaN, true, "--:--:--"],
    [Number.POSITIVE_INFINITY, true, "--:--:--"],
    [Number.NEGATIVE_INFINITY, false, "--:--:--"],
    [-5, true, "00:00:00.000"],
    [0, true, "00:00:00.000"],
    [59.9996, true, "00:01:00.000"],
    [59.9994, true, "00:00:59.999"],
    [0.0005, true, "00:00:00.001"],
    [3723.5, true, "01:02:03.500"],
    [3723.5, false, "01:02:03"],
    [59.6, false, "00:00:59"],
    [360000, true, "100:00:00.000"],
    [596.47, false, "00:09:56"],
  ])("formatTime(%s, %s) is %s", (seconds, withMillis, expected) => {
    expect(formatTime(seconds, withMillis)).toBe(expected);
  });

  it("shows milliseconds unless told not to", () => {
    expect(formatTime(1.25)).toBe("00:00:01.250");
  });
});

describe("parseTime", () => {
  it.each([
    ["90", 90],
    ["90s", 90],
    ["90S", 90],
    ["1:30", 90],
    ["01:30.0", 90],
    ["1:30,0", 90],
    ["00:01:30,5", 90.5],
    ["1:02:03.5", 3723.5],
    ["00:00:01,000", 1],
    [" 1 : 30 ", 90],
    ["\uFEFF1:30", 90],
    ["\t00:01:30.000\n", 90],
    [".5", 0.5],
    ["5.", 5],
    ["1.5e1", 15],
    ["1:1E1", 70],
    ["-1:30", -90],
    ["-90", -90],
    ["+1:30", 90],
    ["-0:00:01.5", -1.5],
  ])("reads %j as %s", (text, expected) => {
    expect(parseTime(text)).toBe(expected);
  });

  it.each([
    [""],
    ["   "],
    ["s"],
    ["abc"],
    ["1:2:3:4"],
    ["1::2"],
    [":30"],
    ["1:"],
    ["90ss"],
    ["1,5,5"],
    ["1 0"],
    ["1e999"],
    ["1e308:0"],
    ["Infinity"],
    ["NaN"],
    ["0x10"],
    ["1e"],
    ["1:-30"],
    ["1:+30"],
    ["--1"],
    ["- 1:30"],
    ["1:30-"],
  ])("cannot read %j", (text) => {
    expect(parseTime(text)).toBeNull();
  });

  it("reads every time formatTime writes", () => {
    for (const seconds of [0, 0.001, 59.999, 3723.5, 360000.25]) {
      expect(parseTime(formatTime(seconds))).toBe(seconds);
    }
  });
});

describe("trimHours", () => {
  it.each([
    [formatTime(75.5), "01:15.500"],
    ["01:02:05.000", "01:02:05.000"],
    ["00:00:05", "00:05"],
    ["--:--:--", "--:--:--"],
  ])("%s becomes %s", (text, expected) => {
    expect(trimHours(text)).toBe(expected);
  });
});
