export const LINKS = {
  repo: "https://github.com/velkaro/velkaro",
  site: "https://velkaro.org",
  tipJar: "https://ko-fi.com/velkaro",
  sponsors: "https://github.com/sponsors/velkaro",
} as const;

/** Where the banner sends people who lack the tools. */
export const DOWNLOADS = {
  ffmpeg: "https://ffmpeg.org/download.html",
  mkvtoolnix: "https://mkvtoolnix.download/downloads.html",
} as const;
