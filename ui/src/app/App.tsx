import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { api } from "../backend/api";
import { inHost } from "../backend/bridge";
import { onCloseRequested } from "../backend/closing";
import { showMessage } from "../backend/dialogs";
import { HelpDialog } from "../dialogs/HelpDialog";
import { RenderDialog } from "../dialogs/RenderDialog";
import { SettingsDialog } from "../dialogs/SettingsDialog";
import { EditList } from "../edits/EditList";
import { cueTextAt, parseAss, parseSrt, type Cue } from "../lib/cues";
import { errorText } from "../lib/errors";
import { estimateEditedDuration, fpsOf, subTracks } from "../lib/media";
import { formatTime } from "../lib/time";
import { Preview } from "../preview/Preview";
import type { Edit, MediaInfo, Settings, ToolStatus } from "../types";
import { Banner } from "./Banner";
import { createEditor, type Live } from "./editor";
import { neighbour } from "./editOps";
import { handleKey, isField, type ActiveDialog, type KeyActions } from "./keyboard";
import { Stills, stillTime } from "./stills";
import { TopBar } from "./TopBar";
import { useToast } from "./useToast";
import { Welcome } from "./Welcome";

export const DEMO_MOVIE = "C:/Movies/Big Buck Bunny (2008).mkv";
const DIALOGS: readonly ActiveDialog[] = ["render", "settings", "help"];

export function App() {
  const [settings, setSettings] = useState<Settings | null>(null);
  const [tools, setTools] = useState<ToolStatus | null>(null);
  const [media, setMedia] = useState<MediaInfo | null>(null);
  const [edits, setEdits] = useState<Edit[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [t, setT] = useState(0);
  const [scrubbing, setScrubbing] = useState(false);
  const [playing, setPlayingState] = useState(false);
  const [frame, setFrame] = useState<string | null>(null);
  const [loadingFrame, setLoadingFrame] = useState(false);
  const [subTrack, setSubTrack] = useState<number | null>(null);
  const [audioIndex, setAudioIndex] = useState<number | null>(null);
  const [cues, setCues] = useState<Cue[]>([]);
  const [showSubs, setShowSubs] = useState(true);
  const [activeDialog, setActiveDialog] = useState<ActiveDialog>("none");
  const [busyText, setBusyText] = useState<string | null>(null);
  const { toastText, showToast } = useToast();

  // Handlers run between renders too; they read the state from here.
  const live = useRef<Live>({ settings, media, edits, selectedId, t });
  live.current = { settings, media, edits, selectedId, t };
  const playingRef = useRef(playing);
  playingRef.current = playing;
  const scrubbingRef = useRef(scrubbing);
  scrubbingRef.current = scrubbing;
  const dialogRef = useRef(activeDialog);
  dialogRef.current = activeDialog;

  const stills = useMemo(
    () =>
      new Stills({
        frameAt: api.frameAt,
        show: setFrame,
        setLoading: setLoadingFrame,
        isScrubbing: () => scrubbingRef.current,
        setTimer: (run, ms) => setTimeout(run, ms),
        clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      }),
    [],
  );

  const editor = useMemo(
    () =>
      createEditor({
        live,
        showToast,
        put: {
          edits: setEdits,
          selectedId: setSelectedId,
          busyText: setBusyText,
          movie: (opened, openedEdits, sub, audio) => {
            stills.reset();
            setPlayingState(false);
            setScrubbing(false);
            setMedia(opened);
            setEdits(openedEdits);
            setSelectedId(null);
            setT(0);
            setFrame(null);
            setCues([]);
            setSubTrack(sub);
            setShowSubs(true);
            setAudioIndex(audio);
          },
        },
      }),
    [showToast, stills],
  );

  const seek = useCallback((time: number, scrub: boolean) => {
    live.current.t = time;
    scrubbingRef.current = scrub;
    setScrubbing(scrub);
    setT(time);
  }, []);
  // Playback raises `scrubbing` as it goes; when it stops, the exact still follows.
  const setPlaying = useCallback(
    (on: boolean) => {
      setPlayingState(on);
      if (!on) seek(live.current.t, false);
    },
    [seek],
  );
  const seekFromList = useCallback(
    (time: number) => {
      setPlaying(false);
      seek(time, false);
    },
    [seek, setPlaying],
  );

  // The window asks before unsaved edits go with it.
  useEffect(() => onCloseRequested(editor.mayClose), [editor]);

  // Start: the settings decide when the page can be used; the tool status only fills the banner.
  useEffect(() => {
    api.getSettings().then(setSettings, (error: unknown) => console.error("get_settings failed:", error));
    api.toolStatus().then(setTools, (error: unknown) => console.error("tool_status failed:", error));
  }, []);

  // Demo mode in a plain browser: ?demo opens the sample movie; t, dialog and sel set the scene.
  const demoDone = useRef(false);
  useEffect(() => {
    if (inHost || !settings || demoDone.current) return;
    const query = new URLSearchParams(location.search);
    if (!query.has("demo")) return;
    demoDone.current = true;
    void editor.openMovie(DEMO_MOVIE).then(() => {
      const start = Number(query.get("t"));
      if (start > 0) seek(start, false);
      const dialog = query.get("dialog") as ActiveDialog | null;
      if (dialog && DIALOGS.includes(dialog)) setTimeout(() => setActiveDialog(dialog), 400);
      const n = Number(query.get("sel"));
      if (n > 0) setTimeout(() => editor.onSelect(live.current.edits[n - 1]?.id ?? null), 300);
    });
  }, [settings, editor, seek]);

  // Fast stills while the playhead is dragged, the exact one once it stands; none while playing.
  useEffect(() => {
    if (!media?.video || !settings || playing) return;
    const time = stillTime(t, media.duration, 1 / fpsOf(media));
    if (scrubbing) {
      stills.scrub(media.path, time);
      return;
    }
    stills.rest(media.path, time, settings.previewWidth);
    return () => stills.cancelWait();
  }, [t, media, playing, scrubbing, settings, stills]);

  // The cues of the chosen subtitle track; an answer for another movie or track is dropped.
  useEffect(() => {
    if (!media || subTrack === null) {
      setCues([]);
      return;
    }
    let current = true;
    api.subtitleText(media.path, subTrack).then(
      (subs) => current && setCues(subs.format === "ass" ? parseAss(subs.text) : parseSrt(subs.text)),
      (error: unknown) => {
        console.error("subtitle_text failed:", error);
        if (!current) return;
        setCues([]);
        showToast(`The subtitles could not be read: ${errorText(error)}`);
      },
    );
    return () => {
      current = false;
    };
  }, [media, subTrack, showToast]);

  const actions = useRef<KeyActions>(null as unknown as KeyActions);
  actions.current = {
    openMovie: () => void editor.openMovie(),
    saveEdits: () => void editor.saveEdits(),
    loadEdits: () => void editor.loadEdits(),
    openDialog: setActiveDialog,
    closeDialog: () => setActiveDialog("none"),
    seekTo: (time) => {
      const duration = live.current.media?.duration ?? 0;
      setPlaying(false);
      seek(Math.min(Math.max(time, 0), duration), false);
    },
    seekBy: (delta) => actions.current.seekTo(live.current.t + delta),
    togglePlaying: () => setPlaying(!playingRef.current),
    setStart: editor.onSetStart,
    setEnd: editor.onSetEnd,
    newEdit: editor.onNewEdit,
    toggleSubs: () => setShowSubs((on) => !on),
    jumpToSelected: (end) => {
      const edit = live.current.edits.find((e) => e.id === live.current.selectedId);
      if (edit) actions.current.seekTo(end === "start" ? edit.start : edit.end);
    },
    deleteSelected: () => {
      const id = live.current.selectedId;
      if (id !== null) editor.onDelete(id);
    },
    unselect: () => editor.onSelect(null),
    selectNeighbour: (step) => editor.onSelect(neighbour(live.current.edits, live.current.selectedId, step)),
    setSelectedKind: (kind) => {
      const id = live.current.selectedId;
      if (id !== null) editor.onChange(id, { kind });
    },
  };

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const { media: open, edits: list, selectedId: selected } = live.current;
      handleKey(
        {
          key: event.key,
          ctrlKey: event.ctrlKey,
          metaKey: event.metaKey,
          shiftKey: event.shiftKey,
          inField: isField(document.activeElement),
          preventDefault: () => event.preventDefault(),
        },
        {
          dialog: dialogRef.current,
          hasMovie: open !== null,
          opening: editor.opening(),
          hasSelection: list.some((edit) => edit.id === selected),
          hasEdits: list.length > 0,
          frame: open ? 1 / fpsOf(open) : 1 / 24,
          duration: open?.duration ?? 0,
        },
        actions.current,
      );
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [editor]);

  const saveSettings = async (next: Settings) => {
    try {
      await api.saveSettings(next);
    } catch (error) {
      const text = errorText(error);
      await showMessage(text, "Could not save the settings", "error").catch((failure: unknown) => {
        console.error("the message box failed:", failure);
        showToast(`Could not save the settings: ${text}`);
      });
      return;
    }
    setSettings(next);
    live.current.settings = next;
    setActiveDialog("none");
    api.toolStatus().then(setTools, (error: unknown) => console.error("tool_status failed:", error));
  };

  if (!settings) return <div class="loading">Starting…</div>;

  const closeDialog = () => setActiveDialog("none");
  const openSettings = () => setActiveDialog("settings");
  const hasSelection = edits.some((edit) => edit.id === selectedId);
  const subText = showSubs && cues.length > 0 ? cueTextAt(cues, t) : "";

  return (
    <div class="app">
      <TopBar
        media={media}
        canSave={media !== null && edits.length > 0}
        canRender={media !== null && edits.some((edit) => edit.enabled)}
        onOpen={() => void editor.openMovie()}
        onLoad={() => void editor.loadEdits()}
        onSave={() => void editor.saveEdits()}
        onRender={() => setActiveDialog("render")}
        onSettings={openSettings}
        onHelp={() => setActiveDialog("help")}
      />
      <Banner tools={tools} onSettings={openSettings} />
      {media ? (
        <>
          <Preview
            media={media}
            fps={fpsOf(media)}
            t={t}
            onSeek={seek}
            frame={frame}
            edits={edits}
            selectedId={selectedId}
            onSelect={editor.onSelect}
            playing={playing}
            setPlaying={setPlaying}
            subText={subText}
            showSubs={showSubs}
            setShowSubs={setShowSubs}
            audioIndex={audioIndex}
            setAudioIndex={setAudioIndex}
            onSetStart={editor.onSetStart}
            onSetEnd={editor.onSetEnd}
            onNewEdit={editor.onNewEdit}
            subTracks={subTracks(media)}
            subTrack={subTrack}
            setSubTrack={setSubTrack}
            loadingFrame={loadingFrame}
            onPlaybackStopped={showToast}
          />
          <section class="edits">
            <div class="edits-head">
              <h2>Your edits</h2>
              <span class="dim">
                {hasSelection
                  ? "Start here / End here move the highlighted edit."
                  : "Nothing highlighted: Start here begins a new edit."}{" "}
                Click a row to highlight it.
              </span>
              <span class="spacer" />
              <span>
                Edited movie will be about{" "}
                <b class="mono">{formatTime(estimateEditedDuration(edits, media.duration), false)}</b>
              </span>
            </div>
            <EditList
              edits={edits}
              selectedId={selectedId}
              onSelect={editor.onSelect}
              onChange={editor.onChange}
              onDelete={editor.onDelete}
              onSeek={seekFromList}
              onAdd={editor.onNewEdit}
              duration={media.duration}
              defaultCardSeconds={settings.defaultCardSeconds}
            />
          </section>
        </>
      ) : (
        <Welcome onOpen={() => void editor.openMovie()} />
      )}
      {activeDialog === "render" && media && (
        <RenderDialog media={media} edits={edits} settings={settings} tools={tools} onClose={closeDialog} />
      )}
      {activeDialog === "settings" && (
        <SettingsDialog settings={settings} tools={tools} onSave={saveSettings} onClose={closeDialog} />
      )}
      {activeDialog === "help" && <HelpDialog onClose={closeDialog} />}
      {busyText !== null && <div class="busy">{busyText}</div>}
      {toastText !== null && <div class="toast">{toastText}</div>}
    </div>
  );
}
