import type { Language } from "../i18n/languages";

const kUnits = ["B", "KB", "MB", "GB", "TB", "PB"] as const;

// Number writers are costly to build and sizes are written for every row, so each
// (language, digit limit) pair gets one writer for the life of the page.
const numberWriters = new Map<string, Intl.NumberFormat>();
function numberWriter(language: Language, digits: number): Intl.NumberFormat {
  const key = `${language}:${digits}`;
  let writer = numberWriters.get(key);
  if (!writer) {
    writer = new Intl.NumberFormat(language, { maximumFractionDigits: digits, minimumFractionDigits: 0 });
    numberWriters.set(key, writer);
  }
  return writer;
}

export function formatBytes(bytes: number, language: Language = "tr"): string {
  if (!Number.isFinite(bytes) || bytes < 0) return "0 B";
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < kUnits.length - 1) {
    value /= 1024;
    unit += 1;
  }
  if (unit === 0) return `${Math.round(value)} B`;
  return `${numberWriter(language, value < 100 ? 2 : 1).format(value)} ${kUnits[unit]}`;
}

const dateWriters = new Map<Language, Intl.DateTimeFormat>();
function dateWriter(language: Language): Intl.DateTimeFormat {
  let writer = dateWriters.get(language);
  if (!writer) {
    writer = new Intl.DateTimeFormat(language, {
      year: "numeric",
      month: "short",
      day: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
    });
    dateWriters.set(language, writer);
  }
  return writer;
}

export function formatDate(text: string | null | undefined, language: Language = "tr"): string {
  if (!text) return "—";
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return text;
  return dateWriter(language).format(date);
}

export interface Crumb {
  label: string;
  path: string;
}

function tidyPath(path: string): string {
  const collapsed = path.replace(/\/+/g, "/");
  return collapsed.length > 1 && collapsed.endsWith("/") ? collapsed.slice(0, -1) : collapsed;
}

export function breadcrumbs(path: string): Crumb[] {
  const tidy = tidyPath(path) || "/";
  const crumbs: Crumb[] = [{ label: "/", path: "/" }];
  if (tidy === "/") return crumbs;
  let sofar = "";
  for (const segment of tidy.split("/").filter((part) => part !== "")) {
    sofar += `/${segment}`;
    crumbs.push({ label: segment, path: sofar });
  }
  return crumbs;
}

export function parentPath(path: string): string {
  const tidy = tidyPath(path);
  if (tidy === "" || tidy === "/") return "/";
  const cut = tidy.lastIndexOf("/");
  return cut <= 0 ? "/" : tidy.slice(0, cut);
}

// Joins a folder and a name without doubling the root's slash.
export function childPath(folder: string, name: string): string {
  return folder === "/" ? `/${name}` : `${folder}/${name}`;
}
