import { useRef, useState } from "preact/hooks";
import { formatTime, parseTime } from "../lib/time";

interface TimeBoxProps {
  t: number;
  duration: number;
  onSeek: (time: number) => void;
}

/** The playhead as text; typing a time and leaving the box seeks there. */
export function TimeBox({ t, duration, onSeek }: TimeBoxProps) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState("");
  const cancelled = useRef(false);
  return (
    <input
      type="text"
      class="time-input"
      title="Type a time and press Enter"
      spellcheck={false}
      value={editing ? text : formatTime(t)}
      onFocus={() => {
        setText(formatTime(t));
        setEditing(true);
      }}
      onInput={(e) => setText(e.currentTarget.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") e.currentTarget.blur();
        else if (e.key === "Escape") {
          // Once the box lets go, the page's map would read this Escape as "un-highlight".
          e.stopPropagation();
          cancelled.current = true;
          e.currentTarget.blur();
        }
      }}
      onBlur={(e) => {
        setEditing(false);
        if (cancelled.current) {
          cancelled.current = false;
          return;
        }
        const time = parseTime(e.currentTarget.value);
        if (time !== null) onSeek(Math.min(Math.max(time, 0), duration));
      }}
    />
  );
}
