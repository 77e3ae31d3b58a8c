import { describe, expect, it } from "vitest";
import { formatTime, parseTime, tickLabels, trimHours } from "./time";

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

describe("tickLabels", () => {
  it.each<[number, string[]]>([
    [600, ["00:00", "01:00", "02:00", "03:00", "04:00", "05:00", "06:00", "07:00", "08:00", "09:00", "10:00"]],
    [
      5,
      [
        "00:00.0",
        "00:00.5",
        "00:01.0",
        "00:01.5",
        "00:02.0",
        "00:02.5",
        "00:03.0",
        "00:03.5",
        "00:04.0",
        "00:04.5",
        "00:05.0",
      ],
    ],
    [
      4,
      [
        "00:00.0",
        "00:00.4",
        "00:00.8",
        "00:01.2",
        "00:01.6",
        "00:02.0",
        "00:02.4",
        "00:02.8",
        "00:03.2",
        "00:03.6",
        "00:04.0",
      ],
    ],
    [
      0.3,
      [
        "00:00.00",
        "00:00.03",
        "00:00.06",
        "00:00.09",
        "00:00.12",
        "00:00.15",
        "00:00.18",
        "00:00.21",
        "00:00.24",
        "00:00.27",
        "00:00.30",
      ],
    ],
    [
      7200,
      [
        "00:00",
        "12:00",
        "24:00",
        "36:00",
        "48:00",
        "01:00:00",
        "01:12:00",
        "01:24:00",
        "01:36:00",
        "01:48:00",
        "02:00:00",
      ],
    ],
  ])("a %s s movie", (duration, expected) => {
    expect(tickLabels(duration)).toStrictEqual(expected);
  });

  it("every label differs from its neighbours, whatever the length", () => {
    for (const duration of [0.01, 0.1, 0.2, 0.9, 1, 2.5, 5, 9.99, 10, 10.5, 17.064, 59, 61, 362, 3601]) {
      const labels = tickLabels(duration);
      for (let i = 1; i < labels.length; i++) expect(labels[i], `${duration} s, tick ${i}`).not.toBe(labels[i - 1]);
    }
  });
});
