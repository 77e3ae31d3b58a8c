import { TipButton } from "../edits/TipButton";
import { formatTime } from "../lib/time";
import type { MediaInfo } from "../types";

export interface PreviewProps {
  media: MediaInfo;
  t: number;
  frame: string | null;
  loadingFrame: boolean;
  subText: string;
  showSubs: boolean;
  /** The audio stream of the preview clips. */
  audioIndex: number | null;
  /** An edit is highlighted, so the marks move it instead of starting a new one. */
  hasSelection: boolean;
  onSetStart: () => void;
  onSetEnd: () => void;
  onNewEdit: () => void;
}

/** The picture at the playhead with the subtitle due there, and the buttons that mark edits. */
export function Preview(props: PreviewProps) {
  const { media, t, frame, loadingFrame, subText, showSubs, hasSelection } = props;
  const aspect = media.video ? `${media.video.width} / ${media.video.height}` : "16 / 9";
  return (
    <div class="preview">
      <div class="screen" style={{ aspectRatio: aspect }}>
        {frame !== null ? (
          <img class="frame" alt="" src={`data:image/jpeg;base64,${frame}`} />
        ) : (
          <div class="frame-placeholder">Loading frame…</div>
        )}
        {showSubs && subText !== "" && (
          <div class="subtitle-overlay">
            {subText.split("\n").map((line, i) => (
              <div key={i}>{line}</div>
            ))}
          </div>
        )}
        {loadingFrame && <div class="frame-spinner" />}
        <div class="screen-time mono">{formatTime(t)}</div>
      </div>
      <div class="controls">
        <div class="group">
          <TipButton
            tip={hasSelection ? "Set the selected edit's start to here" : "Start a new edit here"}
            shortcut="I"
            active={hasSelection}
            onClick={props.onSetStart}
          >
            ⇤ Start here
          </TipButton>
          <TipButton
            tip={hasSelection ? "Set the selected edit's end to here" : "End a new edit here"}
            shortcut="O"
            active={hasSelection}
            onClick={props.onSetEnd}
          >
            End here ⇥
          </TipButton>
          <TipButton tip="Add a new edit starting here" shortcut="N" onClick={props.onNewEdit}>
            + Add an edit here
          </TipButton>
        </div>
      </div>
    </div>
  );
}
