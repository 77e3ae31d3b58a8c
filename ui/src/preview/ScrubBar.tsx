import { memo } from "preact/compat";
import { useCallback, useRef, useState } from "preact/hooks";
import { formatTime, tickLabels } from "../lib/time";
import type { Chapter, Edit } from "../types";

interface ScrubBarProps {
  duration: number;
  t: number;
  chapters: Chapter[];
  edits: Edit[];
  selectedId: string | null;
  playing: boolean;
  setPlaying: (on: boolean) => void;
  onSeek: (time: number, scrubbing: boolean) => void;
  onSelect: (id: string) => void;
  onWheel: (event: WheelEvent) => void;
}

const percent = (fraction: number) => `${Math.min(Math.max(fraction, 0), 1) * 100}%`;
const fractionOf = (time: number, duration: number) => (duration > 0 ? time / duration : 0);

interface EditRangesProps {
  edits: Edit[];
  selectedId: string | null;
  duration: number;
  onPick: (edit: Edit) => void;
}

// Apart from the playhead, so a moving playhead does not redraw every edit on the bar.
const EditRanges = memo(function EditRanges({ edits, selectedId, duration, onPick }: EditRangesProps) {
  return (
    <>
      {edits.map((edit) => (
        <div
          key={edit.id}
          class={["range", edit.kind, edit.id === selectedId && "selected", !edit.enabled && "off"]
            .filter(Boolean)
            .join(" ")}
          title={`${edit.kind} ${formatTime(edit.start, false)} – ${formatTime(edit.end, false)}`}
          style={{
            left: percent(fractionOf(edit.start, duration)),
            width: percent(fractionOf(Math.max(edit.end - edit.start, 0), duration)),
          }}
          onPointerDown={(e) => {
            e.stopPropagation();
            if (e.button === 0) onPick(edit);
          }}
        />
      ))}
    </>
  );
});

/** The time labels along the bar, and where the chapters begin. */
function BarMarks({ duration, chapters }: { duration: number; chapters: Chapter[] }) {
  return (
    <>
      <div class="ticks">
        {tickLabels(duration).map((label, i) => (
          <span key={i} style={{ left: `${i * 10}%` }}>
            {label}
          </span>
        ))}
      </div>
      {chapters.map((chapter, i) => (
        <div
          key={i}
          class="chapter-mark"
          title={chapter.title}
          style={{ left: percent(fractionOf(chapter.start, duration)) }}
        />
      ))}
    </>
  );
}

export function ScrubBar(props: ScrubBarProps) {
  const { duration, t, chapters, edits, selectedId, playing, setPlaying, onSeek, onSelect } = props;
  const [hover, setHover] = useState<number | null>(null);
  const [dragging, setDragging] = useState(false);
  const bar = useRef<HTMLDivElement>(null);

  const timeAt = (clientX: number) => {
    const box = bar.current?.getBoundingClientRect();
    if (!box || box.width === 0) return 0;
    const x = Math.min(Math.max(clientX - box.left, 0), box.width);
    return (x / box.width) * duration;
  };
  const at = (time: number) => fractionOf(time, duration);
  // A press on an edit picks it and shows its start; it does not start a drag.
  const pick = useCallback(
    (edit: Edit) => {
      if (playing) setPlaying(false);
      onSelect(edit.id);
      onSeek(edit.start, false);
    },
    [playing, setPlaying, onSelect, onSeek],
  );

  return (
    <div
      ref={bar}
      class="scrub"
      // None while dragging: the native tooltip would stand over the time box.
      title={dragging ? undefined : "Drag to scrub. Mouse wheel steps one frame (Shift: 1 s, Ctrl: 10 s)."}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        if (playing) setPlaying(false);
        setDragging(true);
        e.currentTarget.setPointerCapture(e.pointerId);
        onSeek(timeAt(e.clientX), true);
      }}
      onPointerMove={(e) => {
        const time = timeAt(e.clientX);
        setHover(time);
        if (dragging) onSeek(time, true);
      }}
      onPointerUp={(e) => {
        if (!dragging) return;
        setDragging(false);
        onSeek(timeAt(e.clientX), false);
      }}
      onPointerCancel={() => {
        // The drag ends where the playhead stands; the pointer's place is not reliable here.
        if (!dragging) return;
        setDragging(false);
        onSeek(t, false);
      }}
      onPointerLeave={() => setHover(null)}
      onWheel={props.onWheel}
    >
      <BarMarks duration={duration} chapters={chapters} />
      <EditRanges edits={edits} selectedId={selectedId} duration={duration} onPick={pick} />
      <div class="playhead" style={{ left: percent(at(t)) }} />
      {hover !== null && !dragging && (
        <div class="hover-pop" style={{ left: percent(at(hover)) }}>
          {formatTime(hover, false)}
        </div>
      )}
    </div>
  );
}
