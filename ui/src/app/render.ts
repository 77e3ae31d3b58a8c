// What the render dialog asks of the page, made once: the render itself, its events and its
// output's name. Every step changes the store by its named actions, so the key map and the
// dialog read one truth about whether a render runs.
import type { Backend } from "../backend/backend";
import type { Unsubscribe } from "../backend/events";
import { buildRenderRequest, canRender, isMoviePath, planRender, type Container } from "./renderPlan";
import { dialogFailedText, errorText } from "../lib/errors";
import type { PageStore, RenderState } from "./store";

/** The part of the back end a render uses. */
export type RenderBackend = Pick<
  Backend,
  "render" | "cancelRender" | "pickSavePath" | "pathExists" | "askYesNo" | "onRenderProgress" | "onRenderLog"
>;

type Store = Pick<PageStore, "get" | "dispatch">;

function dropSubscription(unsubscribe: Unsubscribe): void {
  unsubscribe().catch((error: unknown) => console.error("unsubscribing from a render event failed:", error));
}

/**
 * Takes the events of any render until the returned stop is called; a subscription that
 * completes after the stop is ended at once.
 */
function listen({ dispatch }: Store, backend: RenderBackend): () => void {
  let closed = false;
  const held: Unsubscribe[] = [];
  const keep = (subscription: Promise<Unsubscribe>) =>
    subscription.then(
      (unsubscribe) => (closed ? dropSubscription(unsubscribe) : held.push(unsubscribe)),
      (failure: unknown) => console.error("subscribing to a render event failed:", failure),
    );
  void keep(backend.onRenderProgress((progress) => dispatch({ type: "renderProgressed", progress })));
  void keep(backend.onRenderLog((line) => dispatch({ type: "renderLogged", line })));
  return () => {
    closed = true;
    held.splice(0).forEach(dropSubscription);
  };
}

async function pickOutput({ get, dispatch }: Store, backend: RenderBackend): Promise<void> {
  const render = get().render;
  if (!render) return;
  let chosen: string | null;
  try {
    chosen = await backend.pickSavePath({
      defaultPath: render.output,
      filters: [{ name: render.container.toUpperCase(), extensions: [render.container] }],
    });
  } catch (failure) {
    console.error("the save dialog failed:", failure);
    dispatch({ type: "renderFailed", error: dialogFailedText(failure) });
    return;
  }
  // The save dialog itself asks before it gives the name of a file that exists.
  if (chosen !== null) dispatch({ type: "renderOutputChosen", path: chosen, confirmed: true });
}

export const replaceQuestion = (output: string) =>
  `The file ${output} already exists. Replace it with the edited movie?`;

/** Whether the output may be written: a file already there is replaced only when the user says so. */
async function mayWrite({ dispatch }: Store, backend: RenderBackend, render: RenderState): Promise<boolean> {
  const { output } = render;
  try {
    if (output === render.confirmedOutput || !(await backend.pathExists(output))) return true;
  } catch (failure) {
    dispatch({ type: "renderFailed", error: errorText(failure) });
    return false;
  }
  try {
    return await backend.askYesNo(replaceQuestion(output), "Make the edited movie");
  } catch (failure) {
    console.error("the question could not be shown:", failure);
    dispatch({ type: "renderFailed", error: dialogFailedText(failure) });
    return false;
  }
}

/** Starts the render the dialog shows, unless one runs or the page knows it cannot be made. */
async function start(store: Store, backend: RenderBackend, asking: { now: boolean }): Promise<void> {
  const { get, dispatch } = store;
  const { media, edits, settings, tools, render } = get();
  if (!media || !settings || !render || asking.now) return;
  const plan = planRender(media, edits);
  const overMovie = isMoviePath(render.output, media.path);
  if (!canRender({ plan, tools, overMovie, working: render.working })) return;
  asking.now = true;
  const allowed = await mayWrite(store, backend, render).finally(() => (asking.now = false));
  // What the question was about must still be what would be written.
  const now = get().render;
  if (!allowed || !now || now.working || now.output !== render.output || now.container !== render.container) return;
  dispatch({ type: "renderStarted" });
  try {
    const request = buildRenderRequest(media, plan.enabled, render.output, render.container, settings);
    dispatch({ type: "renderFinished", result: await backend.render(request) });
  } catch (failure) {
    dispatch({ type: "renderFailed", error: errorText(failure) });
  }
}

export function createRenderActions(store: Store, backend: RenderBackend) {
  const { dispatch } = store;
  // Between a click and the render's start, while the page finds out whether to ask and asks.
  const asking = { now: false };
  return {
    listen: () => listen(store, backend),
    pickOutput: () => pickOutput(store, backend),
    start: () => start(store, backend, asking),
    /** Does not wait: the render ends with its own error. */
    stop: () => void backend.cancelRender().catch(() => undefined),
    chooseOutput: (path: string) => dispatch({ type: "renderOutputChosen", path }),
    chooseContainer: (container: Container) => dispatch({ type: "renderContainerChosen", container }),
    toggleLog: () => dispatch({ type: "renderLogToggled" }),
  };
}

export type RenderActions = ReturnType<typeof createRenderActions>;
