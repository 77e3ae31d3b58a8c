import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi, type Mock } from "vitest";
import { LINKS } from "../lib/links";
import { HelpDialog } from "./HelpDialog";

// The back end as the dialog is handed it.
const backend = { openUrl: vi.fn<(url: string) => void>() };
const openUrlMock = backend.openUrl;

afterEach(cleanup);

function open() {
  const onClose: Mock<() => void> = vi.fn();
  const view = render(<HelpDialog onClose={onClose} backend={backend} />);
  const box = view.container.querySelector(".modal.help")!;
  const button = (text: string) => screen.getAllByRole("button").find((b) => b.textContent === text)!;
  return { onClose, view, box, button };
}

function tipOf(button: Element) {
  const tip = button.parentElement!.querySelector(".tip")!;
  return { text: tip.firstChild!.textContent, key: tip.querySelector("kbd")?.textContent ?? null };
}

describe("HelpDialog", () => {
  it("explains the four kinds of edit and the marks", () => {
    const { view, box } = open();
    expect(view.container.firstElementChild!.className).toBe("modal-backdrop");
    expect(box.querySelector("h2")!.textContent).toBe("How Velkaro works");
    const paragraphs = [...box.querySelectorAll(":scope > p")];
    expect(paragraphs[0]!.textContent).toBe(
      "Open a movie, scrub to the part you want to change, and add an edit. Each edit covers a stretch of the movie and does one of four things:",
    );
    const kinds = [...box.querySelectorAll("ul > li")];
    expect(kinds.map((li) => [li.querySelector("b")!.textContent, li.textContent])).toEqual([
      ["Cut it out", "Cut it out: that part is gone."],
      [
        "Cut it out, show a card",
        "Cut it out, show a card: that part is gone and a card with your words is shown instead, for a few seconds or for as long as the cut part.",
      ],
      [
        "Show a card, keep the sound",
        "Show a card, keep the sound: the picture becomes a card but the sound keeps playing, so nothing changes length.",
      ],
      ["Mute the sound", "Mute the sound: the picture stays, the sound goes quiet."],
    ]);
    expect(paragraphs[1]!.textContent).toBe(
      "Start here and End here change whichever edit is highlighted in the list. With nothing highlighted they begin a new edit. When you are happy, click Make the edited movie: the original file is never touched, and only the cards are encoded, so even a 4K film is done in a couple of minutes with no loss of quality. Subtitles and chapters are kept and retimed.",
    );
    expect([...paragraphs[1]!.querySelectorAll("b")].map((b) => b.textContent)).toEqual([
      "Start here",
      "End here",
      "Make the edited movie",
    ]);
    expect([...box.querySelectorAll("h3")].map((h) => h.textContent)).toEqual([
      "Keyboard shortcuts",
      "Support the project",
    ]);
    const note = box.querySelector("p.dim.small")!;
    expect(note.textContent).toBe("Velkaro is free and open source. If it saved you an evening, a tip keeps it going.");
  });

  it("lists the 19 shortcuts in order, each key in a key cap", () => {
    const { box } = open();
    const table = box.querySelector("table.shortcuts")!;
    const rows = [...table.querySelectorAll("tr")].map((tr) => {
      const [key, description] = [...tr.children];
      expect(key!.children.length).toBe(1);
      expect(key!.firstElementChild!.tagName).toBe("KBD");
      return [key!.textContent, description!.textContent];
    });
    expect(rows).toEqual([
      ["Ctrl+O", "Open a movie"],
      ["Space", "Play / pause the preview"],
      ["← / →", "Step one frame (mouse wheel over the picture does the same)"],
      ["Shift+← / →", "Step 1 second"],
      ["Ctrl+← / →", "Step 10 seconds"],
      ["Home / End", "Go to the start / end"],
      ["I", "Start here: sets the highlighted edit's start, or starts a new edit"],
      ["O", "End here: sets the highlighted edit's end, or finishes the new edit"],
      ["N", "Add another edit at the playhead"],
      ["[ / ]", "Jump to the highlighted edit's start / end"],
      ["↑ / ↓", "Highlight the previous / next edit"],
      ["1 2 3 4", "Change the highlighted edit: cut it out / cut + card / card + sound / mute"],
      ["Delete", "Remove the highlighted edit"],
      ["Esc", "Un-highlight"],
      ["C", "Subtitles on / off"],
      ["Ctrl+S", "Save the edit list"],
      ["Ctrl+L", "Load an edit list"],
      ["Ctrl+Enter", "Make the edited movie"],
      ["?", "This help"],
    ]);
    // Inside the box, after its heading.
    expect(table.previousElementSibling!.textContent).toBe("Keyboard shortcuts");
  });

  it("has the four support buttons in one wrapping row", () => {
    const { box } = open();
    const row = box.querySelector(".row.wrap")!;
    expect([...row.querySelectorAll("button")].map((b) => [b.textContent, tipOf(b).text])).toEqual([
      ["☕ Leave a tip", "Leave a tip"],
      ["♥ GitHub Sponsors", "GitHub Sponsors"],
      ["Website", "Project website"],
      ["Source code", "Source code, bug reports"],
    ]);
  });

  it.each([
    ["☕ Leave a tip", LINKS.tipJar],
    ["♥ GitHub Sponsors", LINKS.sponsors],
    ["Website", LINKS.site],
    ["Source code", LINKS.repo],
  ])("%s opens %s in the browser", (label, url) => {
    const { button, onClose } = open();
    fireEvent.click(button(label));
    expect(openUrlMock).toHaveBeenCalledTimes(1);
    expect(openUrlMock).toHaveBeenCalledWith(url);
    expect(onClose).not.toHaveBeenCalled();
  });

  it("Close and a press on the backdrop close; a press inside the box does not", () => {
    const { view, box, button, onClose } = open();
    const close = button("Close");
    expect(close.closest(".modal-actions")).not.toBeNull();
    expect(close.classList.contains("primary")).toBe(true);
    expect(tipOf(close)).toEqual({ text: "Close", key: "Esc" });

    fireEvent.mouseDown(box.querySelector("table")!);
    fireEvent.mouseDown(box);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(close);
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(view.container.querySelector(".modal-backdrop")!);
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
