import { act, cleanup, fireEvent, render } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Edit } from "../types";
import { EditList, type EditListProps } from "./EditList";
import { TipButton } from "../shared/TipButton";
import { edit } from "../testing/media";

afterEach(cleanup);

const SAMPLE: Edit[] = [
  edit("cut", { kind: "remove", start: 10, end: 30 }),
  edit("card", { kind: "replace", start: 40, end: 115.5, text: "Later", duration: 7.5 }),
  edit("over", { kind: "textOverVideo", start: 200, end: 220, text: "Meanwhile", enabled: false }),
  edit("quiet", { kind: "mute", start: 300, end: 4025 }),
];

function list(edits: Edit[], more: Partial<EditListProps> = {}) {
  const props: EditListProps = {
    edits,
    selectedId: null,
    onSelect: vi.fn(),
    onChange: vi.fn(),
    onDelete: vi.fn(),
    onSeek: vi.fn(),
    onAdd: vi.fn(),
    duration: 7200,
    defaultCardSeconds: 10,
    ...more,
  };
  const view = render(<EditList {...props} />);
  const row = (id: string) => view.container.querySelector<HTMLTableRowElement>(`tr[data-id="${id}"]`)!;
  const cellOf = (id: string, column: string) => row(id).querySelector<HTMLElement>(`td.${column}`)!;
  const timeCells = (id: string) => [...row(id).querySelectorAll<HTMLInputElement>("td.c-time input")];
  const rerender = (changes: Partial<EditListProps>) => {
    Object.assign(props, changes);
    view.rerender(<EditList {...props} />);
  };
  return { props, view, row, cellOf, timeCells, rerender };
}

function typeInto(input: HTMLInputElement | HTMLTextAreaElement, text: string) {
  act(() => input.focus());
  fireEvent.input(input, { target: { value: text } });
}

const buttonLabelled = (scope: ParentNode, label: string) =>
  [...scope.querySelectorAll("button")].find((button) => button.textContent === label)!;

describe("EditList layout", () => {
  it("each header stands over what its column shows in every row", () => {
    const { view, row } = list(SAMPLE);
    expect(view.container.firstElementChild!.classList.contains("editlist")).toBe(true);
    const headers = [...view.container.querySelectorAll("thead th")];
    for (const { id } of SAMPLE) {
      expect([...row(id).cells].map((cell) => cell.classList[0])).toEqual(headers.map((th) => th.className));
    }
    const under = (id: string, header: string) => {
      const column = headers.findIndex((th) => th.textContent === header);
      expect(column).toBeGreaterThanOrEqual(0);
      return row(id).cells[column]!;
    };
    const card = SAMPLE[1]!;
    expect(under("card", "#").textContent).toBe("2");
    expect(under("card", "What to do").querySelector("select")!.value).toBe(card.kind);
    expect(under("card", "Length").textContent).toBe("01:15.500");
    expect(under("card", "Card says").querySelector("textarea")!.value).toBe(card.text);
    expect(under("card", "Card shown for").querySelector<HTMLInputElement>("input[type=number]")!.value).toBe("7.5");
    const times = [under("card", "From"), under("card", "To")].map((cell) => cell.querySelector("input")!.value);
    expect(times.map((time) => time.replace(/^00:/, ""))).toEqual(["00:40.000", "01:55.500"]);
    expect(under("over", "On").querySelector<HTMLInputElement>("input[type=checkbox]")!.checked).toBe(false);
    expect(headers.find((th) => th.textContent === "On")!.getAttribute("title")).toBe(
      "Untick to keep an edit in the list without applying it",
    );
  });

  it("an empty list shows one row across all columns with the key caps", () => {
    const { view } = list([]);
    const rows = view.container.querySelectorAll("tbody tr");
    expect(rows).toHaveLength(1);
    const only = rows[0]!;
    expect(only.className).toBe("empty");
    const cells = only.querySelectorAll("td");
    expect(cells).toHaveLength(1);
    expect(cells[0]!.colSpan).toBe(9);
    expect(cells[0]!.textContent).toBe(
      "No edits yet. Scrub to a spot and press I to start one and O to end it, or use the button below.",
    );
    expect([...cells[0]!.querySelectorAll("kbd")].map((kbd) => kbd.textContent)).toEqual(["I", "O"]);
  });

  it("numbers the rows from 1 in list order", () => {
    const { view } = list(SAMPLE);
    const rows = [...view.container.querySelectorAll("tbody tr")];
    expect(rows.map((tr) => [tr.getAttribute("data-id"), tr.querySelector("td.c-num")!.textContent])).toEqual([
      ["cut", "1"],
      ["card", "2"],
      ["over", "3"],
      ["quiet", "4"],
    ]);
  });

  it.each([
    [10, 20, "00:10.000"],
    [40, 115.5, "01:15.500"],
    [300, 4025, "01:02:05.000"],
    [5, 5, "00:00.000"],
  ])("an edit from %d to %d shows the length %s", (start, end, shown) => {
    const { cellOf } = list([edit("x", { start, end })]);
    const cell = cellOf("x", "c-len");
    expect(cell.textContent).toBe(shown);
    expect([...cell.classList]).toEqual(expect.arrayContaining(["mono", "dim"]));
  });

  it.each<[string, Edit["kind"], string]>([
    ["cut", "remove", "This part of the movie is removed. The movie gets shorter."],
    ["card", "replace", "This part is removed and a card with your text is shown instead."],
    [
      "over",
      "textOverVideo",
      "The picture is replaced by a card with your text, but the sound keeps playing. The movie stays the same length.",
    ],
    ["quiet", "mute", "The sound is silenced for this part. The picture is untouched."],
  ])("the kind select of %s lists the four kinds and shows the edit's one with its help", (id, kind, help) => {
    const { cellOf } = list(SAMPLE);
    const select = cellOf(id, "c-type").querySelector("select")!;
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ["remove", "Cut it out"],
      ["replace", "Cut it out, show a card"],
      ["textOverVideo", "Show a card, keep the sound"],
      ["mute", "Mute the sound"],
    ]);
    expect(select.value).toBe(kind);
    expect([...select.classList]).toEqual(["kind-select", kind]);
    expect(select.title).toBe(help);
  });

  it.each([
    ["cut", null, null],
    ["card", "Later", "What happened in the part you cut…"],
    ["over", "Meanwhile", "What to show while the sound plays…"],
    ["quiet", null, null],
  ])("the card text of %s is %j with placeholder %j", (id, text, placeholder) => {
    const { cellOf } = list(SAMPLE);
    const cell = cellOf(id, "c-text");
    const area = cell.querySelector("textarea");
    if (text === null) {
      expect(area).toBeNull();
      expect(cell.querySelector(".dash")?.textContent).toBe("—");
    } else {
      expect(area?.value).toBe(text);
      expect(area?.placeholder).toBe(placeholder);
    }
  });

  it("the card column shows the length box, the kept length or a dash by kind", () => {
    const { cellOf } = list(SAMPLE);
    const box = cellOf("card", "c-card").querySelector(".card-len")!;
    expect(box.querySelector("select")!.value).toBe("fixed");
    expect(box.querySelector<HTMLInputElement>("input[type=number]")!.value).toBe("7.5");

    const kept = cellOf("over", "c-card").querySelector("span.dim")!;
    expect(kept.textContent).toBe("20.0s (same as original)");
    expect(kept.getAttribute("title")).toBe("Same as the original, so the sound stays in sync");

    for (const id of ["cut", "quiet"]) {
      expect(cellOf(id, "c-card").querySelector(".dash")?.textContent).toBe("—");
      expect(cellOf(id, "c-card").querySelector("input, select")).toBeNull();
    }
  });

  it("marks the highlighted row selected and a disabled one off", () => {
    const { row, rerender } = list(SAMPLE, { selectedId: "card" });
    expect(row("card").className).toBe("selected");
    expect(row("over").className).toBe("off");
    expect(row("cut").className).toBe("");
    expect(row("over").querySelector<HTMLInputElement>("td.c-on input")!.checked).toBe(false);
    expect(row("cut").querySelector<HTMLInputElement>("td.c-on input")!.checked).toBe(true);

    rerender({ selectedId: "over" });
    expect(row("over").classList.contains("selected")).toBe(true);
    expect(row("over").classList.contains("off")).toBe(true);
    expect(row("card").className).toBe("");
  });

  it("shows the row buttons with their tips and badges", () => {
    const { cellOf } = list(SAMPLE);
    const wraps = [...cellOf("cut", "c-act").querySelectorAll(".tipwrap")];
    expect(
      wraps.map((wrap) => [
        wrap.querySelector("button")!.textContent,
        wrap.querySelector("button")!.className,
        wrap.querySelector("[role=tooltip]")!.textContent,
        wrap.querySelector("[role=tooltip] kbd")!.textContent,
      ]),
    ).toEqual([
      ["⇤", "btn small", "Show me where it starts[", "["],
      ["⇥", "btn small", "Show me where it ends]", "]"],
      ["✕", "btn danger small", "Remove this edit from the listDel", "Del"],
    ]);
  });
});

describe("EditList actions", () => {
  it.each([
    ["the number cell", "card", "td.c-num"],
    ["the length cell", "card", "td.c-len"],
    ["a time cell", "card", "td.c-time input"],
    ["a text cell", "card", "td.c-text textarea"],
    ["the kept length of a text over the picture", "over", "td.c-card span"],
    ["the dash of a cut", "cut", "td.c-card .dash"],
  ])("a click on %s highlights the row", (_, id, selector) => {
    const { row, props } = list(SAMPLE);
    fireEvent.click(row(id).querySelector<HTMLElement>(selector)!);
    expect(props.onSelect).toHaveBeenCalledTimes(1);
    expect(props.onSelect).toHaveBeenCalledWith(id);
  });

  it.each([
    ["the check box", "td.c-on input"],
    ["the kind select", "td.c-type select"],
    ["the card box", "td.c-card .card-len"],
    ["the card mode select", "td.c-card select"],
    ["the card length field", "td.c-card input"],
    ["the action cell", "td.c-act"],
    ["the start button", "td.c-act button"],
  ])("a click on %s does not highlight the row", (_, selector) => {
    const { row, props } = list(SAMPLE);
    fireEvent.click(row("card").querySelector<HTMLElement>(selector)!);
    expect(props.onSelect).not.toHaveBeenCalled();
  });

  it("a double click on the row seeks to the start", () => {
    const { cellOf, props } = list(SAMPLE);
    fireEvent.dblClick(cellOf("card", "c-num"));
    expect(props.onSeek).toHaveBeenCalledTimes(1);
    expect(props.onSeek).toHaveBeenCalledWith(40);
  });

  it.each([
    ["⇤", "onSeek", 40],
    ["⇥", "onSeek", 115.5],
    ["✕", "onDelete", "card"],
  ] as const)("the row button %s calls %s(%j) and nothing else", (label, callback, argument) => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    const { cellOf, props } = list(SAMPLE);
    fireEvent.click(buttonLabelled(cellOf("card", "c-act"), label));
    expect(props[callback]).toHaveBeenCalledTimes(1);
    expect(props[callback]).toHaveBeenCalledWith(argument);
    const others = (["onSeek", "onDelete", "onSelect", "onChange", "onAdd"] as const).filter(
      (name) => name !== callback,
    );
    for (const name of others) expect(props[name]).not.toHaveBeenCalled();
    expect(confirm).not.toHaveBeenCalled();
  });

  it("the footer button adds an edit", () => {
    const { view, props } = list([]);
    const foot = view.container.querySelector(".editlist-foot")!;
    expect(foot.querySelector("[role=tooltip]")!.textContent).toBe(
      "Adds an edit starting at the playhead. Adjust it afterwards.N",
    );
    fireEvent.click(buttonLabelled(foot, "+ Add another edit"));
    expect(props.onAdd).toHaveBeenCalledTimes(1);
  });

  it("the kind select and the check box hand over their change", () => {
    const { cellOf, props } = list(SAMPLE);
    fireEvent.change(cellOf("cut", "c-type").querySelector("select")!, { target: { value: "replace" } });
    expect(props.onChange).toHaveBeenCalledWith("cut", { kind: "replace" });

    fireEvent.click(cellOf("cut", "c-on").querySelector("input")!);
    expect(props.onChange).toHaveBeenLastCalledWith("cut", { enabled: false });
    expect(props.onChange).toHaveBeenCalledTimes(2);
  });

  it("a text commit hands over the text as typed", () => {
    const { cellOf, props } = list(SAMPLE);
    const area = cellOf("card", "c-text").querySelector("textarea")!;
    typeInto(area, "  ");
    fireEvent.keyDown(area, { key: "Enter" });
    expect(props.onChange).toHaveBeenCalledTimes(1);
    expect(props.onChange).toHaveBeenCalledWith("card", { text: "  " });
  });

  it.each([
    { edit: edit("m", { text: "", duration: 10 }), text: "", field: "10", shown: null },
    {
      edit: edit("m", { text: "Kept from before", duration: 4.5 }),
      text: "Kept from before",
      field: "4.5",
      shown: null,
    },
    { edit: edit("m", { durationMode: "match", start: 10, end: 32 }), text: "", field: null, shown: "22.0s" },
  ])(
    "a remove edit turned into replace shows its text $text and its card length",
    ({ edit: before, text, field, shown }) => {
      const { cellOf, rerender } = list([before]);
      expect(cellOf("m", "c-text").querySelector("textarea")).toBeNull();
      rerender({ edits: [{ ...before, kind: "replace" }] });

      expect(cellOf("m", "c-text").querySelector("textarea")!.value).toBe(text);
      const box = cellOf("m", "c-card").querySelector(".card-len")!;
      expect(box.querySelector("select")!.value).toBe(before.durationMode);
      expect(box.querySelector<HTMLInputElement>("input[type=number]")?.value ?? null).toBe(field);
      expect(box.querySelector("span.dim")?.textContent ?? null).toBe(shown);
    },
  );
});

describe("EditList time cells", () => {
  it.each([
    // edit start, end, typed into From, changes
    [10, 30, "90", { start: 90, end: 100 }],
    [10, 30, "20", { start: 20, end: 30 }],
    [10, 30, "30", { start: 30, end: 40 }],
    [10, 30, "595", { start: 595, end: 600 }],
    [10, 30, "600", { start: 600, end: 600 }],
    [10, 30, "0", { start: 0, end: 30 }],
  ])("edit %d–%d: From %j changes %j", (start, end, typed, changes) => {
    const { timeCells, props } = list([edit("x", { start, end })], { duration: 600 });
    const from = timeCells("x")[0]!;
    typeInto(from, typed);
    act(() => from.blur());
    expect(props.onChange).toHaveBeenCalledTimes(1);
    expect(props.onChange).toHaveBeenCalledWith("x", changes);
  });

  it.each([
    [20, 30, "25", { start: 20, end: 25 }],
    [20, 30, "20", { start: 10, end: 20 }],
    [20, 30, "15", { start: 5, end: 15 }],
    [20, 30, "5", { start: 0, end: 5 }],
    [20, 30, "600", { start: 20, end: 600 }],
  ])("edit %d–%d: To %j changes %j", (start, end, typed, changes) => {
    const { timeCells, props } = list([edit("x", { start, end })], { duration: 600 });
    const to = timeCells("x")[1]!;
    typeInto(to, typed);
    fireEvent.keyDown(to, { key: "Enter" });
    expect(props.onChange).toHaveBeenCalledTimes(1);
    expect(props.onChange).toHaveBeenCalledWith("x", changes);
  });

  it("a time past the movie's end shows the old time and changes nothing", () => {
    const { timeCells, props } = list([edit("x", { start: 10, end: 30 })], { duration: 1800 });
    const to = timeCells("x")[1]!;
    typeInto(to, "1:00:00");
    act(() => to.blur());
    expect(to.value).toBe("00:00:30.000");
    expect(props.onChange).not.toHaveBeenCalled();
  });

  it.each([
    ["a time cell", "td.c-time input"],
    ["a text cell", "td.c-text textarea"],
  ])("keys typed in %s never reach the page", (_, selector) => {
    const onKey = vi.fn();
    window.addEventListener("keydown", onKey);
    try {
      const { row, props } = list(SAMPLE);
      const field = row("card").querySelector<HTMLElement>(selector)!;
      act(() => field.focus());
      for (const key of [
        { key: "i" },
        { key: "o" },
        { key: "n" },
        { key: "1" },
        { key: "Delete" },
        { key: "s", ctrlKey: true },
      ]) {
        fireEvent.keyDown(field, key);
      }
      expect(onKey).not.toHaveBeenCalled();
      expect(props.onChange).not.toHaveBeenCalled();
      // The same key elsewhere in the row does reach the page.
      fireEvent.keyDown(row("card").querySelector("td.c-num")!, { key: "i" });
      expect(onKey).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener("keydown", onKey);
    }
  });

  it.each(["a", "b"])("the cell typed in for %s stays with its edit when the list is re-sorted", (typedIn) => {
    const a = edit("a", { start: 10, end: 30 });
    const b = edit("b", { start: 40, end: 50 });
    const { row, timeCells, rerender, props } = list([a, b]);
    const other = typedIn === "a" ? "b" : "a";
    const from = timeCells(typedIn)[0]!;
    const otherShown = timeCells(other)[0]!.value;
    typeInto(from, "5");

    rerender({ edits: [b, a] });
    expect(row("b").querySelector("td.c-num")!.textContent).toBe("1");
    expect(timeCells(typedIn)[0]).toBe(from);
    expect(from.value).toBe("5");
    expect(from.classList.contains("editing")).toBe(true);
    expect(timeCells(other)[0]!.value).toBe(otherShown);
    expect(timeCells(other)[0]!.classList.contains("editing")).toBe(false);

    // The moved row may have lost the focus on the way, so send the leaving event itself
    // (with preact/compat loaded, onBlur listens to focusout).
    fireEvent.focusOut(from);
    expect(props.onChange).toHaveBeenCalledTimes(1);
    expect(props.onChange).toHaveBeenCalledWith(typedIn, { start: 5, end: typedIn === "a" ? 30 : 50 });
  });
});

describe("TipButton", () => {
  it.each([
    [{}, "btn"],
    [{ primary: true }, "btn primary"],
    [{ danger: true, small: true }, "btn danger small"],
    [
      { primary: true, danger: true, small: true, active: true, className: "wide" },
      "btn primary danger small active wide",
    ],
  ])("flags %j give the classes %j", (flags, classes) => {
    const { container } = render(<TipButton {...flags}>Go</TipButton>);
    const button = container.querySelector(".tipwrap > button")!;
    expect(button.className).toBe(classes);
    expect(button.getAttribute("type")).toBe("button");
  });

  it.each([
    [undefined, undefined, null],
    ["Does it", undefined, "Does it"],
    [undefined, "K", "K"],
    ["Does it", "K", "Does itK"],
  ])("tip %j and badge %j give the tooltip %j", (tip, shortcut, tooltip) => {
    const { container } = render(
      <TipButton tip={tip} shortcut={shortcut}>
        Go
      </TipButton>,
    );
    expect(container.querySelector(".tipwrap > .tip[role=tooltip]")?.textContent ?? null).toBe(tooltip);
    expect(container.querySelector(".tip kbd")?.textContent ?? null).toBe(shortcut ?? null);
  });

  it("a disabled button does not call onClick", () => {
    const onClick = vi.fn();
    const { container, rerender } = render(
      <TipButton disabled onClick={onClick}>
        Go
      </TipButton>,
    );
    const button = container.querySelector("button")!;
    expect(button.disabled).toBe(true);
    // A user's click, which a disabled button never receives.
    act(() => button.click());
    expect(onClick).not.toHaveBeenCalled();
    rerender(<TipButton onClick={onClick}>Go</TipButton>);
    act(() => button.click());
    expect(onClick).toHaveBeenCalledTimes(1);
  });
});
