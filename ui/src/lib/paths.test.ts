import { describe, expect, it } from "vitest";
import { baseName, dirName, editListPath, extension, joinPath, stem } from "./paths";

describe("path pieces", () => {
  it.each([
    // path, dirName, baseName, stem, extension
    ["/home/ann/Film.mkv", "/home/ann", "Film.mkv", "Film", "mkv"],
    ["C:\\Movies\\Film.MKV", "C:\\Movies", "Film.MKV", "Film", "mkv"],
    ["C:/Movies\\sub/Film.mp4", "C:/Movies\\sub", "Film.mp4", "Film", "mp4"],
    ["D:\\a/b\\Film.mov", "D:\\a/b", "Film.mov", "Film", "mov"],
    ["/movie.mkv", "/", "movie.mkv", "movie", "mkv"],
    ["movie.mkv", "", "movie.mkv", "movie", "mkv"],
    ["/home/.hidden", "/home", ".hidden", ".hidden", ""],
    ["a.b.c", "", "a.b.c", "a.b", "c"],
    ["/x/noext", "/x", "noext", "noext", ""],
    ["/x/trailing.", "/x", "trailing.", "trailing", ""],
    ["/x.d/file", "/x.d", "file", "file", ""],
    ["/x/", "/x", "", "", ""],
    ["", "", "", "", ""],
  ])("%j", (path, dir, base, stemmed, ext) => {
    expect([dirName(path), baseName(path), stem(path), extension(path)]).toStrictEqual([dir, base, stemmed, ext]);
  });
});

describe("joinPath", () => {
  it.each([
    ["", "Film.csv", "Film.csv"],
    ["/home/ann", "Film.csv", "/home/ann/Film.csv"],
    ["/home/ann/", "Film.csv", "/home/ann/Film.csv"],
    ["/", "Film.csv", "/Film.csv"],
    ["C:\\Movies", "Film.csv", "C:\\Movies\\Film.csv"],
    ["C:\\Movies\\", "Film.csv", "C:\\Movies\\Film.csv"],
    ["C:/Movies\\sub", "Film.csv", "C:/Movies\\sub\\Film.csv"],
    ["C:/Movies", "Film.csv", "C:/Movies/Film.csv"],
  ])("joinPath(%j, %j) is %j", (folder, name, expected) => {
    expect(joinPath(folder, name)).toBe(expected);
  });
});

describe("editListPath", () => {
  it.each([
    ["/home/ann/Film.mkv", "csv", "/home/ann/Film.csv"],
    ["/home/ann/Film.mkv", "", "/home/ann/Film.csv"],
    ["/home/ann/Film.mkv", "edits", "/home/ann/Film.edits"],
    ["/movie.mkv", "", "/movie.csv"],
    ["C:\\Movies\\Big Buck Bunny (2008).mkv", "csv", "C:\\Movies\\Big Buck Bunny (2008).csv"],
    ["C:/Movies/Big Buck Bunny (2008).mkv", "csv", "C:/Movies/Big Buck Bunny (2008).csv"],
    ["/home/ann/a.b.c", "csv", "/home/ann/a.b.csv"],
    ["/home/ann/.hidden", "csv", "/home/ann/.hidden.csv"],
    ["Film.mkv", "csv", "Film.csv"],
  ])("for %j with %j is %j", (movie, ext, expected) => {
    expect(editListPath(movie, ext)).toBe(expected);
  });
});
