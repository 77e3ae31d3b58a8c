// The exact still shown when the playhead stands: asked after a short quiet time,
// and only the newest request may show its answer.

export const ACCURATE_STILL_DELAY_MS = 30;

export interface StillDeps {
  frameAt(path: string, time: number, width: number, accurate: boolean): Promise<string>;
  show(frame: string): void;
  setLoading(loading: boolean): void;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export class AccurateStills {
  private generation = 0;
  private timer: unknown = null;

  constructor(private readonly deps: StillDeps) {}

  /** Asks for the exact still at `time` after the quiet time; a newer request or a cancel supersedes it. */
  request(path: string, time: number, width: number): void {
    this.cancelWait();
    const generation = ++this.generation;
    this.deps.setLoading(true);
    this.timer = this.deps.setTimer(() => {
      this.timer = null;
      this.deps.frameAt(path, time, width, true).then(
        (frame) => {
          if (generation === this.generation) this.deps.show(frame);
        },
        (error: unknown) => console.error("frame_at failed:", error),
      ).finally(() => {
        if (generation === this.generation) this.deps.setLoading(false);
      });
    }, ACCURATE_STILL_DELAY_MS);
  }

  /** The playhead moved on, or playback or scrubbing began: nothing waiting is sent. */
  cancelWait(): void {
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = null;
  }

  /** A movie was opened: every answer still on its way belongs to the one before. */
  reset(): void {
    this.cancelWait();
    this.generation++;
    this.deps.setLoading(false);
  }
}

/** The time to ask a still for: the last frame stands in for the very end, which has none. */
export function stillTime(time: number, duration: number, frame: number): number {
  return Math.max(0, Math.min(time, duration - frame));
}
