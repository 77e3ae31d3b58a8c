import { TipButton } from "../shared/TipButton";
import { shortcutKey } from "../lib/shortcuts";

export function Welcome({ onOpen }: { onOpen: () => void }) {
  return (
    <div class="welcome" onDblClick={onOpen}>
      <div class="welcome-card">
        <h1>Skip scenes. Mute lines. Drop in a title card.</h1>
        <p>
          Open a movie to begin. Nothing is re-encoded, so there is no quality loss and even a 4K film is done in
          minutes.
        </p>
        <TipButton primary tip="Pick a movie file to edit" shortcut={shortcutKey("open")} onClick={onOpen}>
          Open a movie…
        </TipButton>
        <p class="small dim">
          MKV, MP4, MOV, AVI, TS, WebM and more. Needs ffmpeg and MKVToolNix — press <kbd>?</kbd> for help.
        </p>
      </div>
    </div>
  );
}
