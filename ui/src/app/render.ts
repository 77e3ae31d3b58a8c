// What the render dialog asks of the page, made once: the render itself, its events and its
// output's name. Every step changes the store by its named actions, so the key map and the
// dialog read one truth about whether a render runs.
import type { Backend } from "../backend/backend";
import type { Unsubscribe } from "../backend/events";
import { buildRenderRequest, canRender, isMoviePath, planRender, type Container } from "./renderPlan";
import { dialogFailedText, errorText } from "../lib/errors";
import type { PageStore } from "./store";

/** The part of the back end a render uses. */
export type RenderBackend = Pick<
  Backend,
  "render" | "cancelRender" | "pickSavePath" | "onRenderProgress" | "onRenderLog"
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
  if (chosen !== null) dispatch({ type: "renderOutputChosen", path: chosen });
}

/** Starts the render the dialog shows, unless one runs or the page knows it cannot be made. */
async function start({ get, dispatch }: Store, backend: RenderBackend): Promise<void> {
  const { media, edits, settings, tools, render } = get();
  if (!media || !settings || !render) return;
  const plan = planRender(media, edits);
  const overMovie = isMoviePath(render.output, media.path);
  if (!canRender({ plan, tools, overMovie, working: render.working })) return;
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
  return {
    listen: () => listen(store, backend),
    pickOutput: () => pickOutput(store, backend),
    start: () => start(store, backend),
    /** Does not wait: the render ends with its own error. */
    stop: () => void backend.cancelRender().catch(() => undefined),
    chooseOutput: (path: string) => dispatch({ type: "renderOutputChosen", path }),
    chooseContainer: (container: Container) => dispatch({ type: "renderContainerChosen", container }),
    toggleLog: () => dispatch({ type: "renderLogToggled" }),
  };
}

export type RenderActions = ReturnType<typeof createRenderActions>;
