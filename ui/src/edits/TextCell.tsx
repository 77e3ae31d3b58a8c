import { useLayoutEffect, useRef, useState } from "preact/hooks";

export interface TextCellProps {
  value: string;
  onCommit: (text: string) => void;
  placeholder?: string;
}

const MAX_HEIGHT_PX = 96;

export function TextCell({ value, onCommit, placeholder }: TextCellProps) {
  const [text, setText] = useState(value);
  const area = useRef<HTMLTextAreaElement>(null);

  useLayoutEffect(() => setText(value), [value]);

  // Grows with its lines up to a limit; beyond that it scrolls. Only a shorter text resets the
  // height first: doing that on every keystroke lays the whole table out twice per key.
  const measured = useRef(-1);
  useLayoutEffect(() => {
    const element = area.current;
    if (!element) return;
    const shorter = measured.current < 0 || text.length < measured.current;
    measured.current = text.length;
    if (shorter) element.style.height = "auto";
    else if (element.scrollHeight <= element.offsetHeight) return;
    element.style.height = `${Math.min(element.scrollHeight, MAX_HEIGHT_PX)}px`;
  }, [text]);

  return (
    <textarea
      ref={area}
      rows={1}
      class="cell-input text"
      title="What the card should say. Shift+Enter for a new line; long lines wrap by themselves."
      placeholder={placeholder}
      value={text}
      onInput={(e) => setText(e.currentTarget.value)}
      onBlur={(e) => {
        if (e.currentTarget.value !== value) onCommit(e.currentTarget.value);
      }}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter" && !e.shiftKey) {
          e.preventDefault();
          e.currentTarget.blur();
        }
      }}
    />
  );
}
