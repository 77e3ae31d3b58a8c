import { NumberField } from "./NumberField";
import type { Edit } from "../types";

const MIN_CARD_SECONDS = 0.5;

/** What a typed card length stands for: the lowest allowed length for anything unusable. */
export function cardSecondsOf(typed: string): number {
  const seconds = Number.parseFloat(typed);
  if (!Number.isFinite(seconds) || seconds < MIN_CARD_SECONDS) return MIN_CARD_SECONDS;
  return seconds;
}

interface CardLengthProps {
  edit: Edit;
  onChange: (id: string, changes: Partial<Edit>) => void;
}

/** How long a title card stays: seconds of its own, or as long as the part it replaces. */
export function CardLength({ edit, onChange }: CardLengthProps) {
  return (
    <div class="card-len">
      <select
        title="How long the card stays on screen"
        value={edit.durationMode}
        onChange={(e) => onChange(edit.id, { durationMode: e.currentTarget.value as Edit["durationMode"] })}
      >
        <option value="fixed">Seconds</option>
        <option value="match">As long as the cut part</option>
      </select>
      {edit.durationMode === "fixed" ? (
        <NumberField
          min={MIN_CARD_SECONDS}
          step={0.5}
          title="Seconds"
          value={edit.duration}
          onText={(typed) => {
            // The list holds a usable length at once; the field keeps what is typed.
            const seconds = cardSecondsOf(typed);
            if (seconds !== edit.duration) onChange(edit.id, { duration: seconds });
          }}
        />
      ) : (
        <span class="dim">{(edit.end - edit.start).toFixed(1)}s</span>
      )}
    </div>
  );
}
