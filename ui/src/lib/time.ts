// Times as the page shows and reads them: hh:mm:ss.mmm.

function pad(value: number, width: number): string {
  return String(value).padStart(width, "0");
}

/** "01:02:03.500"; "--:--:--" for a value that is not a number. */
export function formatTime(seconds: number, withMillis = true): string {
  if (!Number.isFinite(seconds)) return "--:--:--";
  const m = Math.floor(Math.max(0, seconds) * 1000 + 0.5);
  const hours = Math.floor(m / 3_600_000);
  const minutes = Math.floor(m / 60_000) % 60;
  const secs = Math.floor(m / 1000) % 60;
  const text = `${pad(hours, 2)}:${pad(minutes, 2)}:${pad(secs, 2)}`;
  return withMillis ? `${text}.${pad(m % 1000, 3)}` : text;
}

// Plain decimal numbers only: the page never writes hex, infinity or signs inside a time.
const PART = /^(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;

/**
 * Reads "90", "90s", "1:30", "01:30,5", "1:02:03.5". A sign may stand only in front of the
 * whole time ("-1:30" is -90). Returns null for anything else, including results too large
 * to be finite.
 */
export function parseTime(text: string): number | null {
  let s = text.trim().replace(",", ".");
  if (s.endsWith("s") || s.endsWith("S")) s = s.slice(0, -1);
  if (s === "") return null;
  const parts = s.split(":");
  if (parts.length > 3) return null;
  let sign = 1;
  let value = 0;
  for (let i = 0; i < parts.length; i++) {
    let part = (parts[i] ?? "").trim();
    if (i === 0 && (part.startsWith("-") || part.startsWith("+"))) {
      if (part.startsWith("-")) sign = -1;
      part = part.slice(1);
    }
    if (!PART.test(part)) return null;
    value = value * 60 + Number(part);
  }
  const result = sign * value;
  return Number.isFinite(result) ? result : null;
}

/** Drops one leading "00:" so short times read as mm:ss. */
/**
 * The labels of the scrub bar's ticks, at 0, 1/count, … of the movie: minutes and seconds,
 * with as many decimals as keep each label apart from its neighbours on a short movie.
 */
export function tickLabels(duration: number, count = 10): string[] {
  const step = duration / count;
  // Labels a step of at least one unit apart always differ in that unit.
  const decimals = !(step > 0) || step >= 1 ? 0 : Math.min(3, Math.ceil(-Math.log10(step) - 1e-9));
  return Array.from({ length: count + 1 }, (_, i) => {
    const text = trimHours(formatTime((i / count) * duration, decimals > 0));
    return decimals > 0 ? text.slice(0, text.length - 3 + decimals) : text;
  });
}

export function trimHours(text: string): string {
  return text.startsWith("00:") ? text.slice(3) : text;
}
