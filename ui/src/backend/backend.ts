// The back end as one object, handed to `App` by main.tsx. `App` hands each component the
// few of its functions that the component needs, so nothing below main.tsx imports the back
// end and the tests pass fakes.
import { api } from "./api";
import { onCloseRequested } from "./closing";
import { askYesNo, pickFile, pickSavePath, showMessage } from "./dialogs";
import { onRenderLog, onRenderProgress } from "./events";
import { openPath, openUrl, revealInFolder } from "./opener";
import { setWindowTitle } from "./window";

export const backend = {
  ...api,
  pickFile,
  pickSavePath,
  askYesNo,
  showMessage,
  onRenderProgress,
  onRenderLog,
  openUrl,
  openPath,
  revealInFolder,
  setWindowTitle,
  onCloseRequested,
};

export type Backend = typeof backend;
