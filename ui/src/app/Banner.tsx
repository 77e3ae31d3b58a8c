import type { Backend } from "../backend/backend";
import { DOWNLOADS } from "../lib/links";
import type { ToolStatus } from "../types";

interface BannerProps {
  tools: ToolStatus | null;
  onSettings: () => void;
  backend: Pick<Backend, "openUrl">;
}

/** Shown until both programs that make the edited movie are known to be there. */
export function Banner({ tools, onSettings, backend }: BannerProps) {
  const ffmpeg = Boolean(tools?.ffmpeg);
  const mkvmerge = Boolean(tools?.mkvmerge);
  if (ffmpeg && mkvmerge) return null;
  return (
    <div class="banner">
      {!ffmpeg && "ffmpeg was not found. "}
      {!mkvmerge && "MKVToolNix was not found. "}
      Velkaro needs both to make the edited movie.{" "}
      <button type="button" class="link" onClick={onSettings}>
        Tell Velkaro where they are
      </button>{" "}
      or install them:{" "}
      <button type="button" class="link" onClick={() => backend.openUrl(DOWNLOADS.ffmpeg)}>
        ffmpeg
      </button>
      ,{" "}
      <button type="button" class="link" onClick={() => backend.openUrl(DOWNLOADS.mkvtoolnix)}>
        MKVToolNix
      </button>
      .
    </div>
  );
}
