import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { Backend } from "../backend/backend";
import { TipButton } from "../shared/TipButton";
import { displaySize, fpsOf, subTracks } from "../lib/media";
import { formatTime } from "../lib/time";
import type { Edit, MediaInfo } from "../types";
import { ClipPlayer, clipUrl, type Clip } from "./clips";
import { ScrubBar } from "./ScrubBar";
import { TimeBox } from "./TimeBox";
import { shortcutKey } from "../lib/shortcuts";

/** Where the playhead is and what the screen shows. */
export interface PreviewScreen {
  t: number;
  playing: boolean;
  frame: string | null;
  loadingFrame: boolean;
}

/** The tracks heard and shown, and the subtitle line at the playhead. */
export interface PreviewTracks {
  audioIndex: number | null;
  subTrack: number | null;
  showSubs: boolean;
  subText: string;
}

export interface PreviewList {
  edits: Edit[];
  selectedId: string | null;
}

/** What the preview asks of the page; the same object for the page's lifetime. */
export interface PreviewActions {
  seek(time: number, scrubbing: boolean): void;
  setPlaying(on: boolean): void;
  select(id: string): void;
  setShowSubs(on: boolean): void;
  setAudioIndex(index: number | null): void;
  setSubTrack(index: number | null): void;
  setStart(): void;
  setEnd(): void;
  newEdit(): void;
  /** Why playback stopped, for the user. */
  playbackStopped(reason: string): void;
}

export interface PreviewProps {
  media: MediaInfo;
  screen: PreviewScreen;
  tracks: PreviewTracks;
  list: PreviewList;
  actions: PreviewActions;
  backend: Pick<Backend, "previewClip">;
}

function audioLabel(media: MediaInfo, i: number): string {
  const stream = media.audio[i];
  if (!stream) return "";
  const title = stream.title ? ` · ${stream.title}` : "";
  const number = media.audio.length > 1 ? ` #${i + 1}` : "";
  return `🔊 ${stream.language || "und"}${title} (${stream.codec} ${stream.channels}ch)${number}`;
}

const AUDIO_TIP = "Audio track for the preview";

/**
 * The audio list's tooltip, with the whole label of the chosen track on a second line when the list's entries are
 * wider than the list may grow: the closed list would cut the label's end (a long title, or the number that tells
 * two like tracks apart).
 */
function useAudioTip(label: string) {
  const select = useRef<HTMLSelectElement>(null);
  const [cut, setCut] = useState(false);
  useLayoutEffect(() => {
    const element = select.current;
    if (!element) return;
    const shown = element.offsetWidth;
    // As wide as its widest entry would make it, for one layout.
    element.style.width = "max-content";
    element.style.maxWidth = "none";
    const needed = element.offsetWidth;
    element.style.width = "";
    element.style.maxWidth = "";
    setCut(needed > shown);
  }, [label]);
  return { select, tip: cut && label ? `${AUDIO_TIP}\n${label}` : AUDIO_TIP };
}

/** Plays the movie in preview clips while `playing` is on; the clip on screen and whether one is awaited. */
function usePlayback(props: PreviewProps) {
  const { media, actions, backend } = props;
  const { playing } = props.screen;
  const [clip, setClip] = useState<Clip | null>(null);
  const [buffering, setBuffering] = useState(false);
  const player = useRef<ClipPlayer | null>(null);
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    if (!playing) return;
    const run = new ClipPlayer(media.path, media.duration, {
      previewClip: backend.previewClip,
      audioIndex: () => latest.current.tracks.audioIndex,
      makeUrl: clipUrl,
      releaseUrl: (url) => URL.revokeObjectURL(url),
      onClip: setClip,
      onBuffering: setBuffering,
      onEnd: () => {
        actions.setPlaying(false);
        actions.seek(media.duration, false);
      },
      onStop: (reason) => {
        actions.setPlaying(false);
        if (reason) actions.playbackStopped(`Preview stopped: ${reason}`);
      },
    });
    player.current = run;
    run.play(latest.current.screen.t);
    return () => {
      run.stop();
      player.current = null;
    };
  }, [playing, media, actions, backend]);

  // Read by the video's events: a video taken out of the page on pause still reports a last time.
  const playingNow = () => latest.current.screen.playing && player.current !== null;
  return { clip, buffering, player, playingNow };
}

/**
 * The clip's last picture once playback stops, until the still on screen changes: the
 * still from before playback shows where playback began, not where the playhead stands.
 * Taken while rendering the stop, so the old still never shows in between.
 */
function useHeldPicture(video: { current: HTMLVideoElement | null }, playing: boolean, frame: string | null) {
  const held = useRef<{ picture: string; over: string | null } | null>(null);
  const lastVideo = useRef<HTMLVideoElement | null>(null);
  const wasPlaying = useRef(playing);
  if (video.current) lastVideo.current = video.current;
  if (playing) held.current = null;
  else if (wasPlaying.current) {
    const picture = lastVideo.current ? pictureOf(lastVideo.current) : null;
    held.current = picture === null ? null : { picture, over: frame };
  }
  if (!playing) lastVideo.current = null;
  wasPlaying.current = playing;
  if (held.current !== null && held.current.over !== frame) held.current = null;
  return held.current?.picture ?? null;
}

/** Draws of a video tried before it counts as giving no picture. */
const PICTURE_DRAWS = 3;

/** The picture a video element shows now, as a JPEG data URL; null when it has none. */
function pictureOf(element: HTMLVideoElement): string | null {
  if (element.readyState < 2 || element.videoWidth === 0) return null;
  const canvas = document.createElement("canvas");
  canvas.width = element.videoWidth;
  canvas.height = element.videoHeight;
  try {
    const context = canvas.getContext("2d");
    if (!context) return null;
    // WebKitGTK's first draw of a video can leave the canvas untouched (see-through, a black JPEG); the next
    // one gives the picture. A picture is opaque, so a see-through middle means that draw gave none.
    const x = Math.floor(canvas.width / 2);
    const y = Math.floor(canvas.height / 2);
    for (let draw = 0; draw < PICTURE_DRAWS; draw++) {
      context.drawImage(element, 0, 0);
      if (context.getImageData(x, y, 1, 1).data[3] !== 0) return canvas.toDataURL("image/jpeg", 0.9);
    }
    return null;
  } catch (error) {
    console.error("keeping the clip's last picture failed:", error);
    return null;
  }
}

type Playback = ReturnType<typeof usePlayback>;

/** A time picked by the user: playback stops there. */
function stopAt(actions: PreviewActions, playing: boolean, time: number) {
  if (playing) actions.setPlaying(false);
  actions.seek(time, false);
}

const within = (time: number, duration: number) => Math.min(Math.max(time, 0), duration);

/** The wheel over the screen or the bar steps the playhead while playback stands. */
function wheelHandler(props: PreviewProps) {
  const { media, actions } = props;
  const { t, playing } = props.screen;
  return (e: WheelEvent) => {
    e.preventDefault();
    if (playing) return;
    // The larger axis decides: a sideways swipe, or Shift turning the wheel sideways, steps too.
    const delta = Math.abs(e.deltaY) >= Math.abs(e.deltaX) ? e.deltaY : e.deltaX;
    if (delta === 0) return;
    const step = e.shiftKey ? 1 : e.ctrlKey ? 10 : 1 / fpsOf(media);
    actions.seek(within(t + (delta > 0 ? step : -step), media.duration), false);
  };
}

export function Preview(props: PreviewProps) {
  const { media, actions, list, screen } = props;
  const playback = usePlayback(props);
  const onWheel = wheelHandler(props);
  const hasSelection = list.edits.some((edit) => edit.id === list.selectedId);

  return (
    <div class="preview">
      <Screen {...props} playback={playback} onWheel={onWheel} />
      <ScrubBar
        duration={media.duration}
        t={screen.t}
        chapters={media.chapters}
        edits={list.edits}
        selectedId={list.selectedId}
        playing={screen.playing}
        setPlaying={actions.setPlaying}
        onSeek={actions.seek}
        onSelect={actions.select}
        onWheel={onWheel}
      />
      <div class="controls">
        <Transport media={media} t={screen.t} playing={screen.playing} actions={actions} />
        <div class="group">
          <TimeBox t={screen.t} duration={media.duration} onSeek={(time) => stopAt(actions, screen.playing, time)} />
          <span class="dim">/ {formatTime(media.duration, false)}</span>
        </div>
        <MarkButtons hasSelection={hasSelection} actions={actions} />
        <TrackChoice media={media} tracks={props.tracks} actions={actions} />
      </div>
    </div>
  );
}

interface ScreenProps extends PreviewProps {
  playback: Playback;
  onWheel: (e: WheelEvent) => void;
}

/** The picture: the still, the held last picture of a clip, or the clip that plays; subtitles over it. */
function Screen({ media, screen, tracks, playback, onWheel, actions }: ScreenProps) {
  const { t, frame, playing, loadingFrame } = screen;
  const { clip, buffering, player, playingNow } = playback;
  const video = useRef<HTMLVideoElement>(null);
  const held = useHeldPicture(video, playing, frame);
  const shown = media.video ? displaySize(media.video) : null;
  const showClip = playing && clip !== null;

  useEffect(() => {
    const element = video.current;
    if (!element || !clip) return;
    element.play().catch((error: unknown) => {
      // A new source interrupting the last play() is normal; a refusal would leave playback hanging.
      if (error instanceof DOMException && error.name === "NotAllowedError") player.current?.videoFailed();
    });
  }, [clip, player]);

  return (
    <div
      class="screen"
      style={{ aspectRatio: shown ? `${shown.width} / ${shown.height}` : "16 / 9" }}
      onWheel={onWheel}
    >
      {(frame !== null || held !== null) && media.video && (
        <img class="frame" alt="" src={held ?? `data:image/jpeg;base64,${frame}`} hidden={showClip} />
      )}
      {(frame === null || !media.video) && !playing && (
        <div class="frame-placeholder">{media.video ? "Loading frame…" : "No picture"}</div>
      )}
      {showClip && (
        <video
          ref={video}
          class="frame"
          src={clip.url}
          onTimeUpdate={(e) => {
            if (!playingNow() || !e.currentTarget.isConnected) return;
            actions.seek(Math.min(clip.start + e.currentTarget.currentTime, media.duration), true);
          }}
          onEnded={(e) => {
            if (playingNow() && e.currentTarget.isConnected) player.current?.clipEnded();
          }}
          onError={(e) => {
            if (playingNow() && e.currentTarget.isConnected) player.current?.videoFailed();
          }}
        />
      )}
      {tracks.showSubs && tracks.subText !== "" && !buffering && (
        <div class="subtitle-overlay">
          {tracks.subText.split("\n").map((line, i) => (
            <div key={i}>{line}</div>
          ))}
        </div>
      )}
      {buffering && <div class="buffering">Loading preview…</div>}
      {loadingFrame && !playing && !buffering && <div class="frame-spinner" />}
      <div class="screen-time mono">{formatTime(t)}</div>
    </div>
  );
}

type Step = [label: string, tip: string, shortcut: string, delta: number];

interface TransportProps {
  media: MediaInfo;
  t: number;
  playing: boolean;
  actions: PreviewActions;
}

/** The steps back and forward around the play button. */
function Transport({ media, t, playing, actions }: TransportProps) {
  const { duration } = media;
  const frame = 1 / fpsOf(media);
  const back: Step[] = [
    ["⏮", "Go to start", "Home", -duration],
    ["−10s", "Back 10 s", "Ctrl+←", -10],
    ["−1s", "Back 1 s", "Shift+←", -1],
    ["◀", "Back one frame", "←", -frame],
  ];
  const forward: Step[] = [
    ["▶", "Forward one frame", "→", frame],
    ["+1s", "Forward 1 s", "Shift+→", 1],
    ["+10s", "Forward 10 s", "Ctrl+→", 10],
    ["⏭", "Go to end", "End", duration],
  ];
  const button = ([label, tip, shortcut, delta]: Step) => (
    <TipButton
      key={label + tip}
      tip={tip}
      shortcut={shortcut}
      onClick={() => stopAt(actions, playing, within(t + delta, duration))}
    >
      {label}
    </TipButton>
  );
  return (
    <div class="group">
      {back.map(button)}
      <TipButton
        primary
        className="play-toggle"
        tip={playing ? "Pause" : "Play (low-res preview with sound)"}
        shortcut={shortcutKey("play")}
        onClick={() => actions.setPlaying(!playing)}
      >
        {playing ? "❚❚" : "▶"}
      </TipButton>
      {forward.map(button)}
    </div>
  );
}

function MarkButtons({ hasSelection, actions }: { hasSelection: boolean; actions: PreviewActions }) {
  return (
    <div class="group">
      <TipButton
        tip={hasSelection ? "Set the selected edit's start to here" : "Start a new edit here"}
        shortcut={shortcutKey("start")}
        active={hasSelection}
        onClick={actions.setStart}
      >
        ⇤ Start here
      </TipButton>
      <TipButton
        tip={hasSelection ? "Set the selected edit's end to here" : "End a new edit here"}
        shortcut={shortcutKey("end")}
        active={hasSelection}
        onClick={actions.setEnd}
      >
        End here ⇥
      </TipButton>
      <TipButton tip="Add a new edit starting here" shortcut={shortcutKey("add")} onClick={actions.newEdit}>
        + Add an edit here
      </TipButton>
    </div>
  );
}

/** The chosen list entry as a track index, or null for the empty entry. */
const trackOf = (value: string) => (value === "" ? null : Number(value));

interface TrackChoiceProps {
  media: MediaInfo;
  tracks: PreviewTracks;
  actions: PreviewActions;
}

/** The audio track heard, whether subtitles show, and which. */
function TrackChoice({ media, tracks, actions }: TrackChoiceProps) {
  const textTracks = subTracks(media);
  const audioPosition = media.audio.findIndex((stream) => stream.index === tracks.audioIndex);
  const audio = useAudioTip(audioPosition < 0 ? "" : audioLabel(media, audioPosition));
  return (
    <div class="group">
      <select
        ref={audio.select}
        class="track-select"
        title={audio.tip}
        value={tracks.audioIndex === null ? "" : String(tracks.audioIndex)}
        onChange={(e) => {
          actions.setAudioIndex(trackOf(e.currentTarget.value));
          // Space and the other keys are the page's again once a track is chosen.
          e.currentTarget.blur();
        }}
      >
        {media.audio.length === 0 ? (
          <option value="">No audio</option>
        ) : (
          media.audio.map((stream, i) => (
            <option key={stream.index} value={String(stream.index)}>
              {audioLabel(media, i)}
            </option>
          ))
        )}
      </select>
      <TipButton
        tip="Show subtitles on the preview"
        shortcut={shortcutKey("subtitles")}
        active={tracks.showSubs}
        onClick={() => actions.setShowSubs(!tracks.showSubs)}
      >
        CC
      </TipButton>
      <select
        class="track-select"
        title="Subtitle track to preview"
        value={tracks.subTrack === null ? "" : String(tracks.subTrack)}
        onChange={(e) => {
          actions.setSubTrack(trackOf(e.currentTarget.value));
          e.currentTarget.blur();
        }}
      >
        <option value="">{textTracks.length > 0 ? "No subtitles" : "No text subtitles in file"}</option>
        {textTracks.map((track) => (
          <option key={track.index} value={String(track.index)}>
            {track.label}
          </option>
        ))}
      </select>
    </div>
  );
}
