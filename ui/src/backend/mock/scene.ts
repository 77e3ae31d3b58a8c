// The demo's scene in a plain browser: ?demo opens the sample movie; t, dialog and sel
// set the playhead, an open dialog and a highlighted edit (counted from 1).
export const DEMO_MOVIE = "C:/Movies/Big Buck Bunny (2008).mkv";
export const DEMO_DIALOGS = ["render", "settings", "help"] as const;
export type DemoDialog = (typeof DEMO_DIALOGS)[number];

// After the movie is open, so the dialog and the highlight land on a settled page.
export const DIALOG_DELAY_MS = 400;
export const SELECT_DELAY_MS = 300;

/** What the scene does to the page. */
export interface DemoPage {
  openMovie(path: string): Promise<void>;
  seek(time: number): void;
  openDialog(dialog: DemoDialog): void;
  /** Highlights the `n`th edit of the list as it is then. */
  selectEdit(n: number): void;
}

/** Plays the scene the address asks for; nothing without `demo`. */
export async function playDemoScene(
  search: string,
  page: DemoPage,
  later: (run: () => void, ms: number) => void = (run, ms) => void setTimeout(run, ms),
): Promise<void> {
  const query = new URLSearchParams(search);
  if (!query.has("demo")) return;
  await page.openMovie(DEMO_MOVIE);
  const start = Number(query.get("t"));
  if (start > 0) page.seek(start);
  const dialog = query.get("dialog");
  const known = DEMO_DIALOGS.find((name) => name === dialog);
  if (known) later(() => page.openDialog(known), DIALOG_DELAY_MS);
  const n = Number(query.get("sel"));
  if (n > 0) later(() => page.selectEdit(n), SELECT_DELAY_MS);
}
