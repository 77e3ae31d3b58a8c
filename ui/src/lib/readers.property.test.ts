// Properties of the page's readers of outside text, over random inputs: any text is read
// without throwing and gives only sound values, and an edit list written by the page reads
// back as the same edits.
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import type { Edit, EditKind } from "../types";
import { cleanCueText, parseAss, parseSrt } from "./cues";
import { readEditList, writeEditList } from "./editList";
import { formatTime, parseTime } from "./time";

// Pieces that steer random text into the readers' own shapes.
const TOKENS = [
  ",",
  '"',
  '""',
  "\n",
  "\r",
  "\r\n",
  " ",
  "\t",
  "\u00a0",
  "-",
  "-->",
  ":",
  ".",
  "e",
  "s",
  "Dialogue:",
  "start",
  "action",
  "replace",
  "card",
  "match",
  "no",
  "00:01:02,500",
  "1:02:03.5",
  "0",
  "9",
  "+",
  "ä",
  "東京",
  "🎬",
  "\ud800",
];
const anyText = fc
  .array(fc.oneof(fc.constantFrom(...TOKENS), fc.string({ unit: "binary", maxLength: 4 })), { maxLength: 60 })
  .map((pieces) => pieces.join(""));

const ordered = (times: readonly number[]) => times.every((t, i) => i === 0 || times[i - 1]! <= t);

describe("readers take any text", () => {
  it.each([
    [
      "readEditList",
      (text: string) => {
        const { edits, errors } = readEditList(text, 4);
        for (const e of edits) {
          expect(Number.isFinite(e.start) && Number.isFinite(e.end) && e.start < e.end).toBe(true);
          expect(Number.isFinite(e.duration)).toBe(true);
        }
        expect(ordered(edits.map((e) => e.start))).toBe(true);
        for (const error of errors) expect(error).toMatch(/^(Line \d+: .+|The file is empty\.)$/);
      },
    ],
    [
      "parseTime",
      (text: string) => {
        const t = parseTime(text);
        expect(t === null || Number.isFinite(t)).toBe(true);
      },
    ],
    [
      "parseSrt",
      (text: string) => {
        for (const cue of parseSrt(text)) expect(Number.isFinite(cue.start) && Number.isFinite(cue.end)).toBe(true);
      },
    ],
    [
      "parseAss",
      (text: string) => {
        const cues = parseAss(text);
        for (const cue of cues) expect(Number.isFinite(cue.start) && Number.isFinite(cue.end)).toBe(true);
        expect(ordered(cues.map((c) => c.start))).toBe(true);
      },
    ],
    [
      "cleanCueText",
      (text: string) => {
        const clean = cleanCueText(text);
        expect(clean).toBe(clean.trim());
      },
    ],
  ])("%s", (_, check) => {
    fc.assert(fc.property(anyText, check), { numRuns: 500 });
  });

  it("parseTime reads what formatTime writes to the millisecond", () => {
    fc.assert(
      fc.property(fc.double({ min: 0, max: 1e7, noNaN: true }), (seconds) => {
        const back = parseTime(formatTime(seconds));
        expect(back).not.toBeNull();
        expect(Math.abs(back! - seconds)).toBeLessThanOrEqual(0.0005 + 1e-9 * seconds);
        expect(formatTime(back!)).toBe(formatTime(seconds));
      }),
      { numRuns: 1000 },
    );
  });
});

// Card texts with what quoting must survive.
const cardText = fc
  .array(fc.constantFrom(",", '"', "\n", "\r\n", "\r", " ", "-", "a", "Z", "ä", "–", "東京", "🎬", "é"), {
    maxLength: 12,
  })
  .map((pieces) => pieces.join(""));

const randomEdit = fc
  .record({
    kind: fc.constantFrom<EditKind>("remove", "replace", "textOverVideo", "mute"),
    startMs: fc.integer({ min: 0, max: 360_000_000 }),
    lengthMs: fc.integer({ min: 1, max: 3_600_000 }),
    // Times between whole milliseconds, which the file rounds away.
    jitter: fc.tuple(
      fc.double({ min: -0.0004, max: 0.0004, noNaN: true }),
      fc.double({ min: -0.0004, max: 0.0004, noNaN: true }),
    ),
    text: cardText,
    durationMode: fc.constantFrom<Edit["durationMode"]>("fixed", "match"),
    duration: fc.double({ min: 1e-6, max: 1e6, noNaN: true }),
    enabled: fc.boolean(),
  })
  .map(({ startMs, lengthMs, jitter, ...rest }) => ({
    ...rest,
    id: "x",
    start: startMs / 1000 + jitter[0],
    end: (startMs + lengthMs) / 1000 + jitter[1],
  }));

describe("writeEditList then readEditList", () => {
  it("gives back the edits: times to the millisecond, texts trimmed, card lengths where the file has them", () => {
    const defaultCardSeconds = 4;
    fc.assert(
      fc.property(fc.array(randomEdit, { maxLength: 8 }), (edits) => {
        const { edits: back, errors } = readEditList(writeEditList(edits), defaultCardSeconds);
        expect(errors).toStrictEqual([]);
        // The reader orders by start, keeping the file's order among equal ones.
        const millis = (t: number) => Math.floor(Math.max(0, t) * 1000 + 0.5);
        const expected = [...edits].sort((a, b) => millis(a.start) - millis(b.start));
        expect(back).toHaveLength(expected.length);
        back.forEach((got, i) => {
          const want = expected[i]!;
          const hasCard = want.kind === "replace" || want.kind === "textOverVideo";
          const text = want.text.replace(/\r\n?/g, "\n").trim();
          const fixed = want.kind === "replace" && want.durationMode === "fixed";
          expect({ ...got, id: "x", start: formatTime(got.start), end: formatTime(got.end) }).toStrictEqual({
            id: "x",
            kind: want.kind,
            start: formatTime(want.start),
            end: formatTime(want.end),
            text: hasCard && text !== "-" ? text : "",
            durationMode: fixed || !hasCard ? "fixed" : "match",
            duration: fixed ? want.duration : defaultCardSeconds,
            enabled: want.enabled,
          });
          expect(Math.abs(got.start - want.start)).toBeLessThanOrEqual(0.0005);
          expect(Math.abs(got.end - want.end)).toBeLessThanOrEqual(0.0005);
        });
      }),
      { numRuns: 500 },
    );
  });
});
