import { useRef, useState } from "preact/hooks";
import { formatTime, parseTime } from "../lib/time";

export interface TimeCellProps {
  value: number;
  onCommit: (seconds: number) => void;
  max: number;
}

/** Smaller changes than this are the rounding of the shown milliseconds, not an edit. */
const COMMIT_THRESHOLD = 0.0005;

export function TimeCell({ value, onCommit, max }: TimeCellProps) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState("");
  const cancelled = useRef(false);
  // A click that gives the cell the focus: WebKitGTK's mouse-up after it would drop the selection.
  const clickedIn = useRef(false);

  const leave = (input: HTMLInputElement) => {
    setEditing(false);
    if (cancelled.current) {
      cancelled.current = false;
      return;
    }
    const time = parseTime(input.value);
    if (time === null || time < 0 || time > max) return;
    if (Math.abs(time - value) > COMMIT_THRESHOLD) onCommit(time);
  };

  return (
    <input
      type="text"
      class={editing ? "cell-input mono editing" : "cell-input mono"}
      title="Hours:minutes:seconds. Type a time and press Enter."
      spellcheck={false}
      value={editing ? text : formatTime(value)}
      onFocus={(e) => {
        setText(formatTime(value));
        setEditing(true);
        e.currentTarget.select();
      }}
      onMouseDown={(e) => {
        clickedIn.current = document.activeElement !== e.currentTarget;
      }}
      onMouseUp={(e) => {
        if (!clickedIn.current) return;
        clickedIn.current = false;
        e.preventDefault();
        e.currentTarget.select();
      }}
      onInput={(e) => setText(e.currentTarget.value)}
      onBlur={(e) => leave(e.currentTarget)}
      onKeyDown={(e) => {
        // Typing here never reaches the page's shortcuts, Ctrl ones included.
        e.stopPropagation();
        if (e.key === "Enter") {
          e.preventDefault();
          e.currentTarget.blur();
        } else if (e.key === "Escape") {
          e.preventDefault();
          cancelled.current = true;
          e.currentTarget.value = formatTime(value);
          e.currentTarget.blur();
        }
      }}
    />
  );
}
