import { useEffect, useState } from "preact/hooks";
import { api } from "./backend/api";
import type { ToolStatus } from "./types";

type State =
  | { phase: "starting" }
  | { phase: "ready"; status: ToolStatus }
  | { phase: "failed"; message: string };

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

const TOOLS = ["ffmpeg", "ffprobe", "mkvmerge"] as const;

export function App() {
  const [state, setState] = useState<State>({ phase: "starting" });

  useEffect(() => {
    let live = true;
    api
      .getSettings()
      .then(() => api.toolStatus())
      .then(
        (status) => live && setState({ phase: "ready", status }),
        (error: unknown) => live && setState({ phase: "failed", message: errorText(error) }),
      );
    return () => {
      live = false;
    };
  }, []);

  return (
    <div class="app">
      <header class="topbar">
        <span class="brand">Velkaro</span>
      </header>
      <main class="content">
        {state.phase === "starting" && <p class="muted">Starting…</p>}
        {state.phase === "failed" && (
          <p class="error" role="alert">
            {state.message}
          </p>
        )}
        {state.phase === "ready" && (
          <section class="tools">
            <h2>Tools</h2>
            <dl>
              {TOOLS.map((tool) => (
                <div class="row" key={tool}>
                  <dt>{tool}</dt>
                  <dd>{state.status[tool] ?? "not found"}</dd>
                </div>
              ))}
              <div class="row">
                <dt>ffmpeg version</dt>
                <dd>{state.status.ffmpegVersion ?? "unknown"}</dd>
              </div>
              <div class="row">
                <dt>mkvmerge version</dt>
                <dd>{state.status.mkvmergeVersion ?? "unknown"}</dd>
              </div>
            </dl>
          </section>
        )}
      </main>
    </div>
  );
}
