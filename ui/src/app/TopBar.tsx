import { TipButton } from "../shared/TipButton";
import { LINKS } from "../lib/links";
import { mediaDetails } from "../lib/media";
import { shortcutKey } from "../lib/shortcuts";
import type { Backend } from "../backend/backend";
import type { MediaInfo } from "../types";

/** What the bar's buttons ask of the page; the same object for the page's lifetime. */
export interface TopBarActions {
  open(): void;
  load(): void;
  save(): void;
  render(): void;
  settings(): void;
  help(): void;
}

interface TopBarProps {
  media: MediaInfo | null;
  canSave: boolean;
  canRender: boolean;
  actions: TopBarActions;
  backend: Pick<Backend, "openUrl">;
}

export function TopBar({ media, canSave, canRender, actions, backend }: TopBarProps) {
  return (
    <header class="topbar">
      <span class="brand" title="Velkaro">
        <span class="logo">Vel</span>
        <span class="logo2">KARO</span>
      </span>
      <TipButton primary={!media} tip="Pick a movie file to edit" shortcut={shortcutKey("open")} onClick={actions.open}>
        Open a movie…
      </TipButton>
      {media && (
        <div class="file-info" title={media.path}>
          <b>{media.fileName}</b>
          {/* The whole line, where a narrow window cuts it short. */}
          <span class="dim" title={mediaDetails(media)}>
            {mediaDetails(media)}
          </span>
        </div>
      )}
      <span class="spacer" />
      <TipButton
        tip="Load a list of edits you saved earlier"
        shortcut={shortcutKey("load")}
        disabled={!media}
        onClick={actions.load}
      >
        Load edit list…
      </TipButton>
      <TipButton
        tip="Save this list of edits next to the movie"
        shortcut={shortcutKey("save")}
        disabled={!canSave}
        onClick={actions.save}
      >
        Save edit list…
      </TipButton>
      <TipButton
        primary
        tip="Write a new movie file with these edits applied"
        shortcut={shortcutKey("render")}
        disabled={!canRender}
        onClick={actions.render}
      >
        Make the edited movie…
      </TipButton>
      <TipButton tip="Where ffmpeg and MKVToolNix are, how cards look" onClick={actions.settings}>
        Settings
      </TipButton>
      <TipButton tip="How it works and keyboard shortcuts" shortcut={shortcutKey("help")} onClick={actions.help}>
        Help
      </TipButton>
      <TipButton tip="Velkaro is free. Tips keep it going." onClick={() => backend.openUrl(LINKS.tipJar)}>
        ☕ Tip jar
      </TipButton>
    </header>
  );
}
