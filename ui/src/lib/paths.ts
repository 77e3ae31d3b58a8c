// Path pieces for both "/" and "\" separated paths; the last separator of either kind counts.

function lastSeparator(path: string): number {
  return Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
}

export function dirName(path: string): string {
  const i = lastSeparator(path);
  if (i < 0) return "";
  return i === 0 ? "/" : path.slice(0, i);
}

export function baseName(path: string): string {
  return path.slice(lastSeparator(path) + 1);
}

/** The base name without its extension; a leading "." (".hidden") starts no extension. */
export function stem(path: string): string {
  const base = baseName(path);
  const dot = base.lastIndexOf(".");
  return dot > 0 ? base.slice(0, dot) : base;
}

/** The extension in lower case, without the ".", or "". */
export function extension(path: string): string {
  const base = baseName(path);
  const dot = base.lastIndexOf(".");
  return dot > 0 ? base.slice(dot + 1).toLowerCase() : "";
}

export function joinPath(folder: string, name: string): string {
  if (folder === "") return name;
  const separator = folder.includes("\\") ? "\\" : "/";
  return folder.endsWith(separator) ? folder + name : folder + separator + name;
}

/** The edit list that pairs with a movie: same folder and name, the settings' extension. */
export function editListPath(moviePath: string, csvExtension: string): string {
  return joinPath(dirName(moviePath), `${stem(moviePath)}.${csvExtension || "csv"}`);
}
