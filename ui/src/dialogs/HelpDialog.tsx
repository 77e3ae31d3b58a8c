import type { Backend } from "../backend/backend";
import { TipButton } from "../shared/TipButton";
import { KIND_LABEL, KIND_ORDER } from "../lib/kinds";
import { LINKS } from "../lib/links";
import { SHORTCUTS } from "../lib/shortcuts";
import type { EditKind } from "../types";
import { Modal } from "./Modal";

const KIND_EXPLANATION: Readonly<Record<EditKind, string>> = {
  remove: ": that part is gone.",
  replace:
    ": that part is gone and a card with your words is shown instead, for a few seconds or for as long as the cut part.",
  textOverVideo: ": the picture becomes a card but the sound keeps playing, so nothing changes length.",
  mute: ": the picture stays, the sound goes quiet.",
};

const SUPPORT: readonly { label: string; tip: string; link: keyof typeof LINKS }[] = [
  { label: "☕ Leave a tip", tip: "Leave a tip", link: "tipJar" },
  { label: "♥ GitHub Sponsors", tip: "GitHub Sponsors", link: "sponsors" },
  { label: "Website", tip: "Project website", link: "site" },
  { label: "Source code", tip: "Source code, bug reports", link: "repo" },
];

export interface HelpDialogProps {
  onClose: () => void;
  backend: Pick<Backend, "openUrl">;
}

export function HelpDialog({ onClose, backend }: HelpDialogProps) {
  return (
    <Modal className="help" onBackdrop={onClose}>
      <h2>How Velkaro works</h2>
      <p>
        Open a movie, scrub to the part you want to change, and add an edit. Each edit covers a stretch of the movie and
        does one of four things:
      </p>
      <ul>
        {KIND_ORDER.map((kind) => (
          <li key={kind}>
            <b>{KIND_LABEL[kind]}</b>
            {KIND_EXPLANATION[kind]}
          </li>
        ))}
      </ul>
      <p>
        <b>Start here</b> and <b>End here</b> change whichever edit is highlighted in the list. With nothing highlighted
        they begin a new edit. When you are happy, click <b>Make the edited movie</b>: the original file is never
        touched, and only the cards are encoded, so even a 4K film is done in a couple of minutes with no loss of
        quality. Subtitles and chapters are kept and retimed.
      </p>

      <h3>Keyboard shortcuts</h3>
      <table class="shortcuts">
        <tbody>
          {SHORTCUTS.map((shortcut) => (
            <tr key={shortcut.key}>
              <td>
                <kbd>{shortcut.key}</kbd>
              </td>
              <td>{shortcut.description}</td>
            </tr>
          ))}
        </tbody>
      </table>

      <h3>Support the project</h3>
      <p class="dim small">Velkaro is free and open source. If it saved you an evening, a tip keeps it going.</p>
      <div class="row wrap">
        {SUPPORT.map((button) => (
          <TipButton key={button.link} tip={button.tip} onClick={() => backend.openUrl(LINKS[button.link])}>
            {button.label}
          </TipButton>
        ))}
      </div>

      <div class="modal-actions">
        <TipButton primary tip="Close" shortcut="Esc" onClick={onClose}>
          Close
        </TipButton>
      </div>
    </Modal>
  );
}
