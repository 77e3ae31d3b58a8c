import { useEffect, useMemo, useRef } from "preact/hooks";
import type { RenderActions } from "../app/render";
import type { RenderState } from "../app/store";
import type { Backend } from "../backend/backend";
import { TipButton } from "../shared/TipButton";
import type { Edit, MediaInfo, RenderResult, ToolStatus } from "../types";
import { Modal } from "./Modal";
import { progressText, progressWidth } from "../app/renderLog";
import {
  appliedCells,
  canRender,
  CONTAINERS,
  isMoviePath,
  NOTHING_ENCODED,
  planRender,
  renderWarnings,
  resultLine,
  summaryLines,
  type Container,
  type Warning,
} from "../app/renderPlan";

/** What the dialog opens when a render is done. */
type OpenerBackend = Pick<Backend, "openPath" | "revealInFolder">;

export interface RenderDialogProps {
  media: MediaInfo;
  /** The whole list, sorted by start. */
  edits: readonly Edit[];
  /** Null until the tool status has arrived. */
  tools: ToolStatus | null;
  /** The store's render: the dialog draws it and changes it only through `actions`. */
  render: RenderState;
  actions: RenderActions;
  backend: OpenerBackend;
  onClose: () => void;
}

export function RenderDialog({ media, edits, tools, render, actions, backend, onClose }: RenderDialogProps) {
  const { container, output, working, result, error } = render;
  const plan = useMemo(() => planRender(media, edits), [media, edits]);
  const overMovie = isMoviePath(output, media.path);
  const warnings = renderWarnings({ plan, tools, container, overMovie });
  const startable = canRender({ plan, tools, overMovie, working });
  const done = result !== null;

  // The events of any render while the dialog is open.
  useEffect(() => actions.listen(), [actions]);

  return (
    <Modal className="render" onBackdrop={working ? undefined : onClose}>
      <h2>Make the edited movie</h2>
      {/* The box keeps its size whatever it shows; what does not fit scrolls here, above the buttons. */}
      <div class="render-body">
        {!done && (
          <>
            <RenderSummary lines={summaryLines(media, edits, plan)} />
            <Warnings warnings={warnings} />
            <OutputRow output={output} container={container} working={working} actions={actions} />
          </>
        )}
        {(working || error !== null || result !== null || render.log.length > 0) && (
          <ProgressBox render={render} actions={actions} backend={backend} />
        )}
      </div>
      <div class="modal-actions">
        {working ? (
          <TipButton danger tip="Stop now. Nothing is changed in the original movie." onClick={actions.stop}>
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
            onClick={() => void actions.start()}
          >
            {working ? "Working…" : "Make the edited movie"}
          </TipButton>
        )}
      </div>
    </Modal>
  );
}

function RenderSummary({ lines: summary }: { lines: ReturnType<typeof summaryLines> }) {
  return (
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
  );
}

function Warnings({ warnings }: { warnings: Warning[] }) {
  if (warnings.length === 0) return null;
  return (
    <div class="warn-list">
      {warnings.map((warning) => (
        <div key={warning.text} class={warning.level ? `warn ${warning.level}` : "warn"}>
          {warning.text}
        </div>
      ))}
    </div>
  );
}

interface OutputRowProps {
  output: string;
  container: Container;
  working: boolean;
  actions: RenderActions;
}

function OutputRow({ output, container, working, actions }: OutputRowProps) {
  return (
    <div class="field-row">
      <label for="render-output">Save as</label>
      <input
        id="render-output"
        type="text"
        spellcheck={false}
        value={output}
        disabled={working}
        onInput={(event) => actions.chooseOutput(event.currentTarget.value)}
      />
      <TipButton tip="Choose a different name or folder" disabled={working} onClick={() => void actions.pickOutput()}>
        Change…
      </TipButton>
      <select
        title="File type"
        value={container}
        disabled={working}
        onChange={(event) => actions.chooseContainer(event.currentTarget.value as Container)}
      >
        {CONTAINERS.map((entry) => (
          <option key={entry.value} value={entry.value}>
            {entry.label}
          </option>
        ))}
      </select>
    </div>
  );
}

interface ProgressBoxProps {
  render: RenderState;
  actions: RenderActions;
  backend: OpenerBackend;
}

function ProgressBox({ render, actions, backend }: ProgressBoxProps) {
  const { working, progress, error, result, showLog, log } = render;
  const hasLog = working || log.length > 0;
  const logView = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const view = logView.current;
    if (view) view.scrollTop = view.scrollHeight;
  }, [log, showLog]);

  return (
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
      {result !== null && <RenderOutcome result={result} backend={backend} />}
      {/* A render refused before any program ran has no details to show. */}
      {hasLog && (
        <button type="button" class="link" onClick={actions.toggleLog}>
          {`${showLog ? "Hide" : "Show"} technical details`}
        </button>
      )}
      {showLog && hasLog && (
        <div class="log" ref={logView}>
          {log.join("\n")}
        </div>
      )}
    </div>
  );
}

function RenderOutcome({ result, backend }: { result: RenderResult; backend: OpenerBackend }) {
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
        <TipButton primary tip="Open it in your usual video player" onClick={() => backend.openPath(result.output)}>
          ▶ Play the edited movie
        </TipButton>
        <TipButton tip="Open the folder it was saved in" onClick={() => backend.revealInFolder(result.output)}>
          Show the file
        </TipButton>
      </div>
    </div>
  );
}
