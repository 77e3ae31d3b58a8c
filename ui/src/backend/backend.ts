// The back end as one object. `App` hands each component the few of its functions that
// the component needs, so no component imports the back end and its tests pass fakes.
import { api } from "./api";
import { askYesNo, pickFile, pickSavePath, showMessage } from "./dialogs";
import { onRenderLog, onRenderProgress } from "./events";
import { openPath, openUrl, revealInFolder } from "./opener";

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
};

export type Backend = typeof backend;
