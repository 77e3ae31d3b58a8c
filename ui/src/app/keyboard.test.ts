import { describe, expect, it, vi } from "vitest";
import { SHORTCUTS, type KeyActions, type KeyContext } from "../lib/shortcuts";
import { handleKey, type KeyPress } from "./keyboard";

const base: KeyContext = {
  dialog: "none",
  hasMovie: true,
  opening: false,
  rendering: false,
  hasSelection: true,
  hasEdits: true,
  frame: 1 / 25,
  duration: 600,
};

function actionsSpy() {
  const calls: unknown[][] = [];
  const actions = new Proxy({} as KeyActions, {
    get:
      (_, name: string) =>
      (...args: unknown[]) =>
        calls.push([name, ...args]),
  });
  return { actions, calls };
}

type Mods = Partial<Pick<KeyPress, "ctrlKey" | "metaKey" | "shiftKey" | "inField">>;

function press(key: string, mods: Mods, context: Partial<KeyContext>) {
  const { actions, calls } = actionsSpy();
  const preventDefault = vi.fn();
  const handled = handleKey(
    { key, ctrlKey: false, metaKey: false, shiftKey: false, inField: false, preventDefault, ...mods },
    { ...base, ...context },
    actions,
  );
  return { handled, calls, prevented: preventDefault.mock.calls.length > 0 };
}

describe("the keyboard map", () => {
  it.each<[string, string, Mods, Partial<KeyContext>, unknown[] | null, boolean]>([
    // name, key, modifiers, context, the action called (null: none), browser action prevented
    ["Space plays", " ", {}, {}, ["togglePlaying"], true],
    ["← steps one frame back", "ArrowLeft", {}, {}, ["seekBy", -1 / 25], true],
    ["→ steps one frame on", "ArrowRight", {}, {}, ["seekBy", 1 / 25], true],
    ["Shift+← steps 1 s back", "ArrowLeft", { shiftKey: true }, {}, ["seekBy", -1], true],
    ["Shift+→ steps 1 s on", "ArrowRight", { shiftKey: true }, {}, ["seekBy", 1], true],
    ["Ctrl+← steps 10 s back", "ArrowLeft", { ctrlKey: true }, {}, ["seekBy", -10], true],
    ["Meta+→ steps 10 s on", "ArrowRight", { metaKey: true }, {}, ["seekBy", 10], true],
    ["Home goes to 0", "Home", {}, {}, ["seekTo", 0], true],
    ["End goes to the duration", "End", {}, {}, ["seekTo", 600], true],
    ["i sets the start", "i", {}, {}, ["setStart"], false],
    ["I (Shift) sets the start", "I", { shiftKey: true }, {}, ["setStart"], false],
    ["o sets the end", "o", {}, {}, ["setEnd"], false],
    ["n adds an edit", "N", {}, {}, ["newEdit"], false],
    ["c toggles subtitles", "c", {}, {}, ["toggleSubs"], false],
    ["[ jumps to the start", "[", {}, {}, ["jumpToSelected", "start"], false],
    ["] jumps to the end", "]", {}, {}, ["jumpToSelected", "end"], false],
    ["[ without a highlight", "[", {}, { hasSelection: false }, null, false],
    ["Delete removes", "Delete", {}, {}, ["deleteSelected"], false],
    ["Backspace removes", "Backspace", {}, {}, ["deleteSelected"], false],
    ["Delete without a highlight", "Delete", {}, { hasSelection: false }, null, false],
    ["Escape un-highlights", "Escape", {}, {}, ["unselect"], false],
    ["↑ highlights the previous", "ArrowUp", {}, {}, ["selectNeighbour", -1], true],
    ["↓ highlights the next", "ArrowDown", {}, { hasSelection: false }, ["selectNeighbour", 1], true],
    ["↓ on an empty list is still prevented", "ArrowDown", {}, { hasEdits: false }, null, true],
    ["1 cuts", "1", {}, {}, ["setSelectedKind", "remove"], false],
    ["2 cuts with a card", "2", {}, {}, ["setSelectedKind", "replace"], false],
    ["3 lays a card over", "3", {}, {}, ["setSelectedKind", "textOverVideo"], false],
    ["4 mutes", "4", {}, {}, ["setSelectedKind", "mute"], false],
    ["4 without a highlight", "4", {}, { hasSelection: false }, null, false],
    ["? opens the help", "?", { shiftKey: true }, {}, ["openDialog", "help"], false],
    ["Ctrl+O opens a movie", "o", { ctrlKey: true }, {}, ["openMovie"], true],
    ["Ctrl+O without a movie", "O", { ctrlKey: true, shiftKey: true }, { hasMovie: false }, ["openMovie"], true],
    ["Ctrl+O in a field", "o", { ctrlKey: true, inField: true }, {}, ["openMovie"], true],
    ["Ctrl+S saves", "s", { ctrlKey: true }, {}, ["saveEdits"], true],
    ["Ctrl+S in a field (the time box)", "s", { ctrlKey: true, inField: true }, {}, ["saveEdits"], true],
    ["Ctrl+S without a movie is left alone", "s", { ctrlKey: true }, { hasMovie: false }, null, false],
    ["Ctrl+L loads", "l", { ctrlKey: true }, {}, ["loadEdits"], true],
    [
      "Ctrl+Enter opens the render dialog",
      "Enter",
      { ctrlKey: true },
      { hasEdits: false },
      ["openDialog", "render"],
      true,
    ],
    ["Ctrl+← in a field is left alone", "ArrowLeft", { ctrlKey: true, inField: true }, {}, null, false],
    ["Ctrl+A is left alone", "a", { ctrlKey: true }, {}, null, false],
    ["Ctrl+I is not I", "i", { ctrlKey: true }, {}, null, false],
    ["plain keys in a field are left alone", "i", { inField: true }, {}, null, false],
    ["Space in a field is left alone", " ", { inField: true }, {}, null, false],
    ["plain keys without a movie are left alone", " ", {}, { hasMovie: false }, null, false],
    ["Home without a movie is left alone", "Home", {}, { hasMovie: false }, null, false],
    [
      "? opens the help on the welcome screen",
      "?",
      { shiftKey: true },
      { hasMovie: false },
      ["openDialog", "help"],
      false,
    ],
    ["? in a field on the welcome screen is left alone", "?", { inField: true }, { hasMovie: false }, null, false],
    ["an unknown key", "x", {}, {}, null, false],
  ])("%s", (_, key, mods, context, action, prevented) => {
    const result = press(key, mods, context);
    expect(result.calls).toStrictEqual(action ? [action] : []);
    expect(result.prevented).toBe(prevented);
  });

  it.each<[string, string, Mods, KeyContext["dialog"], unknown[] | null]>([
    ["Escape closes the help", "Escape", {}, "help", ["closeDialog"]],
    ["Escape closes the settings", "Escape", {}, "settings", ["closeDialog"]],
    ["Escape leaves the render dialog open", "Escape", {}, "render", null],
    ["Ctrl+O waits for the dialog", "o", { ctrlKey: true }, "help", null],
    ["Ctrl+Enter waits for the dialog", "Enter", { ctrlKey: true }, "settings", null],
    ["Space waits for the dialog", " ", {}, "render", null],
    ["? waits for the dialog", "?", {}, "help", null],
  ])("with a dialog open: %s", (_, key, mods, dialog, action) => {
    const result = press(key, mods, { dialog });
    expect(result.calls).toStrictEqual(action ? [action] : []);
    expect(result.prevented).toBe(false);
  });

  it.each<[string, string, Mods, unknown[] | null]>([
    ["I does not add to the list being replaced", "i", {}, null],
    ["O does not add", "o", {}, null],
    ["N does not add", "n", {}, null],
    ["Delete does not remove", "Delete", {}, null],
    ["2 does not change a kind", "2", {}, null],
    ["Ctrl+L does not load", "l", { ctrlKey: true }, null],
    ["Ctrl+Enter does not open the render dialog", "Enter", { ctrlKey: true }, null],
    ["Ctrl+O still opens (the newest open wins)", "o", { ctrlKey: true }, ["openMovie"]],
    ["seeking still works", "End", {}, ["seekTo", 600]],
    ["Ctrl+S still saves", "s", { ctrlKey: true }, ["saveEdits"]],
  ])("while a movie is opening: %s", (_, key, mods, action) => {
    expect(press(key, mods, { opening: true }).calls).toStrictEqual(action ? [action] : []);
  });

  // The store says a render runs even where the dialog would not: no key may reach the page.
  it.each<[string, string, Mods]>([
    ["Escape", "Escape", {}],
    ["Space", " ", {}],
    ["Ctrl+O", "o", { ctrlKey: true }],
    ["Delete", "Delete", {}],
  ])("while a render runs: %s does nothing", (_, key, mods) => {
    for (const dialog of ["none", "render"] as const) {
      expect(press(key, mods, { rendering: true, dialog })).toMatchObject({ calls: [], prevented: false });
    }
  });
});

/** The presses a help label names: "Ctrl+← / →" is Ctrl with ← and with →, "1 2 3 4" four keys. */
function pressesOf(label: string): { key: string; mods: Mods }[] {
  const NAMES: Record<string, string> = {
    "←": "ArrowLeft",
    "→": "ArrowRight",
    "↑": "ArrowUp",
    "↓": "ArrowDown",
    Space: " ",
    Esc: "Escape",
  };
  const modifier = /^(Ctrl|Shift)\+/.exec(label)?.[1];
  const rest = modifier ? label.slice(modifier.length + 1) : label;
  const mods: Mods = modifier === "Ctrl" ? { ctrlKey: true } : modifier === "Shift" ? { shiftKey: true } : {};
  return rest
    .split(/ \/ | /)
    .map((name) => ({ key: NAMES[name] ?? (name.length === 1 ? name.toLowerCase() : name), mods }));
}

describe("the key table", () => {
  // The help, the map and the tips read one table; what ties them is that the key a row
  // shows is the key that runs the row's action.
  it.each(SHORTCUTS.map((row) => [row.key, row] as const))("the help's %s runs its row's action", (_, row) => {
    const { actions, calls: expected } = actionsSpy();
    for (const binding of row.bindings) binding.run(actions, base);
    const presses = pressesOf(row.key);
    expect(presses.length).toBeGreaterThan(0);
    const seen = presses.flatMap(({ key, mods }) => {
      const result = press(key, mods, {});
      expect(result.handled, `${key} of ${row.key}`).toBe(true);
      return result.calls;
    });
    // Every press runs an action of the row, and every action of the row has a press in the label.
    for (const call of seen) expect(expected).toContainEqual(call);
    for (const call of expected) expect(seen).toContainEqual(call);
  });

  it("names every row once, so each button's tip finds its own row", () => {
    const names = SHORTCUTS.map((row) => row.name);
    expect(new Set(names).size).toBe(names.length);
  });
});
