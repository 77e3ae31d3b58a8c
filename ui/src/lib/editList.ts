// The edit list saved beside a movie: a comma-separated table, one edit a record.

import type { Edit, EditKind } from "../types";
import { newEditId } from "./ids";
import { formatTime, parseTime } from "./time";

export const CSV_HEADER = "start,end,action,text,card_seconds,enabled";

/** The action word written for each kind. */
export const CSV_ACTION: Readonly<Record<EditKind, string>> = {
  remove: "remove",
  replace: "replace",
  textOverVideo: "text-keep-audio",
  mute: "mute",
};

/** Every action word the reader accepts (in lower case), with its kind. */
export const CSV_ACTION_ALIASES: Readonly<Record<string, EditKind>> = {
  remove: "remove",
  cut: "remove",
  delete: "remove",
  replace: "replace",
  card: "replace",
  "text-keep-audio": "textOverVideo",
  "text-over-video": "textOverVideo",
  textovervideo: "textOverVideo",
  text: "textOverVideo",
  mute: "mute",
  silence: "mute",
};

export function csvQuote(text: string): string {
  return /["\r\n,]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/** Splits one record into its fields; quoting may start anywhere in a field and may hold line feeds. */
export function splitCsvLine(line: string): string[] {
  const fields: string[] = [];
  let field = "";
  let quoted = false;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (quoted) {
      if (c === '"') {
        if (line[i + 1] === '"') {
          field += '"';
          i++;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
    } else if (c === ",") {
      fields.push(field);
      field = "";
    } else if (c === '"') {
      quoted = true;
    } else {
      field += c;
    }
  }
  fields.push(field);
  return fields;
}

function cardSecondsField(edit: Edit): string {
  switch (edit.kind) {
    case "replace":
      // String() gives the shortest form that reads back as the same number.
      return edit.durationMode === "match" ? "match" : String(edit.duration);
    case "textOverVideo":
      return "match";
    default:
      return "-";
  }
}

export function writeEditList(edits: readonly Edit[]): string {
  const lines = [CSV_HEADER];
  for (const edit of edits) {
    const hasCard = edit.kind === "replace" || edit.kind === "textOverVideo";
    lines.push(
      [
        formatTime(edit.start),
        formatTime(edit.end),
        CSV_ACTION[edit.kind],
        hasCard ? csvQuote(edit.text) : "-",
        cardSecondsField(edit),
        edit.enabled ? "yes" : "no",
      ].join(","),
    );
  }
  return lines.map((line) => line + "\r\n").join("");
}

/** Cuts the text at line feeds outside quotes, keeping records that hold more than white space. */
function splitRecords(text: string): string[] {
  const records: string[] = [];
  let start = 0;
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') quoted = !quoted;
    else if (c === "\n" && !quoted) {
      records.push(text.slice(start, i));
      start = i + 1;
    }
  }
  records.push(text.slice(start));
  return records.filter((record) => record.trim() !== "");
}

// Names a header may give each column, and the column's position without a header.
const COLUMNS = {
  start: { names: ["start", "from", "begin"], position: 0 },
  end: { names: ["end", "to", "finish", "stop"], position: 1 },
  action: { names: ["action", "type", "kind"], position: 2 },
  text: { names: ["text", "card", "message"], position: 3 },
  cardSeconds: { names: ["card_seconds", "duration", "card_duration", "seconds"], position: 4 },
  enabled: { names: ["enabled", "on", "active"], position: 5 },
} as const;

type Column = keyof typeof COLUMNS;

/** Each column at the first header field that names it; at its default position without one. */
function columnPositions(header: readonly string[] | null): Record<Column, number> {
  const at = (column: Column): number => {
    const names: readonly string[] = COLUMNS[column].names;
    const found = header ? header.findIndex((name) => names.includes(name)) : -1;
    return found >= 0 ? found : COLUMNS[column].position;
  };
  return {
    start: at("start"),
    end: at("end"),
    action: at("action"),
    text: at("text"),
    cardSeconds: at("cardSeconds"),
    enabled: at("enabled"),
  };
}

// Same plain decimal form as a time part, with a sign; a card must have a finite length.
const NUMBER = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:e[+-]?\d+)?$/;

function readCardSeconds(value: string, defaultCardSeconds: number): Pick<Edit, "durationMode" | "duration"> {
  const v = value.toLowerCase();
  if (v === "match" || v === "original" || v === "same") {
    return { durationMode: "match", duration: defaultCardSeconds };
  }
  if (NUMBER.test(v)) {
    const n = Number(v);
    if (Number.isFinite(n)) return { durationMode: "fixed", duration: n };
  }
  return { durationMode: "fixed", duration: defaultCardSeconds };
}

const OFF = ["no", "false", "0", "off"];

/** The edits read from a list, and a line for each row that could not be read. */
export interface ReadResult {
  edits: Edit[];
  errors: string[];
}

export function readEditList(text: string, defaultCardSeconds: number): ReadResult {
  const records = splitRecords(text.replace(/\r\n?/g, "\n")).map(splitCsvLine);
  if (records.length === 0) return { edits: [], errors: ["The file is empty."] };

  const first = (records[0] ?? []).map((field) => field.trim().toLowerCase());
  const hasHeader = first.includes("start") || first.includes("action");
  const positions = columnPositions(hasHeader ? first : null);

  const edits: Edit[] = [];
  const errors: string[] = [];
  records.forEach((fields, i) => {
    if (hasHeader && i === 0) return;
    const n = i + 1;
    const value = (column: Column) => (fields[positions[column]] ?? "").trim();

    const start = parseTime(value("start"));
    const end = parseTime(value("end"));
    const word = value("action").toLowerCase();
    // Own words only: "constructor" and the like are no actions.
    const kind = Object.hasOwn(CSV_ACTION_ALIASES, word) ? CSV_ACTION_ALIASES[word] : undefined;
    if (start === null || end === null || kind === undefined) {
      errors.push(`Line ${n}: could not read start/end/action.`);
      return;
    }
    if (end <= start) {
      errors.push(`Line ${n}: end must be after start.`);
      return;
    }
    const cardText = value("text");
    edits.push({
      id: newEditId(),
      kind,
      start,
      end,
      text: cardText === "-" ? "" : cardText,
      ...readCardSeconds(value("cardSeconds"), defaultCardSeconds),
      enabled: !OFF.includes(value("enabled").toLowerCase()),
    });
  });
  // Array sort is stable: equal starts keep their file order.
  edits.sort((a, b) => a.start - b.start);
  return { edits, errors };
}
