import { useEffect, useMemo } from "preact/hooks";
import type { Backend } from "../backend/backend";
import { inHost } from "../backend/bridge";
import { playDemoScene } from "../backend/mock/scene";
import { HelpDialog } from "../dialogs/HelpDialog";
import { RenderDialog } from "../dialogs/RenderDialog";
import { SettingsDialog } from "../dialogs/SettingsDialog";
import { EditList } from "../edits/EditList";
import { cueTextAt, parseAss, parseSrt } from "../lib/cues";
import { errorText } from "../lib/errors";
import { estimateEditedDuration, fpsOf } from "../lib/media";
import { formatTime } from "../lib/time";
import { Preview } from "../preview/Preview";
import { Banner } from "./Banner";
import { createEditor, type Editor } from "./editor";
import { handleKey, isField } from "./keyboard";
import { isRecoveryLoad, keepRecovery, takeRecovery } from "./recovery";
import { createPageActions, keyContext, type PageActions } from "./pageActions";
import { createRenderActions, type RenderActions } from "./render";
import { Stills, stillTime } from "./stills";
import { createStore, hasSelection, type PageState, type PageStore } from "./store";
import { usePageState } from "./usePageState";
import { TopBar } from "./TopBar";
import { useToast } from "./useToast";
import { Welcome } from "./Welcome";

const logFailure = (command: string) => (error: unknown) => console.error(`${command} failed:`, error);

/** Fast stills while the playhead is dragged, the exact one once it stands; none while playing. */
function useStills(store: PageStore, state: PageState, backend: Pick<Backend, "frameAt">) {
  const { dispatch } = store;
  const stills = useMemo(
    () =>
      new Stills({
        frameAt: backend.frameAt,
        show: (frame) => dispatch({ type: "frameShown", frame }),
        setLoading: (loading) => dispatch({ type: "frameLoading", loading }),
        isScrubbing: () => store.get().scrubbing,
        setTimer: (run, ms) => setTimeout(run, ms),
        clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      }),
    [store, dispatch, backend],
  );
  // A newly opened movie forgets every still of the one before.
  useEffect(() => store.subscribe((_, action) => action.type === "movieOpened" && stills.reset()), [store, stills]);

  const { t, media, playing, scrubbing, settings } = state;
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
}

/** The cues of the chosen subtitle track; an answer for another movie or track is dropped. */
function useCues(
  store: PageStore,
  state: PageState,
  showToast: (text: string) => void,
  backend: Pick<Backend, "subtitleText">,
) {
  const { dispatch } = store;
  const { media, subTrack } = state;
  useEffect(() => {
    if (!media || subTrack === null) {
      dispatch({ type: "cuesRead", cues: [] });
      return;
    }
    let current = true;
    backend.subtitleText(media.path, subTrack).then(
      (subs) => {
        if (current)
          dispatch({ type: "cuesRead", cues: subs.format === "ass" ? parseAss(subs.text) : parseSrt(subs.text) });
      },
      (error: unknown) => {
        console.error("subtitle_text failed:", error);
        if (!current) return;
        dispatch({ type: "cuesRead", cues: [] });
        showToast(`The subtitles could not be read: ${errorText(error)}`);
      },
    );
    return () => {
      current = false;
    };
  }, [media, subTrack, showToast, dispatch, backend]);
}

function useKeyboard(store: PageStore, actions: PageActions) {
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const press = {
        key: event.key,
        ctrlKey: event.ctrlKey,
        metaKey: event.metaKey,
        shiftKey: event.shiftKey,
        inField: isField(document.activeElement),
        preventDefault: () => event.preventDefault(),
      };
      handleKey(press, keyContext(store.get()), actions.keys);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [store, actions]);
}

/**
 * The open movie and its edits are kept where a reload finds them: when the page's web process
 * dies, the host loads the page again, which opens the movie again with them.
 */
function useRecovery(store: PageStore, editor: Editor, ready: boolean) {
  useEffect(() => {
    if (!ready || !inHost) return;
    const record = takeRecovery(localStorage);
    if (record && isRecoveryLoad(location.search)) void editor.recover(record);
    let kept = "";
    const keep = () => {
      const record = editor.recoveryRecord();
      // Compared as text, so a seek or a still costs no write.
      const text = record ? `${record.path}\n${record.savedList}\n${JSON.stringify(record.edits)}` : "";
      if (text === kept) return;
      kept = text;
      keepRecovery(localStorage, record);
    };
    // A save changes no state but says so in a toast.
    return store.subscribe((_, action) => {
      if (action.type === "movieOpened" || action.type === "editsChanged" || action.type === "toastShown") keep();
    });
  }, [store, editor, ready]);
}

/** Start: the settings decide when the page can be used; the tool status only fills the banner. */
function useStart(
  store: PageStore,
  editor: Editor,
  actions: PageActions,
  ready: boolean,
  backend: Pick<Backend, "getSettings" | "toolStatus">,
) {
  const { dispatch } = store;
  useEffect(() => {
    backend
      .getSettings()
      .then((settings) => dispatch({ type: "settingsLoaded", settings }), logFailure("get_settings"));
    backend.toolStatus().then((tools) => dispatch({ type: "toolsFound", tools }), logFailure("tool_status"));
  }, [dispatch, backend]);

  // In a plain browser the demo back end may set a scene once the page can be used.
  useEffect(() => {
    if (!ready || inHost) return;
    void playDemoScene(location.search, {
      openMovie: editor.openMovie,
      seek: (time) => actions.seek(time, false),
      openDialog: actions.openDialog,
      selectEdit: (n) => editor.onSelect(store.get().edits[n - 1]?.id ?? null),
    });
  }, [ready, editor, actions, store]);
}

function EditsSection({ state, editor, actions }: { state: PageState; editor: Editor; actions: PageActions }) {
  const { media, edits, settings } = state;
  if (!media || !settings) return null;
  return (
    <section class="edits">
      <div class="edits-head">
        <h2>Your edits</h2>
        <span class="dim">
          {hasSelection(state)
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
        selectedId={state.selectedId}
        onSelect={editor.onSelect}
        onChange={editor.onChange}
        onDelete={editor.onDelete}
        onSeek={actions.seekStopped}
        onAdd={editor.onNewEdit}
        duration={media.duration}
        defaultCardSeconds={settings.defaultCardSeconds}
      />
    </section>
  );
}

interface PageDialogsProps {
  state: PageState;
  actions: PageActions;
  render: RenderActions;
  backend: Backend;
}

/** The dialog that is open, if any. */
function PageDialogs({ state, actions, render, backend }: PageDialogsProps) {
  const { dialog, media, edits, settings, tools } = state;
  const { closeDialog } = actions;
  if (!settings) return null;
  return (
    <>
      {dialog === "render" && media && state.render && (
        <RenderDialog
          media={media}
          edits={edits}
          tools={tools}
          render={state.render}
          actions={render}
          backend={backend}
          onClose={closeDialog}
        />
      )}
      {dialog === "settings" && (
        <SettingsDialog
          settings={settings}
          tools={tools}
          onSave={actions.saveSettings}
          onClose={closeDialog}
          backend={backend}
        />
      )}
      {dialog === "help" && <HelpDialog onClose={closeDialog} backend={backend} />}
    </>
  );
}

/** The page: its state in one store, the view drawn from it, each part wired to its actions. */
export function App({ backend }: { backend: Backend }) {
  const store = useMemo(() => createStore(), []);
  const state = usePageState(store);
  const { dispatch } = store;
  const showToast = useToast(dispatch);
  const editor = useMemo(() => createEditor({ store, showToast, backend }), [store, showToast, backend]);
  const actions = useMemo(() => createPageActions(store, editor, showToast), [store, editor, showToast]);
  const render = useMemo(() => createRenderActions(store, backend), [store, backend]);
  const { settings, media, edits, t } = state;
  useStart(store, editor, actions, settings !== null, backend);
  useStills(store, state, backend);
  useCues(store, state, showToast, backend);
  useKeyboard(store, actions);
  useRecovery(store, editor, settings !== null);
  // The window asks before unsaved edits go with it.
  useEffect(() => backend.onCloseRequested(editor.mayClose), [backend, editor]);

  if (!settings) return <div class="loading">Starting…</div>;

  const { tools, busyText, toastText } = state;
  const { top } = actions;
  const subText = state.showSubs && state.cues.length > 0 ? cueTextAt(state.cues, t) : "";

  return (
    <div class="app">
      <TopBar
        media={media}
        canSave={media !== null && edits.length > 0}
        canRender={media !== null && edits.some((edit) => edit.enabled)}
        actions={top}
        backend={backend}
      />
      <Banner tools={tools} onSettings={top.settings} backend={backend} />
      {media ? (
        <>
          <Preview
            media={media}
            screen={{ t, playing: state.playing, frame: state.frame, loadingFrame: state.loadingFrame }}
            tracks={{ audioIndex: state.audioIndex, subTrack: state.subTrack, showSubs: state.showSubs, subText }}
            list={{ edits, selectedId: state.selectedId }}
            actions={actions.preview}
            backend={backend}
          />
          <EditsSection state={state} editor={editor} actions={actions} />
        </>
      ) : (
        <Welcome onOpen={top.open} />
      )}
      <PageDialogs state={state} actions={actions} render={render} backend={backend} />
      {busyText !== null && <div class="busy">{busyText}</div>}
      {toastText !== null && <div class="toast">{toastText}</div>}
    </div>
  );
}
