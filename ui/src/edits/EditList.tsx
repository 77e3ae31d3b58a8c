import { memo } from "preact/compat";
import { KIND_HELP, KIND_LABEL, KIND_ORDER } from "../lib/kinds";
import { formatTime, trimHours } from "../lib/time";
import { withEnd, withStart } from "../app/editOps";
import type { Edit, EditKind } from "../types";
import { CardLength } from "./CardLength";
import { TextCell } from "./TextCell";
import { TimeCell } from "./TimeCell";
import { TipButton } from "../shared/TipButton";
import { shortcutKey } from "../lib/shortcuts";

export interface EditListProps {
  edits: Edit[];
  selectedId: string | null;
  onSelect: (id: string) => void;
  onChange: (id: string, changes: Partial<Edit>) => void;
  onDelete: (id: string) => void;
  onSeek: (time: number) => void;
  onAdd: () => void;
  duration: number;
  defaultCardSeconds: number;
}

const PLACEHOLDER: Partial<Record<EditKind, string>> = {
  replace: "What happened in the part you cut…",
  textOverVideo: "What to show while the sound plays…",
};

// Cells that do their own work: a click there must not also highlight or seek.
const own = {
  onClick: (e: Event) => e.stopPropagation(),
  onDblClick: (e: Event) => e.stopPropagation(),
};

const Dash = () => <span class="dash">—</span>;

interface RowProps extends Omit<EditListProps, "edits" | "selectedId" | "onAdd"> {
  edit: Edit;
  position: number;
  selected: boolean;
}

function cardCell(edit: Edit, onChange: RowProps["onChange"]) {
  if (edit.kind === "replace") {
    return (
      <div {...own}>
        <CardLength edit={edit} onChange={onChange} />
      </div>
    );
  }
  if (edit.kind === "textOverVideo") {
    return (
      <span class="dim" title="Same as the original, so the sound stays in sync">
        {(edit.end - edit.start).toFixed(1)}s (same as original)
      </span>
    );
  }
  return <Dash />;
}

// Rows compare their properties, so typing in one row or adding an edit redraws only what changed.
const EditRow = memo(function EditRow(props: RowProps) {
  const { edit, position, selected, onSelect, onChange, onDelete, onSeek, duration, defaultCardSeconds } = props;
  const classes = [selected && "selected", !edit.enabled && "off"].filter(Boolean).join(" ");
  const placeholder = PLACEHOLDER[edit.kind];
  return (
    <tr data-id={edit.id} class={classes} onClick={() => onSelect(edit.id)} onDblClick={() => onSeek(edit.start)}>
      <td class="c-num mono">{position}</td>
      <td class="c-on" {...own}>
        <input
          type="checkbox"
          checked={edit.enabled}
          onChange={(e) => onChange(edit.id, { enabled: e.currentTarget.checked })}
        />
      </td>
      <td class="c-type" {...own}>
        <select
          class={`kind-select ${edit.kind}`}
          title={KIND_HELP[edit.kind]}
          value={edit.kind}
          onChange={(e) => onChange(edit.id, { kind: e.currentTarget.value as EditKind })}
        >
          {KIND_ORDER.map((kind) => (
            <option key={kind} value={kind}>
              {KIND_LABEL[kind]}
            </option>
          ))}
        </select>
      </td>
      <td class="c-time">
        <TimeCell
          value={edit.start}
          max={duration}
          onCommit={(start) => onChange(edit.id, withStart(edit, start, defaultCardSeconds, duration))}
        />
      </td>
      <td class="c-time">
        <TimeCell
          value={edit.end}
          max={duration}
          onCommit={(end) => onChange(edit.id, withEnd(edit, end, defaultCardSeconds))}
        />
      </td>
      <td class="c-len mono dim">{trimHours(formatTime(edit.end - edit.start))}</td>
      <td class="c-text">
        {placeholder !== undefined ? (
          <TextCell value={edit.text} placeholder={placeholder} onCommit={(text) => onChange(edit.id, { text })} />
        ) : (
          <Dash />
        )}
      </td>
      <td class="c-card">{cardCell(edit, onChange)}</td>
      <td class="c-act" {...own}>
        <TipButton small tip="Show me where it starts" shortcut="[" onClick={() => onSeek(edit.start)}>
          ⇤
        </TipButton>
        <TipButton small tip="Show me where it ends" shortcut="]" onClick={() => onSeek(edit.end)}>
          ⇥
        </TipButton>
        <TipButton small danger tip="Remove this edit from the list" shortcut="Del" onClick={() => onDelete(edit.id)}>
          ✕
        </TipButton>
      </td>
    </tr>
  );
});

const COLUMNS: [string, string, string?][] = [
  ["c-num", "#"],
  ["c-on", "On", "Untick to keep an edit in the list without applying it"],
  ["c-type", "What to do"],
  ["c-time", "From"],
  ["c-time", "To"],
  ["c-len", "Length"],
  ["c-text", "Card says"],
  ["c-card", "Card shown for"],
  ["c-act", ""],
];

// Nothing here depends on the playhead, so a moving playhead redraws none of it.
export const EditList = memo(function EditList({ edits, selectedId, onAdd, ...row }: EditListProps) {
  return (
    <div class="editlist">
      <table>
        <thead>
          <tr>
            {COLUMNS.map(([column, header, tip], i) => (
              <th key={i} class={column} title={tip}>
                {header}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {edits.length === 0 ? (
            <tr class="empty">
              <td colSpan={COLUMNS.length}>
                No edits yet. Scrub to a spot and press <kbd>I</kbd> to start one and <kbd>O</kbd> to end it, or use the
                button below.
              </td>
            </tr>
          ) : (
            edits.map((edit, i) => (
              <EditRow key={edit.id} edit={edit} position={i + 1} selected={edit.id === selectedId} {...row} />
            ))
          )}
        </tbody>
      </table>
      <div class="editlist-foot">
        <TipButton
          tip="Adds an edit starting at the playhead. Adjust it afterwards."
          shortcut={shortcutKey("add")}
          onClick={onAdd}
        >
          + Add another edit
        </TipButton>
      </div>
    </div>
  );
});
