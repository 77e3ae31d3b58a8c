// The stills on the screen. While the playhead is dragged: small keyframe stills, at most
// two asked at once and only the newest further time waiting, shared within half a second.
// When it stands: the exact frame after a short quiet time, one asked at a time, and only the newest may show.

export const SCRUB_FRAME_WIDTH = 720;
export const FRAME_CACHE_SIZE = 600;
export const MAX_FAST_IN_FLIGHT = 2;
export const ACCURATE_STILL_DELAY_MS = 30;

export interface StillDeps {
  frameAt(path: string, time: number, width: number, accurate: boolean): Promise<string>;
  show(frame: string): void;
  setLoading(loading: boolean): void;
  /** Read when a fast still arrives: one that comes after the drag has ended is kept but not shown. */
  isScrubbing(): boolean;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

/** Fast stills are shared by all times within the same half second: 12.1 and 12.2 s are 24. */
export function cacheKey(path: string, time: number): string {
  return `${path}#${Math.floor(time * 2 + 0.5)}`;
}

/** The time to ask a still for: the last frame stands in for the very end, which has none. */
export function stillTime(time: number, duration: number, frame: number): number {
  return Math.max(0, Math.min(time, duration - frame));
}

export class Stills {
  private pending: { path: string; time: number } | null = null;
  private inFlight = 0;
  private readonly cache = new Map<string, string>();
  private accurateGeneration = 0;
  /**
   * One exact still on its way at a time, and only the newest time waiting for it: each takes a worker of the back
   * end, and a clip asked for by Space must not queue behind exact stills nobody will see.
   */
  private exactOnItsWay = false;
  private exactWaiting: { path: string; time: number; width: number; generation: number } | null = null;
  // Raised by each opened movie: answers for the movie before are neither kept nor shown.
  private movie = 0;
  private timer: unknown = null;

  constructor(private readonly deps: StillDeps) {}

  /** A new time while scrubbing: it waits in the one pending slot, replacing the one there. */
  scrub(path: string, time: number): void {
    this.pending = { path, time };
    this.pump();
  }

  private pump(): void {
    while (this.inFlight < MAX_FAST_IN_FLIGHT && this.pending) {
      const { path, time } = this.pending;
      this.pending = null;
      const key = cacheKey(path, time);
      const cached = this.cache.get(key);
      if (cached !== undefined) {
        this.deps.show(cached);
        continue;
      }
      this.inFlight++;
      const movie = this.movie;
      this.deps
        .frameAt(path, time, SCRUB_FRAME_WIDTH, false)
        .then(
          (frame) => {
            if (movie !== this.movie) return;
            // Oldest insertion out first: a hit does not renew an entry.
            if (this.cache.size >= FRAME_CACHE_SIZE) this.cache.delete(this.cache.keys().next().value as string);
            this.cache.set(key, frame);
            if (this.deps.isScrubbing()) this.deps.show(frame);
          },
          (error: unknown) => console.error("frame_at failed:", error),
        )
        .finally(() => {
          if (movie !== this.movie) return;
          this.inFlight--;
          this.pump();
        });
    }
  }

  /** Asks for the exact still at `time` after the quiet time; a newer request supersedes it. */
  rest(path: string, time: number, width: number): void {
    this.stopTimer();
    const generation = ++this.accurateGeneration;
    this.exactWaiting = null;
    this.deps.setLoading(true);
    this.timer = this.deps.setTimer(() => {
      this.timer = null;
      this.askExact({ path, time, width, generation });
    }, ACCURATE_STILL_DELAY_MS);
  }

  private askExact(ask: { path: string; time: number; width: number; generation: number }): void {
    if (this.exactOnItsWay) {
      this.exactWaiting = ask;
      return;
    }
    this.exactOnItsWay = true;
    const movie = this.movie;
    this.deps
      .frameAt(ask.path, ask.time, ask.width, true)
      .then(
        (frame) => {
          if (ask.generation === this.accurateGeneration) this.deps.show(frame);
        },
        (error: unknown) => console.error("frame_at failed:", error),
      )
      .finally(() => {
        if (movie !== this.movie) return;
        this.exactOnItsWay = false;
        if (ask.generation === this.accurateGeneration) this.deps.setLoading(false);
        const next = this.exactWaiting;
        this.exactWaiting = null;
        if (next && next.generation === this.accurateGeneration) this.askExact(next);
      });
  }

  /**
   * The playhead moved on, or playback or scrubbing began: nothing waiting is sent. A still
   * not yet asked for gets no answer to end its spinner, so it ends here; one already asked
   * for ends it when it arrives.
   */
  cancelWait(): void {
    const waited = this.stopTimer() || this.exactWaiting !== null;
    this.exactWaiting = null;
    if (waited) this.deps.setLoading(false);
  }

  /** Whether a still was waiting for its quiet time. */
  private stopTimer(): boolean {
    if (this.timer === null) return false;
    this.deps.clearTimer(this.timer);
    this.timer = null;
    return true;
  }

  /** A movie was opened: every still of the one before is forgotten, and so are its answers. */
  reset(): void {
    this.stopTimer();
    this.movie++;
    this.accurateGeneration++;
    this.pending = null;
    this.inFlight = 0;
    this.exactOnItsWay = false;
    this.exactWaiting = null;
    this.cache.clear();
    this.deps.setLoading(false);
  }
}
