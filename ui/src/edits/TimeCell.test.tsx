import { act, cleanup, fireEvent, render } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { formatTime } from "../lib/time";
import { TimeCell } from "./TimeCell";

afterEach(cleanup);

function cell(value: number, max = 600) {
  const onCommit = vi.fn();
  const view = render(<TimeCell value={value} max={max} onCommit={onCommit} />);
  const input = view.container.querySelector("input")!;
  return { onCommit, input, view };
}

/** Focus, replace the text, and hand back the input still focused. */
function typeInto(input: HTMLInputElement, text: string) {
  act(() => input.focus());
  fireEvent.input(input, { target: { value: text } });
}

const leave = (input: HTMLInputElement) => act(() => input.blur());

describe("TimeCell", () => {
  it("shows the time with milliseconds, marks itself while focused and follows its value when not", () => {
    const { input, view, onCommit } = cell(75.5);
    expect(input.value).toBe("00:01:15.500");
    expect(input.classList.contains("editing")).toBe(false);
    expect(input.title).toBe("Hours:minutes:seconds. Type a time and press Enter.");

    act(() => input.focus());
    expect(input.classList.contains("editing")).toBe(true);
    expect([...input.classList]).toEqual(expect.arrayContaining(["cell-input", "mono"]));
    expect(input.value).toBe("00:01:15.500");
    // The whole text is selected so that typing replaces it.
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, input.value.length]);

    // While the user types, an outside change does not overwrite the text.
    fireEvent.input(input, { target: { value: "80" } });
    view.rerender(<TimeCell value={76} max={600} onCommit={onCommit} />);
    expect(input.value).toBe("80");

    leave(input);
    expect(input.classList.contains("editing")).toBe(false);
    expect(onCommit).toHaveBeenCalledWith(80);

    view.rerender(<TimeCell value={3725} max={7200} onCommit={onCommit} />);
    expect(input.value).toBe("01:02:05.000");
  });

  it.each([
    // value, max, typed, committed (null: nothing)
    [12, 600, "12.0004", null],
    [12, 600, "12.001", 12.001],
    [12, 600, "11.9996", null],
    [12, 600, "11.999", 11.999],
    [10, 600, "90", 90],
    [10, 600, "1:30", 90],
    [10, 600, "01:30,5", 90.5],
    [10, 600, "600", 600],
    [10, 600, "0", 0],
    [10, 1800, "1:00:00", null],
    [10, 1800, "30:00.001", null],
    [10, 600, "abc", null],
    [10, 600, "", null],
    [10, 600, "1:2:3:4", null],
    [10, 600, "1e999", null],
    [10, 600, "-5", null],
    [10, 600, "-0:01", null],
  ])("value %d, max %d: leaving after typing %j commits %j", (value, max, typed, committed) => {
    const { input, onCommit } = cell(value, max);
    typeInto(input, typed);
    expect(input.value).toBe(typed);
    leave(input);
    if (committed === null) {
      expect(onCommit).not.toHaveBeenCalled();
      // The old time is shown again.
      expect(input.value).toBe(formatTime(value));
    } else {
      expect(onCommit).toHaveBeenCalledTimes(1);
      expect(onCommit).toHaveBeenCalledWith(committed);
    }
  });

  it("Enter leaves the cell and commits", () => {
    const { input, onCommit } = cell(10);
    typeInto(input, "25");
    const notPrevented = fireEvent.keyDown(input, { key: "Enter" });
    expect(notPrevented).toBe(false);
    expect(document.activeElement).not.toBe(input);
    expect(input.classList.contains("editing")).toBe(false);
    expect(onCommit).toHaveBeenCalledTimes(1);
    expect(onCommit).toHaveBeenCalledWith(25);
  });

  it("Escape puts the time back, leaves without committing, and the next edit commits again", () => {
    const { input, onCommit } = cell(10);
    typeInto(input, "25");
    const notPrevented = fireEvent.keyDown(input, { key: "Escape" });
    expect(notPrevented).toBe(false);
    // Escape leaves the cell itself; the blur that comes with it commits nothing.
    expect(document.activeElement).not.toBe(input);
    expect(input.value).toBe("00:00:10.000");
    expect(input.classList.contains("editing")).toBe(false);
    expect(onCommit).not.toHaveBeenCalled();

    typeInto(input, "26");
    leave(input);
    expect(onCommit).toHaveBeenCalledTimes(1);
    expect(onCommit).toHaveBeenCalledWith(26);
  });

  it("leaving without typing commits nothing", () => {
    const { input, onCommit } = cell(10.25);
    act(() => input.focus());
    leave(input);
    expect(onCommit).not.toHaveBeenCalled();
    expect(input.value).toBe("00:00:10.250");
  });
});
