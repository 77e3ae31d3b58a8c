import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { api } from "../backend/api";
import { pickSavePath } from "../backend/dialogs";
import { onRenderLog, onRenderProgress, type Unsubscribe } from "../backend/events";
import { openPath, revealInFolder } from "../backend/opener";
import { TipButton } from "../edits/TipButton";
import { dialogFailedText, errorText } from "../lib/errors";
import type { Edit, MediaInfo, RenderProgress, RenderResult, Settings, ToolStatus } from "../types";
import { Modal } from "./Modal";
import { appendLogLine, NO_PROGRESS, nextProgress, progressText, progressWidth } from "./renderLog";
import {
  appliedCells,
  buildRenderRequest,
  canRender,
  CONTAINERS,
  containerOfPath,
  isMoviePath,
  NOTHING_ENCODED,
  planRender,
  proposeContainer,
  proposeOutput,
  renderWarnings,
  resultLine,
  summaryLines,
  withContainer,
  type Container,
} from "./renderPlan";

export interface RenderDialogProps {
  media: MediaInfo;
  /** The whole list, sorted by start. */
  edits: readonly Edit[];
  settings: Settings;
  /** Null until the tool status has arrived. */
  tools: ToolStatus | null;
  onClose: () => void;
}

function dropSubscription(unsubscribe: Unsubscribe): void {
  unsubscribe().catch((error: unknown) => console.error("unsubscribing from a render event failed:", error));
}

export function RenderDialog({ media, edits, settings, tools, onClose }: RenderDialogProps) {
  const [proposal] = useState(() => {
    const container = proposeContainer(media.path);
    return { container, output: proposeOutput(media.path, settings.outputSuffix, container) };
  });
  const [container, setContainer] = useState<Container>(proposal.container);
  const [output, setOutput] = useState(proposal.output);
  const [working, setWorking] = useState(false);
  const [progress, setProgress] = useState<RenderProgress>(NO_PROGRESS);
  const [log, setLog] = useState<string[]>([]);
  const [result, setResult] = useState<RenderResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [showLog, setShowLog] = useState(false);
  // Set at the first click, before the page has drawn the disabled button.
  const sending = useRef(false);
  const logView = useRef<HTMLDivElement>(null);

  const plan = useMemo(() => planRender(media, edits), [media, edits]);
  const summary = summaryLines(media, edits, plan);
  const overMovie = isMoviePath(output, media.path);
  const warnings = renderWarnings({ plan, tools, container, overMovie });
  const startable = canRender({ plan, tools, overMovie, working });

  // The events of any render while the dialog is open; a subscription that
  // completes after the close is ended at once.
  useEffect(() => {
    let closed = false;
    const held: Unsubscribe[] = [];
    const keep = (subscription: Promise<Unsubscribe>) =>
      subscription.then(
        (unsubscribe) => (closed ? dropSubscription(unsubscribe) : held.push(unsubscribe)),
        (failure: unknown) => console.error("subscribing to a render event failed:", failure),
      );
    void keep(onRenderProgress((event) => setProgress((shown) => nextProgress(shown, event))));
    void keep(onRenderLog((line) => setLog((lines) => appendLogLine(lines, line))));
    return () => {
      closed = true;
      held.splice(0).forEach(dropSubscription);
    };
  }, []);

  useEffect(() => {
    const view = logView.current;
    if (view) view.scrollTop = view.scrollHeight;
  }, [log, showLog]);

  // A name ending in .mkv or .mp4 decides the container, so an .mp4 file never holds Matroska.
  const takeOutput = (path: string) => {
    setOutput(path);
    const named = containerOfPath(path);
    if (named) setContainer(named);
  };

  const chooseContainer = (next: Container) => {
    setContainer(next);
    setOutput((current) => withContainer(current, next));
  };

  const change = async () => {
    let chosen: string | null;
    try {
      chosen = await pickSavePath({
        defaultPath: output,
        filters: [{ name: container.toUpperCase(), extensions: [container] }],
      });
    } catch (failure) {
      console.error("the save dialog failed:", failure);
      setError(dialogFailedText(failure));
      return;
    }
    if (chosen !== null) takeOutput(chosen);
  };

  const make = async () => {
    if (sending.current || !startable) return;
    sending.current = true;
    setError(null);
    setResult(null);
    setLog([]);
    setProgress(NO_PROGRESS);
    setWorking(true);
    try {
      setResult(await api.render(buildRenderRequest(media, plan.enabled, output, container, settings)));
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      sending.current = false;
      setWorking(false);
    }
  };

  const stop = () => {
    api.cancelRender().catch(() => undefined);
  };

  const done = result !== null;

  return (
    <Modal className="render" onBackdrop={working ? undefined : onClose}>
      <h2>Make the edited movie</h2>
      {!done && (
        <>
          <div class="summary">
            <div>
              <b>{summary.count}</b>
              {summary.countText}
              {summary.kinds && <span class="dim">{` ${summary.kinds}`}</span>}
            </div>
            <div>
              {`The movie goes from ${summary.from} to about `}
              <b>{summary.to}</b>
              {summary.cut && <span class="dim">{summary.cut}</span>}
            </div>
            {summary.encoded !== null ? (
              <div>
                {"Only the cards are encoded ("}
                <b>{summary.encoded}</b>
                {" in total). The rest of the movie is copied exactly as it is."}
              </div>
            ) : (
              <div>{NOTHING_ENCODED}</div>
            )}
          </div>
          {warnings.length > 0 && (
            <div class="warn-list">
              {warnings.map((warning) => (
                <div key={warning.text} class={warning.level ? `warn ${warning.level}` : "warn"}>
                  {warning.text}
                </div>
              ))}
            </div>
          )}
          <div class="field-row">
            <label for="render-output">Save as</label>
            <input
              id="render-output"
              type="text"
              spellcheck={false}
              value={output}
              disabled={working}
              onInput={(event) => takeOutput(event.currentTarget.value)}
            />
            <TipButton tip="Choose a different name or folder" disabled={working} onClick={() => void change()}>
              Change…
            </TipButton>
            <select
              title="File type"
              value={container}
              disabled={working}
              onChange={(event) => chooseContainer(event.currentTarget.value as Container)}
            >
              {CONTAINERS.map((entry) => (
                <option key={entry.value} value={entry.value}>
                  {entry.label}
                </option>
              ))}
            </select>
          </div>
        </>
      )}
      {(working || error !== null || result !== null) && (
        <div class="progress-box">
          {working && (
            <>
              <div class="progress-bar">
                <div style={{ width: progressWidth(progress) }} />
              </div>
              <div class="progress-text">{progressText(progress)}</div>
            </>
          )}
          {!working && error !== null && <div class="warn err">{error}</div>}
          {result !== null && <RenderOutcome result={result} />}
          <button type="button" class="link" onClick={() => setShowLog((shown) => !shown)}>
            {`${showLog ? "Hide" : "Show"} technical details`}
          </button>
          {showLog && (
            <div class="log" ref={logView}>
              {log.join("\n")}
            </div>
          )}
        </div>
      )}
      <div class="modal-actions">
        {working ? (
          <TipButton danger tip="Stop now. Nothing is changed in the original movie." onClick={stop}>
            Stop
          </TipButton>
        ) : (
          <TipButton tip="Close" shortcut="Esc" onClick={onClose}>
            {done ? "Close" : "Back"}
          </TipButton>
        )}
        {!done && (
          <TipButton
            primary
            disabled={!startable}
            tip="Write the edited movie as a new file. The original is never changed."
            onClick={() => void make()}
          >
            {working ? "Working…" : "Make the edited movie"}
          </TipButton>
        )}
      </div>
    </Modal>
  );
}

function RenderOutcome({ result }: { result: RenderResult }) {
  return (
    <div class="result">
      <div class="ok">{resultLine(result)}</div>
      <div class="mono small">{result.output}</div>
      {result.applied.length > 0 && (
        <table class="applied">
          <thead>
            <tr>
              <th>Edit</th>
              <th>You asked for</th>
              <th>Actual cut</th>
              <th>Card</th>
            </tr>
          </thead>
          <tbody>
            {result.applied.map((applied, row) => (
              <tr key={`${row}-${applied.id}`}>
                {appliedCells(applied).map((cell, column) => (
                  <td key={column}>{cell}</td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {result.warnings.length > 0 && (
        <div class="warn-list">
          {result.warnings.map((warning, index) => (
            <div key={index} class="warn">
              {warning}
            </div>
          ))}
        </div>
      )}
      <div class="row">
        <TipButton primary tip="Open it in your usual video player" onClick={() => openPath(result.output)}>
          ▶ Play the edited movie
        </TipButton>
        <TipButton tip="Open the folder it was saved in" onClick={() => revealInFolder(result.output)}>
          Show the file
        </TipButton>
      </div>
    </div>
  );
}
