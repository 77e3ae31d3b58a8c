import { act, cleanup, fireEvent, render } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { TextCell } from "./TextCell";

afterEach(cleanup);

function cell(value: string) {
  const onCommit = vi.fn();
  const view = render(<TextCell value={value} placeholder="Say something…" onCommit={onCommit} />);
  const area = view.container.querySelector("textarea")!;
  return { onCommit, area, view };
}

function typeInto(area: HTMLTextAreaElement, text: string) {
  act(() => area.focus());
  fireEvent.input(area, { target: { value: text } });
}

describe("TextCell", () => {
  it("is a one-row text area with its placeholder and tooltip", () => {
    const { area } = cell("Hello");
    expect(area.value).toBe("Hello");
    expect(area.rows).toBe(1);
    expect([...area.classList]).toEqual(expect.arrayContaining(["cell-input", "text"]));
    expect(area.placeholder).toBe("Say something…");
    expect(area.title).toBe("What the card should say. Shift+Enter for a new line; long lines wrap by themselves.");
  });

  it.each([
    ["a new text", "Later that night"],
    ["surrounding blanks", "  kept as typed  "],
    ["only blanks", "   "],
    ["an emptied text", ""],
    ["several lines", "one\ntwo"],
  ])("Enter without Shift leaves and commits %s exactly as typed", (_, typed) => {
    const { area, onCommit } = cell("old");
    typeInto(area, typed);
    const notPrevented = fireEvent.keyDown(area, { key: "Enter" });
    expect(notPrevented).toBe(false);
    expect(document.activeElement).not.toBe(area);
    expect(onCommit).toHaveBeenCalledTimes(1);
    expect(onCommit).toHaveBeenCalledWith(typed);
  });

  it("Shift+Enter stays in the cell and lets the line break through", () => {
    const { area, onCommit } = cell("old");
    typeInto(area, "first");
    const notPrevented = fireEvent.keyDown(area, { key: "Enter", shiftKey: true });
    expect(notPrevented).toBe(true);
    expect(document.activeElement).toBe(area);
    expect(onCommit).not.toHaveBeenCalled();
  });

  it("leaving without a change commits nothing, also after typing the old text back", () => {
    const { area, onCommit } = cell("same");
    act(() => area.focus());
    act(() => area.blur());
    typeInto(area, "different");
    fireEvent.input(area, { target: { value: "same" } });
    act(() => area.blur());
    expect(onCommit).not.toHaveBeenCalled();
  });

  it("a new value from outside replaces the text, also while it is being typed", () => {
    const { area, onCommit, view } = cell("first");
    view.rerender(<TextCell value="second" onCommit={onCommit} />);
    expect(area.value).toBe("second");

    typeInto(area, "typed");
    view.rerender(<TextCell value="third" onCommit={onCommit} />);
    expect(area.value).toBe("third");
    act(() => area.blur());
    expect(onCommit).not.toHaveBeenCalled();
  });

  it.each([
    [40, "40px"],
    [96, "96px"],
    [200, "96px"],
  ])("grows to content of %d px as %s", (contentHeight, height) => {
    const scrollHeight = vi.spyOn(HTMLTextAreaElement.prototype, "scrollHeight", "get").mockReturnValue(20);
    const { area } = cell("one line");
    expect(area.style.height).toBe("20px");
    scrollHeight.mockReturnValue(contentHeight);
    typeInto(area, "more\nlines");
    expect(area.style.height).toBe(height);
  });
});
