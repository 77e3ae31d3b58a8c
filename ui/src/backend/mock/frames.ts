// Demo frames: pictures served beside the page when present, drawn ones otherwise.
import { SAMPLE_DURATION } from "./sample";

const FRAME_COUNT = 120;

export function frameNumber(time: number): number {
  return Math.min(FRAME_COUNT - 1, Math.max(0, Math.floor((time / SAMPLE_DURATION) * FRAME_COUNT)));
}

export function frameUrl(time: number): string {
  return `/demo/frames/${String(frameNumber(time)).padStart(3, "0")}.jpg`;
}

/** HH:MM:SS, two digits each. */
export function clockText(time: number): string {
  const total = Math.max(0, Math.floor(time));
  const parts = [Math.floor(total / 3600), Math.floor(total / 60) % 60, total % 60];
  return parts.map((n) => String(n).padStart(2, "0")).join(":");
}

export interface FrameDeps {
  /** Base64 of the picture at `url`; rejects when there is none. */
  fetchImage: (url: string) => Promise<string>;
  /** Base64 JPEG of a drawn stand-in picture. */
  draw: (time: number, width: number, height: number) => string;
}

export function createFrameSource(deps: FrameDeps): (time: number, width: number) => Promise<string> {
  // When the very first fetch fails the pictures are not deployed at all, so stop asking.
  let stopped = false;
  let anySucceeded = false;
  return async (time, width) => {
    if (!stopped) {
      try {
        const data = await deps.fetchImage(frameUrl(time));
        anySucceeded = true;
        return data;
      } catch {
        if (!anySucceeded) stopped = true;
      }
    }
    return deps.draw(time, width, Math.round((width * 9) / 16));
  };
}

function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

export async function fetchImageBase64(url: string): Promise<string> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
  // A dev server answers unknown paths with the page itself.
  const type = response.headers.get("content-type") ?? "";
  if (!type.startsWith("image/")) throw new Error(`${url}: not a picture (${type})`);
  return bytesToBase64(new Uint8Array(await response.arrayBuffer()));
}

export function drawFrame(time: number, width: number, height: number): string {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = typeof canvas.getContext === "function" ? canvas.getContext("2d") : null;
  if (!ctx) return "";

  const hue = ((time / SAMPLE_DURATION) * 360) % 360;
  const gradient = ctx.createLinearGradient(0, 0, width, height);
  gradient.addColorStop(0, `hsl(${hue}, 65%, 45%)`);
  gradient.addColorStop(1, `hsl(${(hue + 60) % 360}, 65%, 15%)`);
  ctx.fillStyle = gradient;
  ctx.fillRect(0, 0, width, height);

  ctx.fillStyle = "rgba(255, 255, 255, 0.9)";
  ctx.font = `bold ${Math.max(10, Math.round(height / 8))}px sans-serif`;
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.fillText(clockText(time), width / 2, height / 2);

  const url = canvas.toDataURL("image/jpeg", 0.7);
  return url.slice(url.indexOf(",") + 1);
}
