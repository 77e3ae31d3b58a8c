import { useState } from "preact/hooks";
import type { Backend } from "../backend/backend";
import type { PickFileOptions } from "../backend/dialogs";
import { NumberField } from "../edits/NumberField";
import { TipButton } from "../shared/TipButton";
import { dialogFailedText } from "../lib/errors";
import type { Settings, ToolStatus } from "../types";
import { Modal } from "./Modal";

const TOOL_NAMES = ["ffmpeg", "ffprobe", "mkvmerge"] as const;
type ToolName = (typeof TOOL_NAMES)[number];

type FileBackend = Pick<Backend, "pickFile">;

const FONT_FILTERS = [{ name: "Fonts", extensions: ["ttf", "otf", "ttc"] }];

// Cards shorter than this cannot be made; the edit table keeps to the same floor.
const MIN_CARD_SECONDS = 0.5;
const FALLBACK_CARD_SECONDS = 10;
// The preview asks the back end for stills of this width: it must be a whole number
// (the back end refuses fractions) and a picture size ffmpeg can scale to.
const MIN_PREVIEW_WIDTH = 16;
const MAX_PREVIEW_WIDTH = 7680;
const FALLBACK_PREVIEW_WIDTH = 1280;

type NoteKey = "fade" | "defaultCardSeconds" | "previewWidth" | "dialog";
type Notes = Partial<Record<NoteKey, string>>;
const NOTE_ORDER: readonly NoteKey[] = ["fade", "defaultCardSeconds", "previewWidth", "dialog"];

interface Reading {
  value: number;
  note?: string;
}

function readFade(typed: string): Reading {
  const seconds = Number.parseFloat(typed);
  if (!Number.isFinite(seconds)) return { value: 0 };
  if (seconds < 0) return { value: 0, note: `"Fade in and out" cannot be negative, so ${seconds} is changed to 0.` };
  return { value: seconds };
}

function readCardSeconds(typed: string): Reading {
  const seconds = Number.parseFloat(typed);
  if (!Number.isFinite(seconds) || seconds === 0) return { value: FALLBACK_CARD_SECONDS };
  if (seconds < MIN_CARD_SECONDS) {
    return {
      value: MIN_CARD_SECONDS,
      note: `"Cards usually last" must be at least ${MIN_CARD_SECONDS} seconds, so ${seconds} is changed to ${MIN_CARD_SECONDS}.`,
    };
  }
  return { value: seconds };
}

function readPreviewWidth(width: unknown): Reading {
  const rule = `Preview width must be a whole number from ${MIN_PREVIEW_WIDTH} to ${MAX_PREVIEW_WIDTH}`;
  if (typeof width !== "number" || !Number.isFinite(width)) {
    return { value: FALLBACK_PREVIEW_WIDTH, note: `${rule}, so it is set to ${FALLBACK_PREVIEW_WIDTH}.` };
  }
  const usable = Math.min(MAX_PREVIEW_WIDTH, Math.max(MIN_PREVIEW_WIDTH, Math.round(width)));
  if (usable === width) return { value: width };
  return { value: usable, note: `${rule}, so ${width} is changed to ${usable}.` };
}

/** The dialog's own copy, so nothing reaches the page's settings before Save. */
function openCopy(settings: Settings): { copy: Settings; notes: Notes } {
  const width = readPreviewWidth(settings.previewWidth);
  const copy: Settings = {
    ...settings,
    tools: { ...settings.tools },
    card: { ...settings.card },
    previewWidth: width.value,
  };
  return { copy, notes: width.note ? { previewWidth: width.note } : {} };
}

function foundNote(tools: ToolStatus | null): string {
  let note = "";
  if (tools?.ffmpegVersion) {
    const version = tools.ffmpegVersion;
    const copyright = version.indexOf(" Copyright");
    note += ` Found ${copyright < 0 ? version : version.slice(0, copyright)}.`;
  }
  if (tools?.mkvmergeVersion) note += ` Found ${tools.mkvmergeVersion}.`;
  return note;
}

function sizeWord(ratio: number): string {
  if (ratio < 0.045) return "small";
  if (ratio < 0.065) return "normal";
  return "large";
}

async function pick(
  backend: FileBackend,
  options: PickFileOptions,
  take: (path: string) => void,
  failed: (note: string | undefined) => void,
): Promise<void> {
  try {
    const path = await backend.pickFile(options);
    failed(undefined);
    if (path !== null) take(path);
  } catch (error) {
    console.error("The file dialog failed:", error);
    failed(dialogFailedText(error));
  }
}

export interface SettingsDialogProps {
  settings: Settings;
  /** The last tool status, or none while it has not arrived. */
  tools: ToolStatus | null;
  onSave: (settings: Settings) => void;
  onClose: () => void;
  backend: FileBackend;
}

/** The dialog's copy and notes, with the ways its fields change them. */
function useSettingsCopy(settings: Settings) {
  const [opened] = useState(() => openCopy(settings));
  const [copy, setCopy] = useState(opened.copy);
  const [notes, setNotes] = useState<Notes>(opened.notes);
  const change = (changes: Partial<Settings>) => setCopy((old) => ({ ...old, ...changes }));
  const setTool = (name: ToolName, path: string) =>
    setCopy((old) => ({ ...old, tools: { ...old.tools, [name]: path } }));
  const setCard = (changes: Partial<Settings["card"]>) =>
    setCopy((old) => ({ ...old, card: { ...old.card, ...changes } }));
  const setNote = (key: NoteKey, note: string | undefined) =>
    setNotes((old) => {
      const next = { ...old };
      if (note) next[key] = note;
      else delete next[key];
      return next;
    });
  return { copy, notes, change, setTool, setCard, setNote };
}

type Copy = ReturnType<typeof useSettingsCopy>;

/** What a section of the dialog gets: the copy, its changes, and a file dialog that puts its answer in place. */
interface SectionProps {
  edit: Copy;
  pick: (options: PickFileOptions, take: (path: string) => void) => void;
}

export function SettingsDialog({ settings, tools, onSave, onClose, backend }: SettingsDialogProps) {
  const edit = useSettingsCopy(settings);
  const { copy, notes, setNote } = edit;
  const pickInto = (options: PickFileOptions, take: (path: string) => void) =>
    void pick(backend, options, take, (note) => setNote("dialog", note));
  const shownNotes = NOTE_ORDER.flatMap((key) => (notes[key] ? [notes[key]] : []));

  return (
    <Modal className="settings" onBackdrop={onClose}>
      <h2>Settings</h2>
      <ToolFields tools={tools} edit={edit} pick={pickInto} />
      <CardFields edit={edit} pick={pickInto} />
      <FileFields edit={edit} />
      {shownNotes.length > 0 && (
        <div class="warn-list">
          {shownNotes.map((note) => (
            <div class="warn" key={note}>
              {note}
            </div>
          ))}
        </div>
      )}
      <div class="modal-actions">
        <TipButton tip="Close without saving" shortcut="Esc" onClick={onClose}>
          Cancel
        </TipButton>
        <TipButton primary tip="Keep these settings" onClick={() => onSave(copy)}>
          Save
        </TipButton>
      </div>
    </Modal>
  );
}

function ToolFields({ tools, edit, pick }: SectionProps & { tools: ToolStatus | null }) {
  const { copy, setTool } = edit;
  return (
    <>
      <h3>Helper programs</h3>
      <p class="dim">
        Velkaro uses <b>ffmpeg</b> (with ffprobe) and <b>mkvmerge</b> from MKVToolNix. Leave these empty if they were
        found; otherwise point at the program files.{foundNote(tools)}
      </p>
      {TOOL_NAMES.map((name) => {
        const found = tools?.[name];
        return (
          <div class="field-row" key={name}>
            <label for={`settings-${name}`}>{name}</label>
            <input
              id={`settings-${name}`}
              type="text"
              value={copy.tools[name] ?? ""}
              placeholder={found ? `found: ${found}` : "not found — pick the program file"}
              onInput={(e) => setTool(name, e.currentTarget.value)}
            />
            <TipButton
              tip={`Pick the ${name} program file`}
              onClick={() => pick({ title: `Find ${name}` }, (path) => setTool(name, path))}
            >
              Find…
            </TipButton>
            {found ? <span class="ok-dot" title="Found" /> : <span class="bad-dot" title="Not found" />}
          </div>
        );
      })}
    </>
  );
}

function CardFields({ edit, pick }: SectionProps) {
  const { copy, setCard } = edit;
  return (
    <>
      <h3>How cards look</h3>
      <div class="field-row">
        <label for="settings-font">Font</label>
        <input
          id="settings-font"
          type="text"
          value={copy.card.fontFile}
          placeholder="Arial (default)"
          onInput={(e) => setCard({ fontFile: e.currentTarget.value })}
        />
        <TipButton
          tip="Pick a font file (.ttf or .otf)"
          onClick={() => pick({ filters: FONT_FILTERS }, (path) => setCard({ fontFile: path }))}
        >
          Find…
        </TipButton>
      </div>
      <div class="field-grid">
        <label for="settings-size">Text size</label>
        <div>
          <input
            id="settings-size"
            type="range"
            min={0.03}
            max={0.1}
            step={0.005}
            value={String(copy.card.fontSizeRatio)}
            onInput={(e) => setCard({ fontSizeRatio: Number(e.currentTarget.value) })}
          />{" "}
          <span class="dim">{sizeWord(copy.card.fontSizeRatio)}</span>
        </div>
        <label for="settings-text-colour">Text colour</label>
        <input
          id="settings-text-colour"
          type="text"
          value={copy.card.textColor}
          placeholder="white"
          onInput={(e) => setCard({ textColor: e.currentTarget.value })}
        />
        <label for="settings-background">Background</label>
        <input
          id="settings-background"
          type="text"
          value={copy.card.backgroundColor}
          placeholder="black"
          onInput={(e) => setCard({ backgroundColor: e.currentTarget.value })}
        />
        <CardTimes edit={edit} />
      </div>
    </>
  );
}

function CardTimes({ edit }: { edit: Copy }) {
  const { copy, change, setCard, setNote } = edit;
  return (
    <>
      <label for="settings-fade">Fade in and out</label>
      <div>
        <NumberField
          id="settings-fade"
          value={copy.card.fade}
          min={0}
          max={5}
          step={0.25}
          onText={(typed) => {
            const fade = readFade(typed);
            setCard({ fade: fade.value });
            setNote("fade", fade.note);
          }}
        />{" "}
        seconds
      </div>
      <label for="settings-card-seconds">Cards usually last</label>
      <div>
        <NumberField
          id="settings-card-seconds"
          value={copy.defaultCardSeconds}
          min={MIN_CARD_SECONDS}
          step={0.5}
          onText={(typed) => {
            const seconds = readCardSeconds(typed);
            change({ defaultCardSeconds: seconds.value });
            setNote("defaultCardSeconds", seconds.note);
          }}
        />{" "}
        seconds
      </div>
    </>
  );
}

function FileFields({ edit }: { edit: Copy }) {
  const { copy, change } = edit;
  return (
    <>
      <h3>Files</h3>
      <div class="field-grid">
        <label for="settings-suffix">Edited movie name ends with</label>
        <input
          id="settings-suffix"
          type="text"
          value={copy.outputSuffix}
          placeholder=" (edited)"
          onInput={(e) => change({ outputSuffix: e.currentTarget.value })}
        />
        <label for="settings-extension">Edit list file type</label>
        <div>
          <input
            id="settings-extension"
            type="text"
            class="extension-input"
            value={copy.csvExtension}
            onInput={(e) => {
              const typed = e.currentTarget.value;
              change({ csvExtension: typed.startsWith(".") ? typed.slice(1) : typed });
            }}
          />{" "}
          <span class="dim">saved next to the movie as movie-name.{copy.csvExtension || "csv"}</span>
        </div>
      </div>
    </>
  );
}
