// Playback of the preview: the movie in short low-resolution clips with sound, the next
// one fetched while the current one plays. One ClipPlayer is one run of playback; once
// stopped, whatever still arrives for it is released unseen.

import { errorText } from "../lib/errors";

export const CLIP_SECONDS = 8;
export const CLIP_HEIGHT = 360;
/** A remainder this short gets no clip; playback stops this close to the end. */
export const END_MARGIN = 0.05;

export const EMPTY_CLIP = "The preview clip came back empty.";
export const UNPLAYABLE_CLIP = "The preview clip could not be played.";

export interface Clip {
  /** Where the clip starts, in movie seconds. */
  start: number;
  url: string;
}

export interface ClipDeps {
  previewClip(
    path: string,
    start: number,
    duration: number,
    height: number,
    audioIndex: number | null,
  ): Promise<string>;
  /** Read at each load, so a new audio track applies to the clips asked after the change. */
  audioIndex(): number | null;
  /** An object URL of the clip's bytes, or null when there are none. */
  makeUrl(base64: string): string | null;
  releaseUrl(url: string): void;
  onClip(clip: Clip | null): void;
  onBuffering(buffering: boolean): void;
  /** The movie played to its end. */
  onEnd(): void;
  /** Playback cannot go on; `reason` is for the user, null when there is nothing to say. */
  onStop(reason: string | null): void;
}

interface Prefetch {
  start: number;
  load: Promise<Clip | null>;
  /** The end of the current clip took it over before it arrived. */
  taken: boolean;
}

export class ClipPlayer {
  private stopped = false;
  private current: Clip | null = null;
  private prefetched: Clip | null = null;
  private prefetching: Prefetch | null = null;

  constructor(
    private readonly path: string,
    private readonly duration: number,
    private readonly deps: ClipDeps,
  ) {}

  /** The clip at `start`, or null when the movie has (almost) nothing left there. */
  private load(start: number): Promise<Clip | null> {
    const length = Math.min(CLIP_SECONDS, this.duration - start);
    if (length <= END_MARGIN) return Promise.resolve(null);
    return this.deps.previewClip(this.path, start, length, CLIP_HEIGHT, this.deps.audioIndex()).then((base64) => {
      const url = this.deps.makeUrl(base64);
      if (url === null) throw EMPTY_CLIP;
      return { start, url };
    });
  }

  /** What arrives for a run that has stopped is released, never shown. */
  private keep(clip: Clip | null): clip is Clip {
    if (clip && this.stopped) this.deps.releaseUrl(clip.url);
    return clip !== null && !this.stopped;
  }

  play(from: number): void {
    this.deps.onBuffering(true);
    this.load(from).then(
      (clip) => {
        if (this.stopped) return void this.keep(clip);
        if (!this.keep(clip)) return this.halt(null);
        this.switchTo(clip);
      },
      (error: unknown) => this.fail(error),
    );
  }

  private prefetch(start: number): void {
    if (start >= this.duration) return;
    const entry: Prefetch = { start, load: this.load(start), taken: false };
    this.prefetching = entry;
    entry.load.then(
      (clip) => {
        if (entry.taken) return;
        if (this.prefetching === entry) this.prefetching = null;
        if (!this.keep(clip)) return;
        if (this.prefetched) this.deps.releaseUrl(this.prefetched.url);
        this.prefetched = clip;
      },
      (error: unknown) => {
        // A failed prefetch is only dropped: the clip is asked again when it is needed.
        if (this.prefetching === entry) this.prefetching = null;
        if (!entry.taken) console.error("preview_clip (prefetch) failed:", error);
      },
    );
  }

  /** The video element reached the end of the current clip. */
  clipEnded(): void {
    const current = this.current;
    if (this.stopped || !current) return;
    const next = current.start + CLIP_SECONDS;
    if (next >= this.duration - END_MARGIN) {
      this.stop();
      this.deps.onEnd();
      return;
    }
    const ready = this.prefetched;
    this.prefetched = null;
    if (ready && ready.start === next) return this.switchTo(ready);
    if (ready) this.deps.releaseUrl(ready.url);

    const waiting = this.prefetching;
    this.prefetching = null;
    let load: Promise<Clip | null>;
    if (waiting && waiting.start === next) {
      // Already on its way: wait for it instead of asking twice; should it fail, ask once more.
      waiting.taken = true;
      load = waiting.load.catch(() => this.load(next));
    } else {
      load = this.load(next);
    }
    this.deps.onBuffering(true);
    load.then(
      (clip) => {
        if (this.stopped) return void this.keep(clip);
        if (!this.keep(clip)) return this.halt(null);
        this.switchTo(clip);
      },
      (error: unknown) => this.fail(error),
    );
  }

  /** The video element refused the clip. */
  videoFailed(): void {
    if (!this.stopped) this.halt(UNPLAYABLE_CLIP);
  }

  private switchTo(clip: Clip): void {
    const ended = this.current;
    this.current = clip;
    this.deps.onClip(clip);
    if (ended) this.deps.releaseUrl(ended.url);
    this.deps.onBuffering(false);
    this.prefetch(clip.start + CLIP_SECONDS);
  }

  private fail(error: unknown): void {
    if (this.stopped) return;
    console.error("preview_clip failed:", error);
    this.halt(errorText(error));
  }

  private halt(reason: string | null): void {
    this.stop();
    this.deps.onStop(reason);
  }

  /** Ends this run: every clip it holds is released, and later arrivals are too. */
  stop(): void {
    if (this.stopped) return;
    this.stopped = true;
    if (this.current) this.deps.releaseUrl(this.current.url);
    if (this.prefetched) this.deps.releaseUrl(this.prefetched.url);
    this.current = null;
    this.prefetched = null;
    this.prefetching = null;
    this.deps.onClip(null);
    this.deps.onBuffering(false);
  }
}

/** Wraps a Base64 clip as a playable blob; null for an empty answer. */
export function clipUrl(base64: string): string | null {
  const binary = atob(base64);
  if (binary.length === 0) return null;
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return URL.createObjectURL(new Blob([bytes], { type: "video/mp4" }));
}
