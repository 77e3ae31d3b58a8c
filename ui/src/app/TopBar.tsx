import { TipButton } from "../edits/TipButton";
import { openUrl } from "../backend/opener";
import { LINKS } from "../lib/links";
import { mediaDetails } from "../lib/media";
import type { MediaInfo } from "../types";

interface TopBarProps {
  media: MediaInfo | null;
  canSave: boolean;
  canRender: boolean;
  onOpen: () => void;
  onLoad: () => void;
  onSave: () => void;
  onRender: () => void;
  onSettings: () => void;
  onHelp: () => void;
}

export function TopBar(props: TopBarProps) {
  const { media } = props;
  return (
    <header class="topbar">
      <span class="brand" title="Velkaro">
        <span class="logo">Vel</span>
        <span class="logo2">KARO</span>
      </span>
      <TipButton primary={!media} tip="Pick a movie file to edit" shortcut="Ctrl+O" onClick={props.onOpen}>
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
        shortcut="Ctrl+L"
        disabled={!media}
        onClick={props.onLoad}
      >
        Load edit list…
      </TipButton>
      <TipButton
        tip="Save this list of edits next to the movie"
        shortcut="Ctrl+S"
        disabled={!props.canSave}
        onClick={props.onSave}
      >
        Save edit list…
      </TipButton>
      <TipButton
        primary
        tip="Write a new movie file with these edits applied"
        shortcut="Ctrl+Enter"
        disabled={!props.canRender}
        onClick={props.onRender}
      >
        Make the edited movie…
      </TipButton>
      <TipButton tip="Where ffmpeg and MKVToolNix are, how cards look" onClick={props.onSettings}>
        Settings
      </TipButton>
      <TipButton tip="How it works and keyboard shortcuts" shortcut="?" onClick={props.onHelp}>
        Help
      </TipButton>
      <TipButton tip="Velkaro is free. Tips keep it going." onClick={() => openUrl(LINKS.tipJar)}>
        ☕ Tip jar
      </TipButton>
    </header>
  );
}
