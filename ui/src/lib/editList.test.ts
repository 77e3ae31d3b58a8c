import { describe, expect, it } from "vitest";
import type { Edit, EditKind } from "../types";
import {
  CSV_ACTION,
  CSV_ACTION_ALIASES,
  CSV_HEADER,
  csvQuote,
  readEditList,
  splitCsvLine,
  writeEditList,
} from "./editList";

function edit(changes: Partial<Edit>): Edit {
  return {
    id: "x",
    kind: "remove",
    start: 1,
    end: 2,
    text: "",
    durationMode: "fixed",
    duration: 10,
    enabled: true,
    ...changes,
  };
}

/** What a read edit holds apart from its fresh id. */
function withoutId({ id: _, ...rest }: Edit): Omit<Edit, "id"> {
  return rest;
}

const read = (text: string, defaultCardSeconds = 10) => readEditList(text, defaultCardSeconds);
const file = (...rows: string[]) => [CSV_HEADER, ...rows].map((row) => row + "\r\n").join("");

describe("csvQuote and splitCsvLine", () => {
  it.each([
    ["plain", "plain"],
    ["", ""],
    ["a,b", '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ["two\nlines", '"two\nlines"'],
    ["cr\rhere", '"cr\rhere"'],
    ["Größe – 東京", "Größe – 東京"],
  ])("quotes %j as %j and splits it back", (text, quoted) => {
    expect(csvQuote(text)).toBe(quoted);
    expect(splitCsvLine(`${quoted},next`)).toStrictEqual([text, "next"]);
  });

  it.each([
    ["", [""]],
    [",", ["", ""]],
    ["a,,b,", ["a", "", "b", ""]],
    ['ab"c,d"e,f', ["abc,de", "f"]],
    ['"a""b"', ['a"b']],
    ['"open, never closed', ["open, never closed"]],
    ['x,"a\nb",y', ["x", "a\nb", "y"]],
  ])("splits %j into %j", (line, fields) => {
    expect(splitCsvLine(line)).toStrictEqual(fields);
  });
});

describe("writeEditList", () => {
  it("writes the header and one CRLF-ended line per edit, in the given order, disabled ones too", () => {
    const text = writeEditList([
      edit({ kind: "replace", start: 186, end: 190.25, text: "Later, that day", duration: 7.5 }),
      edit({ kind: "replace", start: 5, end: 6, text: "x", durationMode: "match" }),
      edit({ kind: "textOverVideo", start: 3723.5, end: 3725, text: "Note", duration: 4 }),
      edit({ kind: "remove", start: 0, end: 10, text: "ignored", enabled: false }),
      edit({ kind: "mute", start: 1, end: 2, text: "ignored", duration: 3 }),
      edit({ kind: "replace", start: 1, end: 2, text: "", duration: 10 }),
    ]);
    expect(text).toBe(
      "start,end,action,text,card_seconds,enabled\r\n" +
        '00:03:06.000,00:03:10.250,replace,"Later, that day",7.5,yes\r\n' +
        "00:00:05.000,00:00:06.000,replace,x,match,yes\r\n" +
        "01:02:03.500,01:02:05.000,text-keep-audio,Note,match,yes\r\n" +
        "00:00:00.000,00:00:10.000,remove,-,-,no\r\n" +
        "00:00:01.000,00:00:02.000,mute,-,-,yes\r\n" +
        "00:00:01.000,00:00:02.000,replace,,10,yes\r\n",
    );
  });

  it("writes only the header for an empty list", () => {
    expect(writeEditList([])).toBe(CSV_HEADER + "\r\n");
  });
});

describe("readEditList round trip", () => {
  it("gives back kinds, times to the millisecond, card texts, card lengths and flags", () => {
    const edits = [
      edit({ kind: "remove", start: 0.0004, end: 12.3456, enabled: false }),
      edit({ kind: "replace", start: 20, end: 30, text: 'Commas, "quotes"\nand a second line', duration: 7.5 }),
      edit({ kind: "replace", start: 40, end: 45, text: "Größe – 東京 🎬", durationMode: "match", duration: 3 }),
      edit({ kind: "replace", start: 50, end: 55, text: "ten", duration: 10 }),
      edit({ kind: "replace", start: 56, end: 57, text: "tiny", duration: 1e-7 }),
      edit({ kind: "textOverVideo", start: 60, end: 70, text: "Meanwhile, far away" }),
      edit({ kind: "mute", start: 80, end: 81.5 }),
    ];
    const { edits: back, errors } = read(writeEditList(edits), 4);

    expect(errors).toStrictEqual([]);
    expect(back.map(withoutId)).toStrictEqual([
      { ...withoutId(edits[0]!), start: 0, end: 12.346, duration: 4 },
      withoutId(edits[1]!),
      { ...withoutId(edits[2]!), duration: 4 },
      withoutId(edits[3]!),
      withoutId(edits[4]!),
      { ...withoutId(edits[5]!), durationMode: "match", duration: 4 },
      { ...withoutId(edits[6]!), duration: 4 },
    ]);
    expect(new Set(back.map((e) => e.id)).size).toBe(back.length);
    expect(back.map((e) => e.id)).not.toContain("x");
  });

  it.each([
    ["-", ""],
    ["  padded  ", "padded"],
    ["a\r\nb", "a\nb"],
    ["a\rb", "a\nb"],
  ])("a card text %j reads back as %j", (text, expected) => {
    const { edits } = read(writeEditList([edit({ kind: "replace", text })]));
    expect(edits.map((e) => e.text)).toStrictEqual([expected]);
  });
});

describe("readEditList columns", () => {
  it.each([
    ["the default order", CSV_HEADER, "00:01:00,00:01:05,card,Hello,7,no"],
    ["another order", "enabled,text,card_seconds,action,end,start", "no,Hello,7,card,00:01:05,00:01:00"],
    ["padded, upper-case names", " Action , FROM,TO ,Message,Seconds,On", "card,1:00,1:05,Hello,7,no"],
    ["begin/finish/card/duration/active", "begin,finish,action,card,duration,active", "60,65,card,Hello,7,no"],
    ["stop/kind/card_duration", "start,stop,kind,text,card_duration,enabled", "60,65,card,Hello,7,no"],
    ["the first matching name", "start,end,action,text,seconds,card_seconds,on", "60,65,card,Hello,7,99,no"],
    ["unknown names at their default place", "start,x,action,y,z,w", "60,65,card,Hello,7,no"],
  ])("reads a header in %s", (_, header, row) => {
    const { edits, errors } = read(`${header}\n${row}\n`);
    expect(errors).toStrictEqual([]);
    expect(edits.map(withoutId)).toStrictEqual([
      { kind: "replace", start: 60, end: 65, text: "Hello", durationMode: "fixed", duration: 7, enabled: false },
    ]);
  });

  it("takes a first line without start or action as an edit, and the rest by the default order", () => {
    const { edits, errors } = read("From,To,Type,Message,Seconds,On\n1:00,1:05,replace,Hi,3,yes\n");
    expect(errors).toStrictEqual(["Line 1: could not read start/end/action."]);
    expect(edits.map(withoutId)).toStrictEqual([
      { kind: "replace", start: 60, end: 65, text: "Hi", durationMode: "fixed", duration: 3, enabled: true },
    ]);
  });

  it("reads a file without a header by the default order", () => {
    const { edits, errors } = read("10,20,cut\n30,40,mute,-,-,off\n");
    expect(errors).toStrictEqual([]);
    expect(edits.map((e) => [e.kind, e.start, e.end, e.enabled])).toStrictEqual([
      ["remove", 10, 20, true],
      ["mute", 30, 40, false],
    ]);
  });

  it.each([
    ["a header", `\uFEFF${CSV_HEADER}\n1,2,remove\n`],
    ["no header", "\uFEFF1,2,remove\n"],
  ])("ignores a byte-order mark before %s", (_, text) => {
    const { edits, errors } = read(text);
    expect(errors).toStrictEqual([]);
    expect(edits.map((e) => [e.kind, e.start, e.end])).toStrictEqual([["remove", 1, 2]]);
  });

  it("reads missing trailing columns as empty: enabled, default card length, empty text", () => {
    const { edits } = read(file("1,2,replace"), 6);
    expect(edits.map(withoutId)).toStrictEqual([
      { kind: "replace", start: 1, end: 2, text: "", durationMode: "fixed", duration: 6, enabled: true },
    ]);
  });
});

describe("readEditList fields", () => {
  it.each<[string, EditKind]>([
    ["remove", "remove"],
    ["cut", "remove"],
    ["delete", "remove"],
    ["replace", "replace"],
    ["card", "replace"],
    ["text-keep-audio", "textOverVideo"],
    ["text-over-video", "textOverVideo"],
    ["textovervideo", "textOverVideo"],
    ["text", "textOverVideo"],
    ["mute", "mute"],
    ["silence", "mute"],
  ])("reads the action %j", (word, kind) => {
    for (const spelling of [word, word.toUpperCase(), ` ${word} `]) {
      expect(read(file(`1,2,${spelling}`)).edits.map((e) => e.kind)).toStrictEqual([kind]);
    }
  });

  it("accepts every written action word, and no other word than those of the file format", () => {
    expect(CSV_ACTION).toStrictEqual({
      remove: "remove",
      replace: "replace",
      textOverVideo: "text-keep-audio",
      mute: "mute",
    });
    for (const [kind, word] of Object.entries(CSV_ACTION)) expect(CSV_ACTION_ALIASES[word]).toBe(kind);
    expect(Object.keys(CSV_ACTION_ALIASES).sort()).toStrictEqual([
      "card",
      "cut",
      "delete",
      "mute",
      "remove",
      "replace",
      "silence",
      "text",
      "text-keep-audio",
      "text-over-video",
      "textovervideo",
    ]);
    for (const word of ["skip", "blank", "title", ""]) {
      expect(read(file(`1,2,${word}`)).errors).toStrictEqual(["Line 2: could not read start/end/action."]);
    }
  });

  it.each([
    ["match", "match", 5],
    ["ORIGINAL", "match", 5],
    ["Same", "match", 5],
    ["7.5", "fixed", 7.5],
    ["0.25e1", "fixed", 2.5],
    ["0", "fixed", 0],
    ["", "fixed", 5],
    ["-", "fixed", 5],
    ["soon", "fixed", 5],
    ["0x10", "fixed", 5],
    ["Infinity", "fixed", 5],
    ["1e999", "fixed", 5],
  ])("reads the card seconds %j as %s %s", (value, durationMode, duration) => {
    const [e] = read(file(`1,2,replace,Hi,${value}`), 5).edits;
    expect([e?.durationMode, e?.duration]).toStrictEqual([durationMode, duration]);
  });

  it.each([
    ["yes", true],
    ["", true],
    ["maybe", true],
    ["no", false],
    ["False", false],
    ["0", false],
    [" OFF ", false],
  ])("reads the enabled flag %j as %s", (value, enabled) => {
    expect(read(file(`1,2,remove,-,-,${value}`)).edits.map((e) => e.enabled)).toStrictEqual([enabled]);
  });

  it("accepts negative times as read and times written as 90, 1:30 or 00:01:30,5", () => {
    const { edits } = read(file("-1:30,90,remove", '1:30,"00:01:30,5",mute'));
    expect(edits.map((e) => [e.start, e.end])).toStrictEqual([
      [-90, 90],
      [90, 90.5],
    ]);
  });
});

describe("readEditList errors", () => {
  it.each([
    ["the empty file", "", [], ["The file is empty."]],
    ["blank lines only", "\r\n  \n\t\r\r\n", [], ["The file is empty."]],
    ["a header only", CSV_HEADER + "\r\n", [], []],
  ])("reads %s", (_, text, edits, errors) => {
    expect(read(text)).toStrictEqual({ edits, errors });
  });

  it("skips unreadable records, counts only non-blank ones and reads the rest", () => {
    const text = [
      CSV_HEADER,
      "",
      "1:2:3:4,5,remove",
      "   ",
      "1,2,explode",
      "3,3,remove",
      "5,4,mute",
      "6,7,constructor",
      "6,7,__proto__",
      '8,9,replace,"two',
      'lines",3',
      "abc,9,remove",
      "10,11,remove",
      "",
    ].join("\n");
    const { edits, errors } = read(text);
    expect(errors).toStrictEqual([
      "Line 2: could not read start/end/action.",
      "Line 3: could not read start/end/action.",
      "Line 4: end must be after start.",
      "Line 5: end must be after start.",
      "Line 6: could not read start/end/action.",
      "Line 7: could not read start/end/action.",
      "Line 9: could not read start/end/action.",
    ]);
    expect(edits.map((e) => [e.kind, e.start, e.text])).toStrictEqual([
      ["replace", 8, "two\nlines"],
      ["remove", 10, ""],
    ]);
  });

  it("lets a quote left open run to the end of the text as one record", () => {
    const { edits, errors } = read(file('1,2,replace,"never closed', "3,4,remove"));
    expect(errors).toStrictEqual([]);
    expect(edits.map((e) => e.text)).toStrictEqual(["never closed\n3,4,remove"]);
  });

  it("orders the edits by start and keeps the file order of equal starts", () => {
    const { edits } = read(file("30,40,remove,-,-,yes", "10,20,mute", "30,35,replace,first", "10,15,replace,second"));
    expect(edits.map((e) => [e.start, e.kind])).toStrictEqual([
      [10, "mute"],
      [10, "replace"],
      [30, "remove"],
      [30, "replace"],
    ]);
  });
});
