import { describe, expect, it } from "vitest";
import type { Edit } from "../types";
import { changeEdit, neighbour, newEdit, sortEdits, withEnd, withStart } from "./editOps";

const edit = (id: string, start: number, end: number): Edit => ({
  id,
  kind: "remove",
  start,
  end,
  text: "",
  durationMode: "fixed",
  duration: 10,
  enabled: true,
});

describe("a new edit", () => {
  it.each<[string, number, number, number, [number, number]]>([
    // name, start, end, movie length, expected range
    ["inside the movie", 20, 30, 600, [20, 30]],
    ["clamped at both ends", -5, 900, 600, [0, 600]],
    ["at the very end (Start here at the end)", 600, 600, 600, [600, 600]],
    ["ending at 0 (End here at 0)", 0, 0, 600, [0, 1]],
    ["ending at 0 in a movie under 1 s", 0, 0, 0.4, [0, 0.4]],
    ["reversed", 30, 20, 600, [30, 31]],
  ])("%s", (_, start, end, duration, range) => {
    const made = newEdit(start, end, "mute", duration, 7.5);
    expect([made.start, made.end]).toStrictEqual(range);
    expect(made).toMatchObject({ kind: "mute", text: "", durationMode: "fixed", duration: 7.5, enabled: true });
  });

  it("gets a fresh id each time", () => {
    expect(newEdit(0, 1, "remove", 10, 10).id).not.toBe(newEdit(0, 1, "remove", 10, 10).id);
  });
});

describe("moving the ends of an edit", () => {
  it.each<[string, Partial<Edit>, Partial<Edit>]>([
    ["a start before the end keeps the end", withStart(edit("a", 10, 30), 15, 10, 600), { start: 15, end: 30 }],
    ["a start at the end pushes the end on", withStart(edit("a", 10, 30), 30, 10, 600), { start: 30, end: 40 }],
    [
      "a start past the end, near the movie's end",
      withStart(edit("a", 10, 30), 595, 10, 600),
      { start: 595, end: 600 },
    ],
    ["an end after the start keeps the start", withEnd(edit("a", 10, 30), 25, 10), { start: 10, end: 25 }],
    ["an end at the start pulls the start back", withEnd(edit("a", 10, 30), 10, 10), { start: 0, end: 10 }],
    ["an end before the start, near 0", withEnd(edit("a", 10, 30), 4, 10), { start: 0, end: 4 }],
  ])("%s", (_, changes, expected) => {
    expect(changes).toStrictEqual(expected);
  });
});

describe("the list order", () => {
  it("sorts by start and keeps equal starts in their order", () => {
    const list = [edit("c", 30, 40), edit("a", 10, 20), edit("b", 10, 15)];
    expect(sortEdits(list).map((e) => e.id)).toStrictEqual(["a", "b", "c"]);
  });

  it("re-sorts after a change", () => {
    const list = [edit("a", 10, 20), edit("b", 30, 40)];
    expect(changeEdit(list, "a", { start: 50, end: 60 }).map((e) => e.id)).toStrictEqual(["b", "a"]);
  });

  it.each<[string, string | null, -1 | 1, string | null]>([
    ["none highlighted, up", null, -1, "a"],
    ["none highlighted, down", null, 1, "a"],
    ["down from the first", "a", 1, "b"],
    ["up from the first stays", "a", -1, "a"],
    ["down from the last stays", "c", 1, "c"],
    ["a highlight no longer in the list", "gone", 1, "a"],
  ])("neighbour: %s", (_, selected, step, expected) => {
    expect(neighbour([edit("a", 0, 1), edit("b", 1, 2), edit("c", 2, 3)], selected, step)).toBe(expected);
  });

  it("has no neighbour in an empty list", () => {
    expect(neighbour([], null, 1)).toBeNull();
  });
});
