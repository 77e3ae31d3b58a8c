import { act, cleanup, fireEvent, render } from "@testing-library/preact";
import { useState } from "preact/hooks";
import { afterEach, describe, expect, it, vi, type Mock } from "vitest";
import type { Edit } from "../types";
import { edit } from "../testing/media";
import { CardLength } from "./CardLength";

afterEach(cleanup);

const card = (changes: Partial<Edit> = {}): Edit => edit("card", { kind: "replace", ...changes });

type OnChange = (id: string, changes: Partial<Edit>) => void;

/** Holds the edit the way the page does, so every change comes back as a new property. */
function Owner({ initial, onChange }: { initial: Edit; onChange: OnChange }) {
  const [current, setCurrent] = useState(initial);
  return (
    <CardLength
      edit={current}
      onChange={(id, changes) => {
        onChange(id, changes);
        setCurrent((old) => ({ ...old, ...changes }));
      }}
    />
  );
}

function owned(initial = card()) {
  const onChange: Mock<OnChange> = vi.fn();
  const view = render(<Owner initial={initial} onChange={onChange} />);
  const field = () => view.container.querySelector<HTMLInputElement>("input[type=number]");
  return { onChange, view, field };
}

/** What a number field holds after the user got it to show `text` ("0." reads as empty). */
function asNumberField(text: string): string {
  const probe = document.createElement("input");
  probe.type = "number";
  probe.value = text;
  return probe.value;
}

describe("CardLength", () => {
  it("shows the mode select and, for fixed, the seconds field with its limits", () => {
    const { view, field } = owned(card({ duration: 7.5 }));
    const select = view.container.querySelector("select")!;
    expect(view.container.firstElementChild!.classList.contains("card-len")).toBe(true);
    expect(select.title).toBe("How long the card stays on screen");
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ["fixed", "Seconds"],
      ["match", "As long as the cut part"],
    ]);
    expect(select.value).toBe("fixed");
    expect(field()!.value).toBe("7.5");
    expect([field()!.min, field()!.step, field()!.title]).toEqual(["0.5", "0.5", "Seconds"]);
  });

  it("keeps what is typed while focused and shows the duration once left", () => {
    const { field, onChange } = owned();
    const input = field()!;
    act(() => input.focus());
    // Typed text, then the length the list holds by then: "0" and "0." stand for the lowest one.
    const steps: [string, number][] = [
      ["0", 0.5],
      ["0.", 0.5],
      ["0.7", 0.7],
      ["0.75", 0.75],
    ];
    for (const [text, seconds] of steps) {
      fireEvent.input(input, { target: { value: text } });
      expect(input.value).toBe(asNumberField(text));
      expect(onChange).toHaveBeenLastCalledWith("card", { duration: seconds });
    }
    act(() => input.blur());
    expect(input.value).toBe("0.75");
  });

  it.each([
    ["cleared", "", 0.5],
    ["zero", "0", 0.5],
    ["below the lowest", "0.25", 0.5],
    ["negative", "-3", 0.5],
    ["a usable number", "2.5", 2.5],
    ["the lowest", "0.5", 0.5],
  ])("a field %s (%j) commits %d at once and shows it once left", (_, typed, seconds) => {
    const { field, onChange } = owned(card({ duration: 10 }));
    const input = field()!;
    act(() => input.focus());
    fireEvent.input(input, { target: { value: typed } });
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange).toHaveBeenCalledWith("card", { duration: seconds });
    expect(input.value).toBe(typed);
    act(() => input.blur());
    expect(input.value).toBe(String(seconds));
  });

  it("the mode select hands over the mode, and match shows the length of the cut part", () => {
    const { view, field, onChange } = owned(card({ start: 10, end: 32.46 }));
    fireEvent.change(view.container.querySelector("select")!, { target: { value: "match" } });
    expect(onChange).toHaveBeenCalledWith("card", { durationMode: "match" });
    expect(field()).toBeNull();
    const shown = view.container.querySelector(".card-len span.dim");
    expect(shown?.textContent).toBe("22.5s");

    fireEvent.change(view.container.querySelector("select")!, { target: { value: "fixed" } });
    expect(onChange).toHaveBeenLastCalledWith("card", { durationMode: "fixed" });
    expect(field()!.value).toBe("10");
  });

  // Ctrl shortcuts work in every field of the page but the time and text cells.
  it.each([
    ["Ctrl+O", { key: "o", ctrlKey: true }],
    ["Ctrl+S", { key: "s", ctrlKey: true }],
    ["Ctrl+Enter", { key: "Enter", ctrlKey: true }],
  ])("%s typed in the seconds field reaches the page", (_, press) => {
    const onKey = vi.fn();
    window.addEventListener("keydown", onKey);
    try {
      const { field } = owned();
      act(() => field()!.focus());
      fireEvent.keyDown(field()!, press);
      expect(onKey).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener("keydown", onKey);
    }
  });
});
